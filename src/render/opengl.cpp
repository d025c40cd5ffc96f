/*
 * Holds the renderer's GL state and the letterbox geometry that fits the game's base resolution
 * into the window. The constructor fixes the base size and aspect ratio. init needs g_interface to
 * make the context, and then builds the base target at base resolution, the view target, the GUI
 * and the two fade textures. resize recomputes the view size, the bars and the orthographic bounds
 * on every window change. Drawing uses view units where 0..1 spans the picture and the bars lie
 * outside that range, and present composites both targets and then the fade.
 */
#include "render/opengl.h"

#include <GL/glu.h>

#include <algorithm>
#include <stdexcept>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "gui/gui.h"
#include "render/gl_fbo.h"
#include "render/interface.h"
#include "render/render_handles.h"

OpenGL* g_opengl = nullptr;

namespace {

// The reset window size, for a renderer made without a game controller.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 452;

// Uses the game settings when g_game exists, else 800 x 452; the constructor and init both call
// it, so the view target starts at the configured window size.
void settings_window_size(int& w, int& h) {
  w = g_game != nullptr ? g_game->window_width : kDefaultWidth;
  h = g_game != nullptr ? g_game->window_height : kDefaultHeight;
}

// glGetString can return null; the empty string keeps the log line's %s argument valid.
const char* gl_text(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text != nullptr ? text : "";
}

}  // namespace

OpenGL::OpenGL() : UniObj(0, ObjectKind::Objects) {
  int w = 0;
  int h = 0;
  settings_window_size(w, h);
  // The game data defines the base resolution; without it the picture takes
  // the window's configured size rather than a ratio of 0 / 0.
  base_width_ = g_game != nullptr && g_game->game_width > 0 ? g_game->game_width : w;
  base_height_ = g_game != nullptr && g_game->game_height > 0 ? g_game->game_height : h;
  // Both sizes reset together when either is still not positive, which keeps aspect_ finite.
  if (base_width_ <= 0 || base_height_ <= 0) {
    base_width_ = kDefaultWidth;
    base_height_ = kDefaultHeight;
  }
  aspect_ = static_cast<float>(base_width_) / static_cast<float>(base_height_);
  window_width_ = w;
  window_height_ = h;
  g_opengl = this;
}

// g_opengl is cleared only while it still names this object, so destroying an older renderer keeps
// a newer one registered.
OpenGL::~OpenGL() {
  tracked_delete(&gui_);
  tracked_delete(&base_target_);
  tracked_delete(&view_target_);
  if (g_opengl == this) g_opengl = nullptr;
}

bool OpenGL::init() {
  // The context must exist before any GL call below.
  if (g_interface == nullptr || !g_interface->create_context()) {
    Log::error(this, L"OpenGL: Unable to allocate drawing context!");
    return false;
  }
  GLint major = 0;
  GLint minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Kept raw rather than passed through gl_text, because a null result is what later marks shaders
  // as unavailable.
  const char* shading_version = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  Log::info(this, L"OpenGL: Version %s", gl_text(GL_VERSION));
  Log::info(this, L"OpenGL: Shader version \"%s\"", shading_version != nullptr ? shading_version : "");

  glClearColor(0, 0, 0, 0);
  glClearStencil(0);
  // Only stencil bit 0 is written, matching the value 1 the stencil functions use.
  glStencilMask(1);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  glEnable(GL_MULTISAMPLE);
  // Colour blends by source alpha, while the destination's alpha adds source and destination
  // alpha.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
  glEnable(GL_POINT_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_LINE_SMOOTH);
  glDisable(GL_COLOR_MATERIAL);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // The version queries above fail on drivers older than GL 3.0; the error
  // they leave carries no meaning here.
  while (glGetError() != GL_NO_ERROR) {
  }

  base_target_ = new GLFBO(base_width_, base_height_);
  if (!base_target_->init()) {
    Log::error(this, L"OpenGL: Unable allocate frame buffer object!");
    return false;
  }
  int w = 0;
  int h = 0;
  settings_window_size(w, h);
  // The first resize replaces this with a target of the letterboxed view's truncated pixel size
  // when that differs.
  view_target_ = new GLFBO(w, h);
  if (!view_target_->init()) {
    Log::error(this, L"OpenGL: Unable allocate frame buffer object!");
    return false;
  }
  if (shading_version == nullptr) shaders_available_ = false;

  try {
    // GUI construction reports failure by throwing; the message becomes the error line.
    gui_ = new GUI();
  } catch (const std::exception& error) {
    Log::error(this, L"%s", error.what());
    return false;
  }

  if (!TextureLoader::load_texture("System/Screen/Black", black_texture_.id()) ||
      !TextureLoader::load_texture("System/Screen/White", white_texture_.id())) {
    Log::error(this, L"OpenGL: Unable to load system images");
    return false;
  }
  return true;
}

