/*
 * Runs one X11 window with a GLX context. open_window connects to the display, picks a
 * double-buffered visual with alpha, depth and stencil, then creates, hints, centres and titles
 * the window; create_context makes a GL context current on it. run loops over step, which handles
 * one pending X event per call and otherwise renders one paced frame through the frame client.
 * Key, mouse and resize state gathered from events reaches the client at the start of each frame.
 */
#include "render/interface.h"

// Engine headers first: Xlib defines macros (Success, None, Status) that
// clash with names in them.
#include "core/log.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "render/opengl.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

extern char** environ;

Interface* g_interface = nullptr;
// The X id of the window open_window creates; 0 when none exists.
unsigned long g_window = 0;

namespace {

// ---- key table ---------------------------------------------------------------

struct KeyRange {
  unsigned first_code;
  std::initializer_list<uint8_t> indexes;  // for first_code, first_code + 1, ...
};

// Every code that no range lists maps to 255. Each range writes its indexes to consecutive codes
// from first_code, so a range {code, {a, b}} sets table[code] = a and table[code + 1] = b; a later
// range would overwrite an earlier one where they overlap.
constexpr std::array<uint8_t, 256> build_key_table() {
  std::array<uint8_t, 256> table{};
  for (uint8_t& entry : table) entry = 255;
  const KeyRange ranges[] = {
      {9, {41}},
      {10, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
      {20, {45, 46, 42, 43}},
      {24, {20, 26, 8, 21, 23, 28, 24, 12, 18, 19, 47, 48}},
      {36, {40, 224}},
      {38, {4, 22, 7, 9, 10, 11, 13, 14, 15, 51, 52, 53}},
      {50, {225, 49}},
      {52, {29, 27, 6, 25, 5, 17, 16, 54, 55, 56}},
      {62, {229, 85, 226, 44, 57}},
      {67, {58, 59, 60, 61, 62, 63, 64, 65, 66, 67}},
      {77, {83, 71}},
      {79, {95, 96, 97, 86, 92, 93, 94, 87, 89, 90, 91, 98, 99}},
      {94, {100, 68, 69}},
      {104, {88, 228, 84, 70, 230}},
      {110, {74, 82, 75, 80, 79, 77, 81, 78, 73, 76}},
      {125, {103}},
      {127, {72}},
      {133, {227, 231, 118}},
      {191, {104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115}},
  };
  for (const KeyRange& range : ranges) {
    unsigned code = range.first_code;
    for (uint8_t index : range.indexes) table[code++] = index;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kKeyTable = build_key_table();

// ---- X holders ---------------------------------------------------------------

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using XDisplay = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
  void operator()(void* data) const { XFree(data); }
};
template <class T>
using XData = std::unique_ptr<T, XFreer>;

// An X resource of one connection, released while the connection is open.
template <class Id, void (*Release)(Display*, Id)>
class XResource {
 public:
  XResource() = default;
  XResource(Display* display, Id id) : display_(display), id_(id) {}
  // reset releases only when both a display and a non-zero id are held, so a default or moved-from
  // holder releases nothing.
  ~XResource() { reset(); }
  XResource(XResource&& other) noexcept
      : display_(std::exchange(other.display_, nullptr)), id_(std::exchange(other.id_, Id{})) {}
  // Releases the held id before taking over the other one, and leaves other empty so its
  // destructor releases nothing.
  XResource& operator=(XResource&& other) noexcept {
    if (this != &other) {
      reset();
      display_ = std::exchange(other.display_, nullptr);
      id_ = std::exchange(other.id_, Id{});
    }
    return *this;
  }
  XResource(const XResource&) = delete;
  XResource& operator=(const XResource&) = delete;

  Id get() const { return id_; }
  void reset() {
    if (display_ != nullptr && id_ != Id{}) Release(display_, id_);
    display_ = nullptr;
    id_ = Id{};
  }

 private:
  Display* display_ = nullptr;
  Id id_{};
};

void destroy_window(Display* display, Window window) { XDestroyWindow(display, window); }
void free_colormap(Display* display, Colormap map) { XFreeColormap(display, map); }
// A context current on this thread is detached first, since GLX defers destroying a context that
// is still current.
void destroy_context(Display* display, GLXContext context) {
  if (glXGetCurrentContext() == context) glXMakeCurrent(display, None, nullptr);
  glXDestroyContext(display, context);
}

using XWindowHolder = XResource<Window, destroy_window>;
using XColormapHolder = XResource<Colormap, free_colormap>;
using GLXContextHolder = XResource<GLXContext, destroy_context>;

constexpr long kEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            EnterWindowMask | LeaveWindowMask | PointerMotionMask | ExposureMask |
                            StructureNotifyMask | FocusChangeMask;

// The EWMH actions of a _NET_WM_STATE client message.
constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;

// Resumes with the remaining time when a signal interrupts nanosleep; any other failure ends the
// sleep early. For ms = 1500 the request is 1 s and 500000000 ns.
void sleep_ms(int64_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The executable `name` in a directory of PATH, or "" when there is none.
// Empty PATH entries (the working directory) are not searched.
std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> dirs;
  // Without PATH, only /usr/bin and /bin are searched.
  Utils::split(path != nullptr ? path : "/usr/bin:/bin", ':', dirs);
  for (const std::string& dir : dirs) {
    // Relative entries are skipped as well as empty ones.
    if (dir.empty() || dir[0] != '/') continue;
    const std::string candidate = dir + "/" + name;
    struct stat info {};
    // A directory, or a file this process may not execute, does not match; the first match in PATH
    // order wins.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace

// Codes from 256 on give 255 like unlisted codes, so every key event lands on some entry of the
// key arrays.
uint8_t key_index(unsigned int x_keycode) { return x_keycode < 256 ? kKeyTable[x_keycode] : 255; }

// Members release in reverse order: context, window, colormap, visual,
// connection.
struct Interface::Native {
  XDisplay display;
  Window root = 0;
  XData<XVisualInfo> visual;
  XColormapHolder colormap;
  XWindowHolder window;
  GLXContextHolder context;
  XSetWindowAttributes attributes{};
  XWindowAttributes exposed{};  // filled on each Expose
  XEvent event{};
  Atom wm_delete = 0;
};

// Clears all 256 entries of the key arrays and the mouse state and registers this object as
// g_interface; no X connection opens until open_window.
Interface::Interface() : UniObj(0, ObjectKind::Objects), native_(std::make_unique<Native>()) {
  for (int i = 0; i < 256; ++i) {
    keys_.key_down[i] = 0;
    keys_.key_released[i] = 0;
    keys_.key_time[i] = 0;
  }
  mouse_ = MouseState{};
  g_interface = this;
}

Interface::~Interface() {
  // Releases the context, window, colormap, visual and connection first; g_interface is cleared
  // only if it still points here.
  native_.reset();
  g_window = 0;
  if (g_interface == this) g_interface = nullptr;
}

_XDisplay* Interface::display() const { return native_->display.get(); }

// Uses a connection of its own, closed on return; with no display to ask, any size counts as
// fitting.
bool Interface::fits_screen(int w, int h) {
  XDisplay display(XOpenDisplay(nullptr));
  if (!display) return true;
  const int screen = DefaultScreen(display.get());
  return DisplayWidth(display.get(), screen) >= w && DisplayHeight(display.get(), screen) >= h;
}

bool Interface::create(const std::wstring& title, int w, int h) {
  // On failure open_window has already logged its specific cause; this adds a general line.
  if (client_ != nullptr) client_->attach_keys(&keys_);
  if (!open_window(title, w, h)) {
    Log::error(this, L"Interface: Cannot create window");
    return false;
  }
  return true;
}

bool Interface::open_window(const std::wstring& title, int w, int h) {
  Native& n = *native_;
  n.display.reset(XOpenDisplay(nullptr));
  if (!n.display) {
    Log::error(this, L"Interface: Cannot connect to X-server");
    return false;
  }
  Display* display = n.display.get();
  n.root = DefaultRootWindow(display);

  // Each size of 1 asks for at least one bit, so any visual with alpha, depth and stencil
  // qualifies; the first returned config is used.
  static const int kAttributes[] = {GLX_RED_SIZE, 1,        GLX_GREEN_SIZE,   1, GLX_BLUE_SIZE,    1,
                                    GLX_ALPHA_SIZE, 1,      GLX_DOUBLEBUFFER, True, GLX_DEPTH_SIZE, 1,
                                    GLX_STENCIL_SIZE, 1,    None};
  int count = 0;
  XData<GLXFBConfig> configs(glXChooseFBConfig(display, 0, kAttributes, &count));
  if (configs && count > 0) n.visual.reset(glXGetVisualFromFBConfig(display, configs.get()[0]));
  if (!n.visual) {
    Log::error(this, L"Interface: couldn't get X visual");
    return false;
  }

  n.colormap = XColormapHolder(display, XCreateColormap(display, n.root, n.visual->visual, AllocNone));
  n.attributes.background_pixel = 0;
  n.attributes.border_pixel = 0;
  n.attributes.cursor = None;
  n.attributes.colormap = n.colormap.get();
  n.attributes.event_mask = kEventMask;
  n.window = XWindowHolder(
      display, XCreateWindow(display, n.root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                             n.visual->depth, InputOutput, n.visual->visual,
                             CWBackPixel | CWBorderPixel | CWEventMask | CWColormap | CWCursor,
                             &n.attributes));
  const Window window = n.window.get();
  g_window = window;
  width_ = w;
  height_ = h;

  XData<XSizeHints> hints(XAllocSizeHints());
  if (hints) {
    // Keeps the aspect ratio at w:h between half the requested size and 1920 x 1080, so a window
    // manager honouring the hints resizes only in proportion; for 800 x 600 the minimum is 400 x
    // 300.
    hints->flags = USPosition | PMinSize | PMaxSize | PAspect | PBaseSize;
    hints->min_width = w / 2;
    hints->min_height = h / 2;
    hints->max_width = 1920;
    hints->max_height = 1080;
    hints->min_aspect.x = w;
    hints->min_aspect.y = h;
    hints->max_aspect.x = w;
    hints->max_aspect.y = h;
    hints->base_width = w;
    hints->base_height = h;
    XSetWMNormalHints(display, window, hints.get());
  }

  const std::string utf8_title = wide_to_utf8(title);
  // Mapped first, then moved to the screen centre: (1920 - 800) / 2 = 560 for an 800-wide window
  // on a 1920-wide screen.
  XMapWindow(display, window);
  const int screen = DefaultScreen(display);
  XMoveWindow(display, window, (DisplayWidth(display, screen) - w) / 2,
              (DisplayHeight(display, screen) - h) / 2);
  // The title is set both as WM_NAME and as the UTF-8 _NET_WM_NAME that EWMH window managers read.
  XStoreName(display, window, utf8_title.c_str());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8_title.data()),
                  static_cast<int>(utf8_title.size()));
  // Registering WM_DELETE_WINDOW makes the close button arrive as a ClientMessage, which step
  // turns into a quit.
  n.wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &n.wm_delete, 1);
  XFlush(display);
  return true;
}

bool Interface::create_context() {
  Native& n = *native_;
  GLXContext context = nullptr;
  // Needs a successful open_window; True asks for direct rendering.
  if (n.display && n.visual) context = glXCreateContext(n.display.get(), n.visual.get(), nullptr, True);
  if (context == nullptr) {
    Log::error(this, L"Interface: Can't Create A GL Device Context.");
    return false;
  }
  n.context = GLXContextHolder(n.display.get(), context);
  glXMakeCurrent(n.display.get(), n.window.get(), context);
  return true;
}

void Interface::center_and_resize() {
  Display* display = native_->display.get();
  if (display == nullptr) return;
  const int screen = DefaultScreen(display);
  // Uses width_ x height_, the size resize or an Expose last stored.
  XMoveResizeWindow(display, native_->window.get(), (DisplayWidth(display, screen) - width_) / 2,
                    (DisplayHeight(display, screen) - height_) / 2, static_cast<unsigned>(width_),
                    static_cast<unsigned>(height_));
  XFlush(display);
}

// Only records the size and tells the renderer; the X window itself is not resized here.
void Interface::resize(int w, int h) {
  width_ = w;
  height_ = h;
  if (g_opengl != nullptr) g_opengl->resize(w, h);
}

void Interface::set_fullscreen(bool on) {
  std::printf("Fullscreen %i\n", on ? 1 : 0);
  std::fflush(stdout);
  Display* display = native_->display.get();
  if (display == nullptr) return;
  const Window window = native_->window.get();
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  // The property holds the fullscreen state when on and is emptied, with zero items, when off.
  XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&fullscreen), on ? 1 : 0);
  // A window manager reads the property only when the window is mapped; on a
  // mapped window it acts on this request to the root window instead.
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = state;
  request.xclient.format = 32;
  request.xclient.data.l[0] = on ? kNetWmStateAdd : kNetWmStateRemove;
  request.xclient.data.l[1] = static_cast<long>(fullscreen);
  request.xclient.data.l[3] = 1;  // from a normal application
  XSendEvent(display, native_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
}

int Interface::run() {
  Display* display = native_->display.get();
  if (display == nullptr || client_ == nullptr) {
    Log::error(this, L"Interface: No window or no frame client to run");
    return 1;
  }
  // The first FPS report comes one second after the loop starts.
  native_->wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  frames_ = 0;
  next_fps_ms_ = Utils::time_ms() + 1000;
  while (step()) {
  }
  return 0;
}

bool Interface::step() {
  Native& n = *native_;
  Display* display = n.display.get();
  // At most one queued event is handled per call, and a frame runs only when none is pending, so a
  // burst of events delays rendering until the queue drains.
  if (XPending(display) > 0) {
    XNextEvent(display, &n.event);
    if (n.event.type == ClientMessage) {
      // Client messages other than the close request are ignored.
      if (static_cast<Atom>(n.event.xclient.data.l[0]) != n.wm_delete) return true;
      if (client_ != nullptr) client_->quit();
      return false;
    }
    handle_event(n.event, Utils::time_ms());
    return true;
  }
  if (XCheckWindowEvent(display, n.window.get(), kEventMask, &n.event)) {
    handle_event(n.event, Utils::time_ms());
    return true;
  }
  return run_frame();
}

void Interface::update_pointer(int x, int y) {
  mouse_.x = static_cast<float>(x);
  mouse_.y = static_cast<float>(y);
  // Window pixels become view coordinates when a renderer exists; otherwise the raw window
  // position is kept.
  if (g_opengl != nullptr) g_opengl->window_to_view(mouse_.x, mouse_.y);
}

void Interface::handle_event(const XEvent& event, uint64_t now_ms) {
  switch (event.type) {
    case KeyPress:
      keys_.key_down[key_index(event.xkey.keycode)] = 1;
      break;
    case KeyRelease: {
      const uint8_t index = key_index(event.xkey.keycode);
      // key_released latches the release (nothing in this file clears it), while key_down drops at
      // once.
      keys_.key_released[index] = 1;
      keys_.key_down[index] = 0;
      break;
    }
    case ButtonPress:
      if (event.xbutton.button == Button1) {
        // clicked lasts one frame: run_frame clears it after handing the state to the client.
        mouse_.clicked = 1;
        mouse_.left = 1;
      } else if (event.xbutton.button == Button3) {
        mouse_.right = 1;
      } else if (event.xbutton.button == Button2) {
        mouse_.middle = 1;
      }
      update_pointer(event.xbutton.x, event.xbutton.y);
      break;
    case ButtonRelease:
      if (event.xbutton.button == Button1) {
        mouse_.left = 0;
        // Two left releases at most kDoubleClickMs apart toggle fullscreen through the client;
        // every left release becomes the new reference time.
        if (now_ms - last_release_ms_ <= kDoubleClickMs && client_ != nullptr) {
          client_->set_fullscreen(!client_->full_screen());
        }
        last_release_ms_ = now_ms;
      } else if (event.xbutton.button == Button3) {
        mouse_.right = 0;
      } else if (event.xbutton.button == Button2) {
        mouse_.middle = 0;
      }
      update_pointer(event.xbutton.x, event.xbutton.y);
      break;
    case MotionNotify:
      update_pointer(event.xmotion.x, event.xmotion.y);
      break;
    case EnterNotify:
      mouse_.inside = 1;
      update_pointer(event.xcrossing.x, event.xcrossing.y);
      break;
    case LeaveNotify:
      mouse_.inside = 0;
      update_pointer(event.xcrossing.x, event.xcrossing.y);
      break;
    case FocusOut:
      std::printf("Focus out\n");
      std::fflush(stdout);
      // Losing focus pauses the client only while it is fullscreen.
      if (client_ != nullptr && client_->full_screen()) client_->set_paused(true);
      break;
    case Expose: {
      Native& n = *native_;
      // The size comes from the window's current attributes, not the Expose rectangle; it is
      // stored at once and reaches the client at the start of the next frame.
      if (!n.display || XGetWindowAttributes(n.display.get(), n.window.get(), &n.exposed) == 0) break;
      width_ = n.exposed.width;
      height_ = n.exposed.height;
      resize_pending_ = true;
      pending_width_ = n.exposed.width;
      pending_height_ = n.exposed.height;
      break;
    }
    default:
      break;
  }
}

// Relies on run's check that client_ is set. A pending resize goes first, then the mouse state,
// then the frame; quitting is checked before the swap, so that last frame is never shown.
bool Interface::run_frame() {
  const uint64_t t0 = Utils::time_ms();
  if (resize_pending_) {
    resize_pending_ = false;
    client_->on_resize(pending_width_, pending_height_);
  }
  client_->process_mouse(mouse_);
  mouse_.clicked = 0;
  client_->frame();
  ++frames_;
  // The next report time advances by exactly 1000 ms, so after a 2.5 s stall reports follow on
  // consecutive frames until it catches up.
  if (t0 >= next_fps_ms_) {
    client_->show_fps(frames_);
    frames_ = 0;
    next_fps_ms_ += 1000;
  }
  if (client_->quit_requested()) return false;
  glXSwapBuffers(native_->display.get(), native_->window.get());
  const int64_t elapsed = static_cast<int64_t>(Utils::time_ms() - t0);
  // Pads each frame to kFrameMs: a frame that took 5 ms sleeps kFrameMs - 5 ms, and a slower one
  // does not sleep.
  if (elapsed < kFrameMs) sleep_ms(kFrameMs - elapsed);
  return true;
}

bool Interface::ask_yes_no(const std::wstring& title, const std::wstring& message) {
  // gdialog is preferred, kdialog is tried only without it, and with neither the answer is no.
  std::string tool = find_in_path("gdialog");
  std::string name = "gdialog";
  if (tool.empty()) {
    tool = find_in_path("kdialog");
    name = "kdialog";
  }
  if (tool.empty()) return false;

  std::vector<std::string> args = {name, "--title", wide_to_utf8(title), "--yesno", wide_to_utf8(message)};
  std::vector<char*> argv;
  // argv points into args, which outlives the spawn; the list ends with a null pointer.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Retries when a signal interrupts the wait; only a normal exit with status 0 counts as yes, and
  // a failed spawn or wait as no.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
