// Shared pieces of the tests that draw (render, and media for its video
// frames): a private X server, a real window with its GL context and renderer
// over a fresh game directory, pixel read-back, generated picture files and
// log capture.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/interface.h"
#include "support/temp_dir.h"

class FS;
class Game;
class OpenGL;

namespace rendertest {

using Pixel = std::array<uint8_t, 4>;

// Writes `bytes` to `path` below the working directory, making directories.
void put_file(const std::string& path, const std::string& bytes);
// An RGBA PNG of w x h pixels, rows from the top.
std::string png_file(int w, int h, const std::vector<uint8_t>& rgba);
std::string solid_png(int w, int h, Pixel colour);
// A baseline JPEG of `components` (1 grey, 3 RGB or 4 CMYK) channels.
std::string jpeg_file(int w, int h, int components, const std::vector<uint8_t>& samples);
// The DejaVu font of fonts-dejavu-core.
std::string dejavu_sans();
// Mesa unloads its driver when the last display that used GLX closes, and
// the driver's caches (kept until then) would show up as leaks of an unknown
// module: one connection that loaded the driver stays open for the process.
void keep_gl_driver_loaded();

// Turns the log on (errors and information) and collects what it prints.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Everything logged since construction; ends the capture.
  std::string text();

 private:
  bool capturing_ = true;
  std::string text_;
};

// The game's settings, a loose-file system over a temporary directory with
// the two system images and a font for every font setting, the window and,
// when opened, the renderer (which makes the GUI manager).
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A window of win_w x win_h and a renderer for a base picture of
  // base_w x base_h, initialised and resized to the window.
  void open(int base_w, int base_h, int win_w, int win_h);
  // The window without a renderer.
  void open_window(int win_w, int win_h);

  // Pixels with GL's origin at the bottom left: of the window's back buffer,
  // or of render target 0 (base) or 1 (view).
  Pixel window_pixel(int x, int y);
  Pixel target_pixel(int which, int x, int y);
  // A texture of w x h RGBA pixels given from the top row down.
  int make_texture(int w, int h, const std::vector<uint8_t>& rgba);
  // Fills render target `which` with one colour through a texture.
  void fill_target(int which, Pixel colour);

  std::unique_ptr<testsupport::TempDir> dir_;
  Game* game_ = nullptr;
  FS* fs_ = nullptr;
  Interface* window_ = nullptr;
  OpenGL* gl_ = nullptr;
  std::vector<int> textures_;
};

// Records what the window's loop asks of the game controller.
class FakeClient : public InterfaceClient {
 public:
  void attach_keys(KeyState* keys) override { this->keys = keys; }
  void process_mouse(MouseState m) override {
    mouse = m;
    ++pointer_calls;
  }
  void show_fps(int frames) override { fps.push_back(frames); }
  void frame() override {
    ++frames;
    if (quit_after > 0 && frames >= quit_after) quit_flag = true;
  }
  void quit() override {
    ++quits;
    quit_flag = true;
  }
  bool quit_requested() const override { return quit_flag; }
  bool full_screen() const override { return full; }
  void set_fullscreen(bool on) override {
    full = on;
    ++fullscreen_calls;
  }
  void set_paused(bool paused) override { this->paused = paused; }
  void on_resize(int w, int h) override { resizes.push_back({w, h}); }

  KeyState* keys = nullptr;
  MouseState mouse;
  int pointer_calls = 0;
  std::vector<int> fps;
  int frames = 0;
  int quit_after = 0;
  int quits = 0;
  bool quit_flag = false;
  bool full = false;
  int fullscreen_calls = 0;
  bool paused = false;
  std::vector<std::pair<int, int>> resizes;
};

}  // namespace rendertest