void OpenGL::resize(int w, int h) {
  // Clamping keeps fw / fh and the target size away from zero for a window of size 0.
  w = std::max(w, 1);
  h = std::max(h, 1);
  window_width_ = w;
  window_height_ = h;
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  // The window is narrower than the picture, so the view spans the full width with bars above and
  // below. Example: base 800 x 452 (aspect 1.7699) in 1024 x 768 gives a 1024 x 578.56 view, bars
  // of 94.72 pixels and bar_y_fraction 0.1637, so y runs from -0.1637 to 1.1637.
  if (fw / fh < aspect_) {
    view_width_ = fw;
    view_height_ = fw / aspect_;
    bar_width_ = 0;
    bar_height_ = (fh - view_height_) * 0.5f;
    bar_x_fraction_ = 0;
    bar_y_fraction_ = bar_height_ / view_height_;
    ortho_left_ = 0;
    ortho_right_ = 1;
    ortho_top_ = 1 + bar_y_fraction_;
    ortho_bottom_ = -bar_y_fraction_;
  } else {
    view_height_ = fh;
    view_width_ = fh * aspect_;
    bar_height_ = 0;
    bar_width_ = (fw - view_width_) * 0.5f;
    bar_y_fraction_ = 0;
    bar_x_fraction_ = bar_width_ / view_width_;
    ortho_left_ = -bar_x_fraction_;
    ortho_right_ = 1 + bar_x_fraction_;
    ortho_top_ = 1;
    ortho_bottom_ = 0;
  }
  // Rebuilt only when its pixel size changes: an Expose without a new size
  // keeps the target.
  const int target_w = static_cast<int>(view_width_);
  const int target_h = static_cast<int>(view_height_);
  if (view_target_ == nullptr || view_target_->width() != target_w ||
      view_target_->height() != target_h) {
    tracked_delete(&view_target_);
    view_target_ = new GLFBO(target_w, target_h);
    view_target_->init();
  }
  // The GUI gets the whole window size, not the view size.
  if (gui_ != nullptr) gui_->resize(w, h);
  setup_projection();
}

