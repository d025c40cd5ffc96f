/*
 * Tests the X11 window layer, Interface, in four parts. The first part covers the key_index table
 * that maps server key codes to usage indexes. The second covers handle_event's updates to the key
 * block, the pointer, the full-screen toggle and pausing. The third uses a shared Xvfb server to
 * check the title, hints, protocols, centring and _NET_WM_STATE full screen that create sets, and
 * the run/step frame loop. The fourth covers ask_yes_no's external dialog tools. Event tests feed
 * zeroed XEvents with explicit millisecond timestamps into handle_event and watch a FakeClient.
 * Window tests use the RenderTest fixture's window_ and the g_window global.
 */
#include "render/interface.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/utils.h"
#include "render/opengl.h"
#include "support/render_fixture.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Xlib last: its macros clash with engine names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using rendertest::FakeClient;
using rendertest::LogCapture;
using rendertest::RenderTest;

// Each row holds a first key code and the indexes for that code and the codes after it. For
// example, {20, {45, 46, 42, 43}} means code 20 gives 45, 21 gives 46, 22 gives 42 and 23 gives
// 43.
TEST(Interface, KeyTableGivesUsbUsagesOfTheServersKeys) {
  // Every listed code, by the rows of the table.
  const std::pair<unsigned, std::vector<int>> rows[] = {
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
  // Codes in no row expect 255, the index key_index gives for a code without an entry; the vector
  // covers codes 0..255.
  std::vector<int> expected(256, 255);
  for (const auto& [first, indexes] : rows) {
    for (size_t i = 0; i < indexes.size(); ++i) expected[first + i] = indexes[i];
  }
  std::set<int> seen;
  // The scan runs past 255 up to 299, so codes beyond any table row must also give 255.
  for (unsigned code = 0; code < 300; ++code) {
    const int index = key_index(code);
    EXPECT_EQ(index, code < 256 ? expected[code] : 255) << "key code " << code;
    if (index != 255) {
      // set::insert returns false as .second when the index is already there, so each usage may
      // come from one code only.
      EXPECT_TRUE(seen.insert(index).second) << "usage " << index << " given twice";
    }
  }
  // 118 is the number of entries across all rows (1+10+4+12+...+3+12), so every listed code gives
  // a distinct index other than 255.
  EXPECT_EQ(seen.size(), 118u);

  // The keys the game reacts to, through the X server's own key map.
  testsupport::Xvfb::shared();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const std::pair<KeySym, int> keys[] = {
      {XK_a, 4},       {XK_m, 16},      {XK_1, 30},          {XK_4, 33},           {XK_Escape, 41},
      {XK_space, 44},  {XK_F5, 62},     {XK_Page_Up, 75},    {XK_Page_Down, 78},   {XK_Control_L, 224},
      {XK_Control_R, 228}, {XK_Return, 40}, {XK_Left, 80},   {XK_KP_Enter, 88},    {XK_F12, 69},
  };
  for (const auto& [sym, usage] : keys) {
    // XKeysymToKeycode asks the running server's own key map, which ties the table to the codes
    // that server actually sends.
    EXPECT_EQ(key_index(XKeysymToKeycode(display, sym)), usage) << XKeysymToString(sym);
  }
  XCloseDisplay(display);
}

// The event is zeroed, so only its type and keycode carry values.
XEvent key_event(int type, unsigned keycode) {
  XEvent e{};
  e.type = type;
  e.xkey.keycode = keycode;
  return e;
}

XEvent button_event(int type, unsigned button, int x, int y) {
  XEvent e{};
  e.type = type;
  e.xbutton.button = button;
  e.xbutton.x = x;
  e.xbutton.y = y;
  return e;
}

// The Interface is never created here, so handle_event is exercised with no X connection.
TEST(Interface, EventsFillTheKeyBlockAndThePointer) {
  Interface* window = new Interface();
  FakeClient client;
  window->set_client(&client);
  // keys is a reference into the Interface, so later reads see what handle_event wrote.
  KeyState& keys = window->keys();
  // By the table row {9, {41}}, key code 9 lands in slot 41.
  window->handle_event(key_event(KeyPress, 9), 0);
  EXPECT_EQ(keys.key_down[41], 1);
  window->handle_event(key_event(KeyRelease, 9), 0);
  EXPECT_EQ(keys.key_down[41], 0);
  // After a press and release, key_released stays set; handle_event only sets it.
  EXPECT_EQ(keys.key_released[41], 1) << "the input thread clears it";
  // Code 250 has no entry, so it lands in slot 255, which all unmapped codes share.
  window->handle_event(key_event(KeyPress, 250), 0);
  EXPECT_EQ(keys.key_down[255], 1) << "a code without an entry";

  struct Step {
    int type;
    unsigned button;
    MouseState expected;
  };
  // expected lists x, y, inside, clicked, left, right, middle in that order, and each step builds
  // on the state before. Button3 sets right and Button2 sets middle. clicked stays 1 through the
  // releases and the leave, while LeaveNotify clears inside and all three buttons.
  const Step steps[] = {
      {EnterNotify, 0, {10, 20, 1, 0, 0, 0, 0}},
      {ButtonPress, Button1, {10, 20, 1, 1, 1, 0, 0}},
      {ButtonPress, Button3, {10, 20, 1, 1, 1, 1, 0}},
      {ButtonPress, Button2, {10, 20, 1, 1, 1, 1, 1}},
      {ButtonPress, Button4, {10, 20, 1, 1, 1, 1, 1}},  // the wheel: nothing
      {ButtonRelease, Button1, {10, 20, 1, 1, 0, 1, 1}},
      {ButtonRelease, Button3, {10, 20, 1, 1, 0, 0, 1}},
      {ButtonRelease, Button2, {10, 20, 1, 1, 0, 0, 0}},
      {LeaveNotify, 0, {10, 20, 0, 1, 0, 0, 0}},
  };
  for (const Step& step : steps) {
    XEvent e = button_event(step.type, step.button, 10, 20);
    // Crossing events carry their coordinates in xcrossing, so these are set explicitly for
    // EnterNotify and LeaveNotify.
    if (step.type == EnterNotify || step.type == LeaveNotify) {
      e.xcrossing.x = 10;
      e.xcrossing.y = 20;
    }
    window->handle_event(e, 0);
    const MouseState& m = window->mouse();
    const std::string where = "event " + std::to_string(step.type) + " button " + std::to_string(step.button);
    EXPECT_EQ(m.x, step.expected.x) << where;
    EXPECT_EQ(m.y, step.expected.y) << where;
    EXPECT_EQ(m.inside, step.expected.inside) << where;
    EXPECT_EQ(m.clicked, step.expected.clicked) << where;
    EXPECT_EQ(m.left, step.expected.left) << where;
    EXPECT_EQ(m.right, step.expected.right) << where;
    EXPECT_EQ(m.middle, step.expected.middle) << where;
  }
  tracked_delete(&window);
}

// Two left releases toggle full screen when they are at most 1000 ms apart, so 1000 counts and
// 1001 does not. With three releases at 5000, 5300 and 5600, each consecutive pair counts, giving
// 2 toggles.
TEST(Interface, LeftReleasesAtMostOneSecondApartToggleFullScreen) {
  struct Case {
    const char* label;
    std::vector<uint64_t> releases;
    int toggles;
  };
  const Case cases[] = {
      {"1000 ms apart", {5000, 6000}, 1},
      {"1001 ms apart", {5000, 6001}, 0},
      {"three quick clicks", {5000, 5300, 5600}, 2},
      {"a single click", {5000}, 0},
  };
  for (const Case& c : cases) {
    Interface* window = new Interface();
    FakeClient client;
    window->set_client(&client);
    for (uint64_t t : c.releases) {
      window->handle_event(button_event(ButtonPress, Button1, 1, 1), t);
      window->handle_event(button_event(ButtonRelease, Button1, 1, 1), t);
    }
    // Other buttons never count.
    window->handle_event(button_event(ButtonRelease, Button3, 1, 1), c.releases.back() + 1);
    EXPECT_EQ(client.fullscreen_calls, c.toggles) << c.label;
    // client.full starts false and flips on each call, so it ends true only after an odd number of
    // toggles.
    EXPECT_EQ(client.full, c.toggles % 2 == 1) << c.label;
    tracked_delete(&window);
  }
}

TEST(Interface, LosingTheFocusPausesOnlyInFullScreen) {
  for (const bool full : {false, true}) {
    Interface* window = new Interface();
    FakeClient client;
    client.full = full;
    window->set_client(&client);
    XEvent e{};
    e.type = FocusOut;
    // The "Focus out" line is printed in both modes; only the pause depends on full screen.
    testing::internal::CaptureStdout();
    window->handle_event(e, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Focus out\n");
    EXPECT_EQ(client.paused, full);
    tracked_delete(&window);
  }
}

// One property of the window as bytes, with its type.
std::string property(Display* display, Window window, const char* name, Atom* type_out = nullptr) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, AnyPropertyType,
                     &type, &format, &count, &after, &data);
  std::string bytes;
  if (data != nullptr) {
    // Xlib hands back format-32 items as longs, so each item takes sizeof(long) bytes; for formats
    // 8 and 16 a unit is format/8 bytes.
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    bytes.assign(reinterpret_cast<char*>(data), count * unit);
    XFree(data);
  }
  if (type_out != nullptr) *type_out = type;
  return bytes;
}

