// The window: the X server connection, the one top-level window with its GLX
// context, the input state the rest of the engine reads, and the main
// thread's event loop that paces frames at 20 ms. Xlib stays inside the
// source file; this header names no X type beyond two opaque declarations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/uniobj.h"

union _XEvent;

// The pointer in view units (0..1 across the letterboxed view, y down) and
// its buttons, handed to the GUI by value once per frame.
struct MouseState {
  float x = 0;
  float y = 0;
  uint8_t inside = 0;   // the pointer is inside the window
  uint8_t clicked = 0;  // a left press happened since the last frame
  uint8_t left = 0;
  uint8_t right = 0;
  uint8_t middle = 0;
  uint8_t spare[3] = {};
};
static_assert(sizeof(MouseState) == 16, "MouseState is passed as a 16-byte record");

// Keys by USB HID keyboard usage (255 = a key without one). The window sets
// key_down and key_released on the main thread; the game controller's input
// thread reads both, clears key_released after each pass and alone uses
// key_time. A key event may race with that clearing and be lost, which is
// accepted; the entries are atomics so that the race stays a lost flag and
// never a torn or undefined read.
struct KeyState {
  std::atomic<uint8_t> key_down[256];
  std::atomic<uint8_t> key_released[256];
  std::atomic<int64_t> key_time[256];
};

// X key code -> USB HID usage of the key whose evdev code is the X key code
// minus 8; 255 for codes without an entry.
uint8_t key_index(unsigned int x_keycode);

// What the loop drives and asks each frame: the game controller, which hands
// the pointer and the frame rate on to the GUI manager. Every call comes from
// the main thread.
class InterfaceClient {
 public:
  // The key-state block, handed over by create.
  virtual void attach_keys(KeyState* keys) = 0;
  // The GUI's pointer dispatch, once per frame before the frame is drawn.
  virtual void process_mouse(MouseState mouse) = 0;
  // The GUI's frame-rate display, once a second.
  virtual void show_fps(int frames) = 0;
  // Draws one frame through the renderer.
  virtual void frame() = 0;
  // The window manager closed the window.
  virtual void quit() = 0;
  virtual bool quit_requested() const = 0;
  virtual bool full_screen() const = 0;
  // Stores the setting and calls the window's set_fullscreen.
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_paused(bool paused) = 0;
  // The window's new size (ignored for a width of 0); the controller calls
  // the window's resize.
  virtual void on_resize(int w, int h) = 0;

 protected:
  ~InterfaceClient() = default;
};

class Interface : private UniObj {
 public:
  // Clears the input state and publishes g_interface.
  Interface();
  // Destroys the context and the window, closes the connection.
  ~Interface() override;
  bool init() override { return true; }

  // True when the default screen is at least w x h, or when no display can
  // be opened (create then reports the failure).
  static bool fits_screen(int w, int h);
  // Opens the window; hands the key-state block to the client first.
  bool create(const std::wstring& title, int w, int h);
  // A direct GLX context made current on the window; called by OpenGL::init.
  bool create_context();
  void center_and_resize();
  // Stores the size and resizes the renderer.
  void resize(int w, int h);
  // Prints "Fullscreen 1" or "Fullscreen 0" and sets the window's full-screen
  // state.
  void set_fullscreen(bool on);

  // The event loop until the window is closed or the client asks to quit.
  int run();
  // One pass of the loop: one waiting event, or else one frame. False when
  // the loop ends.
  bool step();
  // The loop's reaction to one X event at wall-clock time `now_ms`.
  void handle_event(const _XEvent& event, uint64_t now_ms);

  // A yes/no question through the desktop's "gdialog" or "kdialog", started
  // without a shell; true only when the user answered yes. False without
  // either tool. Any thread.
  static bool ask_yes_no(const std::wstring& title, const std::wstring& message);

  void set_client(InterfaceClient* client) { client_ = client; }
  const MouseState& mouse() const { return mouse_; }
  KeyState& keys() { return keys_; }
  int width() const { return width_; }
  int height() const { return height_; }
  struct _XDisplay* display() const;

  // The loop's frame pacing: a frame takes at least this long.
  static constexpr int kFrameMs = 20;
  // Two left releases at most this far apart toggle full screen.
  static constexpr uint64_t kDoubleClickMs = 1000;

 private:
  struct Native;
  bool open_window(const std::wstring& title, int w, int h);
  bool run_frame();
  void update_pointer(int x, int y);

  std::unique_ptr<Native> native_;
  InterfaceClient* client_ = nullptr;  // not owned
  int width_ = 0;
  int height_ = 0;
  MouseState mouse_;
  KeyState keys_;
  uint64_t last_release_ms_ = 0;
  int frames_ = 0;
  uint64_t next_fps_ms_ = 0;
  // Expose events store the size here; the next frame applies the last one,
  // so a storm of them during a resize rebuilds the view target once.
  bool resize_pending_ = false;
  int pending_width_ = 0;
  int pending_height_ = 0;
};

// The one window, set by its constructor and cleared by its destructor.
extern Interface* g_interface;
// The X window's id (0 = none), for the renderer and the loop.
extern unsigned long g_window;
