/*
 * Supplies the drawing tests with a private X server, a temporary game directory and a window and
 * renderer opened on demand. The game directory is seeded with an extension rule, two system
 * images and a font. SetUp must run before open or open_window, because those fill in fields of
 * the Game that SetUp creates. TearDown frees the textures made through make_texture, then the
 * renderer, window, file system and game, and removes the directory last. The pixel helpers read
 * back one RGBA pixel from the window or from a render target, and the file helpers generate PNG
 * and JPEG bytes with libpng and libjpeg.
 */
#include "support/render_fixture.h"

#include <GL/gl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

#include <jpeglib.h>
#include <png.h>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "render/gl_fbo.h"
#include "render/opengl.h"
#include "render/texture_loader.h"
#include "storage/fs.h"
#include "support/xvfb.h"

// Xlib last: its macros clash with engine names.
#include <GL/glx.h>

namespace rendertest {

namespace {

// The path is relative to the temporary working directory; SetUp writes the font there and assigns
// it to all three font settings.
constexpr const char* kFontPath = "SYSTEM/FONTS/SANS.TTF";

// Textures made by the tests; a deque keeps the ids (the registry's keys) in
// place as it grows.
std::deque<int>& test_textures() {
  // emplace_back on a deque never moves existing elements, so the int& that make_texture passes to
  // upload stays valid while more textures are added.
  static std::deque<int> textures;
  return textures;
}

}  // namespace

void keep_gl_driver_loaded() {
  // The static holds the connection for the rest of the process, and it is never closed. Asking
  // GLX for framebuffer configs on screen 0 loads the driver; only that side effect is wanted, so
  // the returned array is freed at once. When no display can be opened, null is kept and nothing
  // is loaded.
  static Display* const display = [] {
    Display* d = XOpenDisplay(nullptr);
    const int attributes[] = {None};
    int count = 0;
    if (d != nullptr) XFree(glXChooseFBConfig(d, 0, attributes, &count));
    return d;
  }();
  (void)display;
}

void put_file(const std::string& path, const std::string& bytes) {
  // Creates each parent directory in turn: for "SYSTEM/SCREEN/BLACK.PNG" it makes "SYSTEM" and
  // then "SYSTEM/SCREEN". mkdir errors, such as an existing directory, are ignored.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
  testsupport::write_file(path, bytes);
}

std::string png_file(int w, int h, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only reports the size needed. The second writes into a
  // buffer of that size, and the resize trims it to the bytes actually written. A row stride of 0
  // lets libpng take rows as packed w*4 bytes apart.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string bytes(size, '\0');
  png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr);
  bytes.resize(size);
  return bytes;
}

std::string solid_png(int w, int h, Pixel colour) {
  std::vector<uint8_t> rgba;
  // Repeats the four channels w*h times; a 2x2 picture gives 16 bytes.
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), colour.begin(), colour.end());
  return png_file(w, h, rgba);
}