using InterfaceWindow = RenderTest;

TEST_F(InterfaceWindow, CreateSetsTitleHintsProtocolsAndCentres) {
  FakeClient client;
  window_ = new Interface();
  window_->set_client(&client);
  // The non-ASCII title checks that the wide string reaches both _NET_WM_NAME and WM_NAME as the
  // same UTF-8 bytes.
  const std::wstring title = L"Lunhaven \u041b\u0443\u043d (Quorvel)";
  ASSERT_TRUE(window_->create(title, 400, 300));
  // create passes the client a pointer to the Interface's own key block.
  EXPECT_EQ(client.keys, &window_->keys()) << "the key block is handed over";
  EXPECT_EQ(g_interface, window_);
  Display* display = window_->display();
  const Window window = g_window;
  ASSERT_NE(window, 0u);

  Atom type = None;
  EXPECT_EQ(property(display, window, "_NET_WM_NAME", &type), "Lunhaven \xD0\x9B\xD1\x83\xD0\xBD (Quorvel)");
  EXPECT_EQ(type, XInternAtom(display, "UTF8_STRING", False));
  EXPECT_EQ(property(display, window, "WM_NAME"), "Lunhaven \xD0\x9B\xD1\x83\xD0\xBD (Quorvel)");

  Atom* protocols = nullptr;
  int count = 0;
  ASSERT_NE(XGetWMProtocols(display, window, &protocols, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(protocols[0], XInternAtom(display, "WM_DELETE_WINDOW", False));
  XFree(protocols);

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(display, window, &hints, &supplied), 0);
  // The minimum is half of 400x300 and the maximum 1920x1080. Checking min_aspect.x and
  // max_aspect.y pins the aspect to 400:300, and the base width is the requested width.
  EXPECT_EQ(hints.flags, USPosition | PMinSize | PMaxSize | PAspect | PBaseSize);
  EXPECT_EQ(hints.min_width, 200);
  EXPECT_EQ(hints.min_height, 150);
  EXPECT_EQ(hints.max_width, 1920);
  EXPECT_EQ(hints.max_height, 1080);
  EXPECT_EQ(hints.min_aspect.x, 400);
  EXPECT_EQ(hints.max_aspect.y, 300);
  EXPECT_EQ(hints.base_width, 400);

  window_->resize(500, 250);
  window_->center_and_resize();
  // XSync waits until the server has handled the move and resize, so the attributes read back are
  // current.
  XSync(display, False);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  EXPECT_EQ(attributes.width, 500);
  EXPECT_EQ(attributes.height, 250);
  // On the 1280x1024 screen, centring 500x250 puts it at x (1280-500)/2 = 390 and y (1024-250)/2 =
  // 387.
  EXPECT_EQ(attributes.x, (1280 - 500) / 2);
  EXPECT_EQ(attributes.y, (1024 - 250) / 2);

  // Full screen through the window manager's state property.
  testing::internal::CaptureStdout();
  window_->set_fullscreen(true);
  const std::string fullscreen = property(display, window, "_NET_WM_STATE", &type);
  window_->set_fullscreen(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fullscreen 1\nFullscreen 0\n");
  // In full screen the state holds exactly one atom, stored as one long.
  ASSERT_EQ(fullscreen.size(), sizeof(long));
  EXPECT_EQ(static_cast<Atom>(*reinterpret_cast<const long*>(fullscreen.data())),
            XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  EXPECT_EQ(type, XA_ATOM);
  // After leaving full screen, the state property reads as empty.
  EXPECT_EQ(property(display, window, "_NET_WM_STATE"), "");
}

TEST_F(InterfaceWindow, ScreenSizeCheckAndAMissingServer) {
  testsupport::Xvfb::shared();  // 1280 x 1024
  EXPECT_TRUE(Interface::fits_screen(1280, 1024));
  // Going past the screen in either dimension alone is enough to fail.
  EXPECT_FALSE(Interface::fits_screen(1281, 100));
  EXPECT_FALSE(Interface::fits_screen(100, 1025));

  const std::string display = std::getenv("DISPLAY");
  // Points DISPLAY at a server number with no server, so every connection attempt fails.
  setenv("DISPLAY", ":4242", 1);
  // Without a connection, fits_screen accepts any size.
  EXPECT_TRUE(Interface::fits_screen(100000, 100000)) << "no display: the size counts as fitting";
  window_ = new Interface();
  LogCapture log;
  EXPECT_FALSE(window_->create(L"x", 100, 100));
  // DISPLAY is restored before any assertion can end the test, so later tests reach Xvfb again.
  setenv("DISPLAY", display.c_str(), 1);
  const std::string text = log.text();
  // Both the connection failure and the create failure that follows it must be logged.
  EXPECT_NE(text.find("Interface: Cannot connect to X-server"), std::string::npos) << text;
  EXPECT_NE(text.find("Interface: Cannot create window"), std::string::npos) << text;
}

TEST_F(InterfaceWindow, LoopRunsPacedFramesUntilTheClientQuits) {
  open(16, 16, 64, 64);
  FakeClient client;
  // The client asks to quit on its fourth frame, so run makes exactly four frame calls.
  client.quit_after = 4;
  window_->set_client(&client);
  XEvent press = button_event(ButtonPress, Button1, 32, 32);
  // A press at the centre of the 64x64 window, which later reads as x 0.5 in view units.
  window_->handle_event(press, Utils::time_ms());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(window_->run(), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(client.frames, 4);
  EXPECT_EQ(client.pointer_calls, 4);
  // The client's copy of the mouse from the last frame has clicked 0, because a click is cleared
  // after the first frame that reports it.
  EXPECT_EQ(client.mouse.clicked, 0) << "a click is reported in one frame only";
  // No release was sent, so the left button is still held.
  EXPECT_EQ(window_->mouse().left, 1);
  EXPECT_FLOAT_EQ(window_->mouse().x, 0.5f) << "view units through the renderer";
  // Three swapped frames, each at least 20 ms on the millisecond clock
  // (which may hide up to a millisecond of each); the fourth ends the loop.
  EXPECT_GE(elapsed, std::chrono::milliseconds(3 * (Interface::kFrameMs - 1)));
}

TEST_F(InterfaceWindow, ClosingTheWindowEndsTheLoopWithoutAFrame) {
  open_window(64, 64);
  // run needs a drawing context even though no frame gets drawn.
  ASSERT_TRUE(window_->create_context());
  FakeClient client;
  window_->set_client(&client);
  Display* display = window_->display();
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = g_window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  // A WM_PROTOCOLS message whose first long is WM_DELETE_WINDOW is the close request that create
  // registered.
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  XSendEvent(display, g_window, False, NoEventMask, &close);
  // XSync makes sure the server has delivered the close to the queue before run starts reading.
  XSync(display, False);
  EXPECT_EQ(window_->run(), 0);
  // run handles the close before any frame: one quit and zero frames.
  EXPECT_EQ(client.quits, 1);
  EXPECT_EQ(client.frames, 0);
}

TEST_F(InterfaceWindow, ExposeStormResizesOnceWithTheLastSize) {
  open(16, 9, 100, 80);
  FakeClient client;
  window_->set_client(&client);
  Display* display = window_->display();
  // Two resizes are queued; only the final size, 140x100, should reach the client.
  XResizeWindow(display, g_window, 120, 90);
  XResizeWindow(display, g_window, 140, 100);
  for (int i = 0; i < 3; ++i) {
    XEvent expose{};
    expose.xexpose.type = Expose;
    expose.xexpose.window = g_window;
    XSendEvent(display, g_window, False, ExposureMask, &expose);
  }
  XSync(display, False);
  while (client.frames == 0) ASSERT_TRUE(window_->step());
  // The three Expose events collapse into one client resize carrying the latest size.
  ASSERT_EQ(client.resizes.size(), 1u);
  EXPECT_EQ(client.resizes[0], std::make_pair(140, 100));
  EXPECT_EQ(window_->width(), 140);
}

// PATH is replaced by the temporary directory, so only scripts written by tool() can be found.
// ARGS_FILE tells each script where to record its call.
class AskYesNo : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH");
    args_ = dir_.file("args");
    setenv("ARGS_FILE", args_.c_str(), 1);
    setenv("PATH", dir_.path().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // A stand-in dialog tool that records its arguments and answers `status`.
  void tool(const std::string& name, int status) {
    const std::string path = dir_.file(name);
    // The script writes its own base name, then each argument on its own line, into ARGS_FILE, and
    // exits with status. Status 0 reads as yes.
    testsupport::write_file(path, "#!/bin/sh\n{ echo \"${0##*/}\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$ARGS_FILE\"\nexit " +
                                      std::to_string(status) + "\n");
    // The execute bits let the script be found and run through PATH.
    chmod(path.c_str(), 0755);
  }

  testsupport::TempDir dir_;
  std::string old_path_;
  std::string args_;
};

TEST_F(AskYesNo, PassesTitleAndMessageAsSingleArgumentsWithoutAShell) {
  tool("gdialog", 0);
  tool("kdialog", 1);
  // The message holds command-substitution syntax, backticks and a non-ASCII character. The
  // recorded arguments show it arrived as one argument, in UTF-8, with nothing expanded.
  const std::wstring message = L"Install? $(touch pwned); `touch pwned` \u20AC";
  // Both tools exist and gdialog exits 0, so the answer is true and only gdialog is recorded.
  EXPECT_TRUE(Interface::ask_yes_no(L"Update", message));
  EXPECT_EQ(testsupport::read_file(args_),
            "gdialog\n--title\nUpdate\n--yesno\nInstall? $(touch pwned); `touch pwned` \xE2\x82\xAC\n");
  EXPECT_FALSE(testsupport::file_exists(dir_.file("pwned")));
}

TEST_F(AskYesNo, AnswersByTheToolFoundAndFalseWithoutOne) {
  // With no tool on PATH, the answer is false and no script runs.
  EXPECT_FALSE(Interface::ask_yes_no(L"Error", L"MANY SAVES!!! PLEASE, CLEAR FOLDER!!!"));
  EXPECT_FALSE(testsupport::file_exists(args_)) << "nothing was shown";
  tool("kdialog", 0);
  EXPECT_TRUE(Interface::ask_yes_no(L"t", L"m"));
  EXPECT_EQ(testsupport::read_file(args_).substr(0, 8), "kdialog\n");
  tool("gdialog", 1);
  // Once gdialog exists it is tried first, and its status 1 gives false even though kdialog would
  // answer yes.
  EXPECT_FALSE(Interface::ask_yes_no(L"t", L"m")) << "gdialog is asked first; it said no";
}

}  // namespace