void OpenGL::setup_projection() {
  // The viewport covers both bars and view; the ortho bounds from resize place view units 0..1 on
  // the picture. Modelview is left current for begin_frame.
  glViewport(0, 0, window_width_, window_height_);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(ortho_left_, ortho_right_, ortho_bottom_, ortho_top_, 1, 30);
  gluLookAt(0, 0, 1, 0, 0, 0, 0, 1, 0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void OpenGL::window_to_view(float& x, float& y) const {
  // Example with the window above: window y 94.72 gives 0 and 768 gives about 1.164, so points
  // over a bar fall outside 0..1.
  x = (x - bar_width_) / view_width_;
  y = (y - bar_height_) / view_height_;
}

void OpenGL::begin_frame() {
  // Resets the modelview matrix; the white colour makes GL_MODULATE textures draw unchanged.
  glLoadIdentity();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glColor3f(1, 1, 1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
}

GLFBO* OpenGL::target(int which) const {
  if (which == 0) return base_target_;
  if (which == 1) return view_target_;
  return nullptr;
}

void OpenGL::begin_target(int which) {
  if (GLFBO* fbo = target(which)) fbo->begin();
}

void OpenGL::end_target(int which) {
  if (GLFBO* fbo = target(which)) fbo->end();
}

void OpenGL::draw_unit_square(int tex) { draw_quad(tex, 0, 0, 1, 1, 0, 0, 1, 1); }

void OpenGL::present() {
  // Render-target textures hold their bottom row first: texture coordinates
  // equal to the corner coordinates show them upright.
  if (base_target_ != nullptr) draw_quad(static_cast<int>(base_target_->color_texture()), 0, 0, 1, 1, 0, 1, 1, 0);
  if (view_target_ != nullptr) draw_quad(static_cast<int>(view_target_->color_texture()), 0, 0, 1, 1, 0, 1, 1, 0);
  // The fade is drawn after both targets so it covers them. The colour value doubles as the grey
  // tint, and any value but 0 picks the white texture.
  const int colour = fade_color.load(std::memory_order_relaxed);
  if (colour == -1) return;
  const float c = static_cast<float>(colour);
  glColor4f(c, c, c, fade_alpha.load(std::memory_order_relaxed));
  draw_unit_square(colour == 0 ? black_texture_.get() : white_texture_.get());
  glColor4f(1, 1, 1, 1);
}

void OpenGL::draw_pause_overlay() {
  glColor4f(0, 0, 0, 0.6f);
  draw_unit_square(black_texture_.get());
  glColor4f(1, 1, 1, 1);
}

void OpenGL::draw_progress_bar(int64_t position, int64_t total) {
  if (total <= 0) return;
  const float right = static_cast<float>(position) / static_cast<float>(total);
  // The height is 3 / window height in view units, 0.0039 at 768 rows. right is not clamped:
  // position 3 of total 2 ends at 1.5.
  const float top = 3.0f / static_cast<float>(std::max(window_height_, 1));
  glBindTexture(GL_TEXTURE_2D, 0);
  glColor4f(0, 1, 0, 1);
  glBegin(GL_QUADS);
  glVertex2f(0, top);
  glVertex2f(right, top);
  glVertex2f(right, 0);
  glVertex2f(0, 0);
  glEnd();
  glColor4f(1, 1, 1, 1);
}

void OpenGL::set_alpha(float a) { glColor4f(1, 1, 1, a); }

// The top edge y1 takes t0 and the bottom edge y0 takes t1, so present's t0 = 1, t1 = 0 shows
// bottom-up targets upright. Texture 0 is bound again at the end for later untextured draws.
void OpenGL::draw_quad(int tex, float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                       float t1) {
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
  glBegin(GL_QUADS);
  glTexCoord2f(s0, t0);
  glVertex2f(x0, y1);
  glTexCoord2f(s1, t0);
  glVertex2f(x1, y1);
  glTexCoord2f(s1, t1);
  glVertex2f(x1, y0);
  glTexCoord2f(s0, t1);
  glVertex2f(x0, y0);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
}

void OpenGL::draw_texture(int tex) { draw_unit_square(tex); }

void OpenGL::draw_quad_checked(int tex, float x0, float y0, float x1, float y1, float s0, float t0,
                               float s1, float t1) {
  if (tex != -1) draw_quad(tex, x0, y0, x1, y1, s0, t0, s1, t1);
}

void OpenGL::draw_texture_checked(int tex) {
  if (tex != -1) draw_texture(tex);
}

void OpenGL::draw_atlas_quad(int tex, const UVRect& uv, float x0, float y0, float x1, float y1) {
  draw_atlas_quad_shifted(tex, uv, x0, y0, x1, y1, 0);
}

// -1 draws nothing. Example: uv s 0.25, w 0.25 with du 0.1 samples s from 0.35 to 0.6.
void OpenGL::draw_atlas_quad_shifted(int tex, const UVRect& uv, float x0, float y0, float x1, float y1,
                                     float du) {
  if (tex == -1) return;
  draw_quad(tex, x0, y0, x1, y1, uv.s + du, uv.t, uv.s + uv.w + du, uv.t + uv.h);
}

void OpenGL::draw_video_picture(const OwnedTexture& picture) { draw_texture_checked(picture.get()); }

void OpenGL::list_begin(int& id) {
  // Freeing the old list first stops re-recording into the same id from leaking lists.
  list_free(id);
  id = static_cast<int>(glGenLists(1));
  glNewList(static_cast<GLuint>(id), GL_COMPILE);
}

void OpenGL::list_end() { glEndList(); }

void OpenGL::list_call(const int& id) { glCallList(static_cast<GLuint>(id)); }

// Always leaves -1, so a second free deletes nothing.
void OpenGL::list_free(int& id) {
  if (id != -1) glDeleteLists(static_cast<GLuint>(id), 1);
  id = -1;
}

void OpenGL::stencil_write_begin() {
  // Colour writes go off so the mask shape only sets stencil bit 0 to 1. Only stencil_test_begin
  // turns colour back on, so it must come before any visible drawing.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  // Depth is cleared too, so earlier drawing cannot hide the mask shape.
  glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

void OpenGL::stencil_test_begin() {
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Only pixels the mask set are drawn, and the stencil stays unchanged for further clipped draws.
  glStencilFunc(GL_EQUAL, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

void OpenGL::stencil_end() { glDisable(GL_STENCIL_TEST); }

uint8_t* OpenGL::take_screenshot(size_t* size) {
  // With a size pointer given, a null return always comes with 0.
  if (size != nullptr) *size = 0;
  if (base_target_ == nullptr) return nullptr;
  base_target_->bind();
  // Reads the bound base target, not the window; 800 x 452 gives 1,084,800 bytes.
  const size_t bytes = size_t(base_width_) * size_t(base_height_) * 3;
  auto* pixels = static_cast<uint8_t*>(MemoryManager::alloc(bytes, "OpenGL::take_screenshot"));
  // Rows of width x 3 bytes are packed without padding.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, base_width_, base_height_, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  base_target_->unbind();
  if (size != nullptr) *size = bytes;
  return pixels;
}
