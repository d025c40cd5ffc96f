// The renderer: GL state, the two render targets, the letterbox geometry that
// fits the game's base resolution into any window, and the drawing
// primitives of every visual part (quads in view units, display lists, the
// stencil mask, fades, the pause dimming, the progress bar, screenshots).
// Everything but the fade fields runs on the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/uniobj.h"
#include "render/texture_loader.h"

class GLFBO;
class GUI;

// An atlas rectangle in texture coordinates.
struct UVRect {
  float s = 0;
  float t = 0;
  float w = 1;
  float h = 1;
};

class OpenGL : private UniObj {
 public:
  // Reads the base resolution from the game settings (the window size when
  // the settings have none) and publishes g_opengl.
  OpenGL();
  ~OpenGL() override;

  // Context, GL state, both render targets, the GUI manager with its fonts
  // and the system images "System/Screen/Black" and "System/Screen/White".
  // False after one error line at the first failure.
  bool init() override;

  // New window size: letterbox geometry, view target, GUI, projection.
  void resize(int w, int h);
  void setup_projection();
  // Window pixels (origin top left) to view units (0..1 across the view,
  // y down), in place.
  void window_to_view(float& x, float& y) const;

  void begin_frame();
  // 0 = the base target, 1 = the view target; other values do nothing.
  void begin_target(int which);
  void end_target(int which);
  // Both targets over the view, then the fade over everything in the view.
  void present();

  void draw_pause_overlay();
  // A green bar 3 window pixels high at the bottom of the view, as long as
  // position / total of its width. Nothing when total is not positive.
  void draw_progress_bar(int64_t position, int64_t total);
  // Colour (1, 1, 1, a) for the following textured draws.
  void set_alpha(float a);

  // Quads in view units, y up; t0 goes with the top edge y1, so a texture
  // whose first row is the picture's top row is shown upright.
  void draw_quad(int tex, float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                 float t1);
  void draw_texture(int tex);
  void draw_quad_checked(int tex, float x0, float y0, float x1, float y1, float s0, float t0,
                         float s1, float t1);
  void draw_texture_checked(int tex);
  void draw_atlas_quad(int tex, const UVRect& uv, float x0, float y0, float x1, float y1);
  // The atlas rectangle moved by `du` (scrolling through a texture strip).
  void draw_atlas_quad_shifted(int tex, const UVRect& uv, float x0, float y0, float x1, float y1,
                               float du);
  void draw_video_picture(const OwnedTexture& picture);

  // Display lists: list_begin replaces the list `id` holds (-1 = none) by a
  // new one and starts compiling into it.
  void list_begin(int& id);
  void list_end();
  void list_call(const int& id);
  void list_free(int& id);

  // Stencil mask: draw the mask shape after stencil_write_begin, then what
  // it clips after stencil_test_begin; stencil_end switches it off.
  void stencil_write_begin();
  void stencil_test_begin();
  void stencil_end();

  // The base target's picture: base width x base height x 3 bytes of RGB,
  // rows from the bottom up, from the tracked allocator (the caller frees it
  // with tracked_free). Null before init.
  uint8_t* take_screenshot(size_t* size);

  // Fades, driven by the script's fade actions: -1 none, 0 black, 1 white,
  // and the fade's opacity. Written by the game's input thread under the
  // controller's render lock and read by present inside the frame, which
  // holds the same lock; atomics so that a reader without the lock still
  // sees whole values.
  std::atomic<int> fade_color{-1};
  std::atomic<float> fade_alpha{0.0f};

  int base_width() const { return base_width_; }
  int base_height() const { return base_height_; }
  int window_width() const { return window_width_; }
  int window_height() const { return window_height_; }
  float view_width() const { return view_width_; }
  float view_height() const { return view_height_; }
  float bar_width() const { return bar_width_; }
  float bar_height() const { return bar_height_; }
  float bar_x_fraction() const { return bar_x_fraction_; }
  float bar_y_fraction() const { return bar_y_fraction_; }
  float ortho_left() const { return ortho_left_; }
  float ortho_right() const { return ortho_right_; }
  float ortho_top() const { return ortho_top_; }
  float ortho_bottom() const { return ortho_bottom_; }
  float aspect() const { return aspect_; }
  bool shaders_available() const { return shaders_available_; }
  GLFBO* base_target() const { return base_target_; }
  GLFBO* view_target() const { return view_target_; }
  GUI* gui() const { return gui_; }
  int black_texture() const { return black_texture_.get(); }
  int white_texture() const { return white_texture_.get(); }

 private:
  GLFBO* target(int which) const;
  void draw_unit_square(int tex);

  int base_width_ = 0;
  int base_height_ = 0;
  GLFBO* base_target_ = nullptr;
  GLFBO* view_target_ = nullptr;
  GUI* gui_ = nullptr;  // owned, created by init
  OwnedTexture black_texture_;
  OwnedTexture white_texture_;
  int window_width_ = 0;
  int window_height_ = 0;
  bool shaders_available_ = true;
  float aspect_ = 1.0f;
  float bar_x_fraction_ = 0;
  float bar_y_fraction_ = 0;
  float view_height_ = 0;
  float view_width_ = 0;
  float bar_height_ = 0;
  float bar_width_ = 0;
  float ortho_left_ = 0;
  float ortho_right_ = 1;
  float ortho_top_ = 1;
  float ortho_bottom_ = 0;
};

// The one renderer, set by its constructor and cleared by its destructor.
extern OpenGL* g_opengl;