std::string jpeg_file(int w, int h, int components, const std::vector<uint8_t>& samples) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = components;
  // The colour space follows the component count; any count other than 1 or 4 is treated as RGB.
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are packed, so row r starts at r * w * components bytes. The const_cast is needed
    // because libjpeg's row type is non-const.
    JSAMPROW row = const_cast<uint8_t*>(samples.data()) + size_t(cinfo.next_scanline) * size_t(w * components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied out before the compressor is destroyed. The buffer that jpeg_mem_dest
  // allocated is then released with free.
  std::string bytes(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return bytes;
}

std::string dejavu_sans() {
  return testsupport::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

LogCapture::LogCapture() {
  debug_enabled = true;
  verbose_level = 2;
  testing::internal::CaptureStdout();
}

LogCapture::~LogCapture() { text(); }

std::string LogCapture::text() {
  // Only the first call stops the capture and switches logging off; later calls, including the one
  // in the destructor, return the stored text.
  if (capturing_) {
    text_ = testing::internal::GetCapturedStdout();
    capturing_ = false;
    debug_enabled = false;
    verbose_level = 0;
  }
  return text_;
}

void RenderTest::SetUp() {
  // llvmpipe draws on the calling thread: its rasteriser threads hand work
  // over in ways ThreadSanitizer cannot follow (the video tests draw under
  // it), and the tests' pictures are a few pixels. Mesa reads this when it
  // sets up a screen, so before the first connection.
  setenv("LP_NUM_THREADS", "0", 1);
  // Starts the shared server on first use; its constructor sets DISPLAY before
  // keep_gl_driver_loaded connects.
  testsupport::Xvfb::shared();
  keep_gl_driver_loaded();
  // The TempDir becomes the working directory, so every put_file below and the FS work inside it.
  dir_ = std::make_unique<testsupport::TempDir>();
  game_ = new Game();
  // The renderer asks for "System/Screen/Black": the file system completes
  // the extension by the game's rules.
  put_file("EXTENTIONS.INI", "SYSTEM|BG=.JPG|.PNG\n");
  put_file("SYSTEM/SCREEN/BLACK.PNG", solid_png(2, 2, {0, 0, 0, 255}));
  put_file("SYSTEM/SCREEN/WHITE.PNG", solid_png(2, 2, {255, 255, 255, 255}));
  // The renderer's GUI manager opens its four fonts from the settings.
  put_file(kFontPath, dejavu_sans());
  game_->gui_font = game_->console_font = game_->subtitle_font = kFontPath;
  // The FS is made after the files exist, and a failed init stops SetUp through the assertion.
  fs_ = new FS("");
  ASSERT_TRUE(fs_->init());
}

void RenderTest::TearDown() {
  // Textures are freed first, while the renderer and window that own the GL context still exist.
  for (int& tex : test_textures()) TextureLoader::free_texture(tex);
  test_textures().clear();
  tracked_delete(&gl_);
  tracked_delete(&window_);
  tracked_delete(&fs_);
  tracked_delete(&game_);
  // The directory goes last, after everything that may use files in it; its destructor also
  // restores the previous working directory.
  dir_.reset();
}

void RenderTest::open_window(int win_w, int win_h) {
  game_->window_width = win_w;
  game_->window_height = win_h;
  window_ = new Interface();
  ASSERT_TRUE(window_->create(L"Quorvel test", win_w, win_h));
}

void RenderTest::open(int base_w, int base_h, int win_w, int win_h) {
  game_->game_width = base_w;
  game_->game_height = base_h;
  open_window(win_w, win_h);
  gl_ = new OpenGL();
  ASSERT_TRUE(gl_->init());
  window_->resize(win_w, win_h);
}

Pixel RenderTest::window_pixel(int x, int y) {
  Pixel p{};
  // Binding framebuffer 0 makes the read come from the window rather than from a render target
  // left bound.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
  return p;
}

Pixel RenderTest::target_pixel(int which, int x, int y) {
  Pixel p{};
  // Any value of which other than 0 reads the view target.
  GLFBO* target = which == 0 ? gl_->base_target() : gl_->view_target();
  target->bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
  target->unbind();
  return p;
}

int RenderTest::make_texture(int w, int h, const std::vector<uint8_t>& rgba) {
  // The slot starts at -1 and upload fills it in place through the reference. The deque keeps the
  // id so that TearDown can free it.
  int& tex = test_textures().emplace_back(-1);
  TextureLoader::upload(w, h, rgba.data(), true, tex);
  return tex;
}

void RenderTest::fill_target(int which, Pixel colour) {
  // A 1x1 texture of the colour is drawn into the target between begin_target and end_target.
  const int tex = make_texture(1, 1, {colour.begin(), colour.end()});
  gl_->begin_target(which);
  gl_->draw_texture(tex);
  gl_->end_target(which);
}

}  // namespace rendertest
