// The game controller with its window on the tests' own X server: start-up
// and its failures in a game directory, Escape and the dialogs, the scene
// flow drawn frame by frame, and the quorvel program closed by the window
// manager's request. Pixels are read back from the render targets.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cmdline_parser.h"
#include "core/game.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "game_fixture.h"
#include "gui/gui_menu.h"
#include "gui/gui_notice.h"
#include "gui/gui_saves_list.h"
#include "menu_fixture.h"
#include "render/gl_fbo.h"
#include "render/opengl.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"
#include "storage/lhb.h"
#include "storage/stream.h"
#include "support/render_fixture.h"
#include "support/xvfb.h"

// Xlib last: its macros clash with engine names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using gametest::put;
using gametest::rec;
using gametest::source_of;
using rendertest::Pixel;

constexpr int kKeyEscape = 41;

constexpr Pixel kMainMenuColour = {0, 160, 0, 255};
constexpr Pixel kGameMenuColour = {160, 0, 160, 255};
constexpr Pixel kRed = {255, 0, 0, 255};
constexpr Pixel kBlue = {0, 0, 255, 255};

constexpr const char* kFont = "SYSTEM/FONTS/SANS.TTF";
constexpr int kWindow = 128;
constexpr int kBase = 64;

bool near(const Pixel& a, const Pixel& b, int tolerance = 16) {
  for (size_t k = 0; k < 4; ++k) {
    if (std::abs(int(a[k]) - int(b[k])) > tolerance) return false;
  }
  return true;
}

std::string describe(const Pixel& p) {
  return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
         std::to_string(p[3]) + ")";
}

// The middle pixel of render target 0 (the scene) or 1 (the interface).
Pixel middle_of(int which) {
  GLFBO* target = which == 0 ? g_opengl->base_target() : g_opengl->view_target();
  const int side = which == 0 ? kBase : kWindow;
  Pixel p{};
  target->bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(side / 2, side / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
  target->unbind();
  return p;
}

// A whole game directory: settings, fonts, system pictures, the archive with
// the menus' and scenes' pictures, both menus and a story of two scenes
// (red, then blue) before "END".
class GameWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::Xvfb::shared();
    rendertest::keep_gl_driver_loaded();
    setenv("ALSOFT_DRIVERS", "null", 1);
    dir_ = std::make_unique<testsupport::TempDir>();
    put("EXTENTIONS.INI", "SYSTEM|BG=.JPG|.PNG\n");
    put("SYSTEM/SCREEN/BLACK.PNG", rendertest::solid_png(2, 2, {0, 0, 0, 255}));
    put("SYSTEM/SCREEN/WHITE.PNG", rendertest::solid_png(2, 2, {255, 255, 255, 255}));
    put(kFont, rendertest::dejavu_sans());
    put("SYSTEM.INI", std::string("main_menu=SYSTEM/MENU/MAIN.MNU\ngame_menu=SYSTEM/MENU/GAME.MNU\n") +
                          "console_font=" + kFont + "\nsubtitle_font=" + kFont + "\ngui_font=" + kFont +
                          "\ngame_width=" + std::to_string(kBase) + "\ngame_height=" + std::to_string(kBase) + "\n");
    put("GAME.INI", "width=" + std::to_string(kWindow) + "\nheight=" + std::to_string(kWindow) + "\n");

    LHB* archive = new LHB("DATA");
    const int32_t main_bg = add(archive, "SYSTEM/MENU/MAIN.PNG", rendertest::solid_png(4, 4, kMainMenuColour));
    const int32_t game_bg = add(archive, "SYSTEM/MENU/GAME.PNG", rendertest::solid_png(4, 4, kGameMenuColour));
    red_ = add(archive, "BG/RED.PNG", rendertest::solid_png(4, 4, kRed));
    blue_ = add(archive, "BG/BLUE.PNG", rendertest::solid_png(4, 4, kBlue));
    ASSERT_TRUE(archive->rebuild_tables());
    ASSERT_TRUE(archive->save());
    tracked_delete(&archive);

    // The saves list (on the second page) needs its style's frames.
    put("SYSTEM/STYLES/TEST.STL",
        "W\t64\nH\t32\nSavedGames\tGames\t0\t0\n0\t0\t32\t32\n2\t2\t28\t20\n2\t24\t28\t7\n32\t0\t8\t8\n");
    put("SYSTEM/STYLES/TEST.PNG", rendertest::solid_png(64, 32, {90, 90, 90, 255}));
    menutest::RawMenu main;
    main.background = main_bg;
    main.pages = {{10, "MAIN", -1, 0}, {20, "OPTIONS", -1, 0}};
    main.elements = {{20, 7, "Games", 0, 0, 0.1f, 0.1f, 0.8f, 0.8f, 0, 0}};
    put("SYSTEM/MENU/MAIN.MNU", main.bytes());
    menutest::RawMenu in_game;
    in_game.background = game_bg;
    in_game.auto_show = 1;
    in_game.show_height = 0.2f;
    in_game.pages = {{10, "MAIN", -1, 0}};
    in_game.elements = {{10, 6, "", 0, 0, 0.1f, 0.1f, 0.8f, 0.5f, 0, 0}};  // the history list
    put("SYSTEM/MENU/GAME.MNU", in_game.bytes());

    write_story({});
  }

  // The story: A (red), then B (blue) with `b_extra` records, then "END".
  void write_story(const std::vector<ScriptRecord>& b_extra) {
    std::vector<ScriptRecord> b = {rec(ScriptOp::CreateBG, 0, 3000, blue_), rec(ScriptOp::Next, 3000, 3000)};
    b.insert(b.begin() + 1, b_extra.begin(), b_extra.end());
    gametest::write_story("node A kind 0 at 0 0\nnode B kind 0 at 0 0\nnode END kind 0 at 0 0\n"
                          "jump A -> B\njump B -> END\n",
                          {{"A", {rec(ScriptOp::CreateBG, 0, 3000, red_), rec(ScriptOp::Next, 3000, 3000)}},
                           {"B", b}});
  }

  void TearDown() override {
    tracked_delete(&game_);
    tracked_delete(&parser_);
    Utils::clear_test_clock();
    dir_.reset();
  }

  static int32_t add(LHB* archive, const std::string& name, const std::string& bytes) {
    ScopedStream source(new Stream());
    source->write(bytes.data(), static_cast<int64_t>(bytes.size()));
    source->seek(0, kSeekSet);
    const int32_t id = archive->add_file(name, source.get());
    EXPECT_GE(id, 0) << name;
    return id;
  }

  void make_game(std::vector<const char*> args = {}) {
    args.insert(args.begin(), "quorvel");
    parser_ = new CmdlineParser(static_cast<int>(args.size()), args.data());
    game_ = new Game();
  }

  // Start-up without the two threads: the tests run the input passes.
  void boot(std::vector<const char*> args = {}) {
    make_game(std::move(args));
    ASSERT_TRUE(game_->configure());
    ASSERT_TRUE(game_->init_interface());
    ASSERT_TRUE(game_->init_sound());
    ASSERT_TRUE(game_->init_story());
    ASSERT_TRUE(game_->create_menus());
    Utils::set_test_clock(1'000'000);
  }

  void escape() {
    Utils::advance_test_clock(1000);
    game_->key_state->key_released[kKeyEscape] = 1;
    game_->poll_input();
    game_->frame();
  }

  // Moves the test clock 10 ms at a time, as the input thread would, until
  // `done` holds (at most 1000 steps), drawing every step.
  template <class F>
  bool play_until(F&& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      Utils::advance_test_clock(10);
      game_->update_scene();
      game_->frame();
    }
    return done();
  }

  std::unique_ptr<testsupport::TempDir> dir_;
  CmdlineParser* parser_ = nullptr;
  Game* game_ = nullptr;
  int32_t red_ = -1;
  int32_t blue_ = -1;
};

TEST_F(GameWindow, StartUpFailuresNameWhatIsMissing) {
  struct Case {
    const char* what;
    const char* file;     // replaced before start-up
    const char* content;  // null: removed
    const char* message;
    bool settings_written;
  };
  const Case cases[] = {
      {"a damaged archive", "BAD.lhb", "not an archive", "Game: Unable to initalize FS!", false},
      {"no route file", "SCRIPT/ROUTES.DAT", nullptr, "Game: Doesn't init routes", true},
      {"no main menu", "SYSTEM/MENU/MAIN.MNU", nullptr, "Menu: Unable to open menu file", true},
      {"a damaged in-game menu", "SYSTEM/MENU/GAME.MNU", "MNU", "Menu: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.content == nullptr) {
      std::remove(c.file);
    } else {
      put(c.file, c.content);
    }
    put("GAME.INI", "title=Kept\nwidth=128\nheight=128\n");
    make_game({"--debug", "--verbose", "1"});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(game_->init());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_FALSE(game_->input_running);
    tracked_delete(&game_);
    const std::string ini = testsupport::read_file("GAME.INI");
    EXPECT_EQ(ini.find("volSE=") != std::string::npos, c.settings_written) << ini;
  }
}

TEST_F(GameWindow, StartUpShowsTheMainMenuAndTheThreadsStop) {
  make_game();
  ASSERT_TRUE(game_->init());
  EXPECT_TRUE(game_->input_running);
  EXPECT_EQ(game_->active_menu.load(), game_->main_menu);
  game_->frame();
  EXPECT_TRUE(near(middle_of(1), kMainMenuColour)) << describe(middle_of(1));
  EXPECT_NE(game_->history_list, nullptr) << "the in-game menu's history list";
  tracked_delete(&game_);
  EXPECT_NE(testsupport::read_file("GAME.INI").find("width=128\n"), std::string::npos);
}

TEST_F(GameWindow, AnUnknownStartSceneLeavesTheMainMenuAndANewGameStartsAtTheTop) {
  boot({"--scene", "NOPE"});
  EXPECT_EQ(game_->current_script.load(), nullptr);
  EXPECT_TRUE(game_->main_menu->is_main_page());
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  EXPECT_EQ(source_of(game_->current_script), "Script/A.BRS");
}

TEST_F(GameWindow, EscapeInTheMainMenuReturnsToItsStartPage) {
  boot();
  GUIMenu* menu = game_->main_menu;
  ASSERT_TRUE(menu->is_main_page());
  escape();
  EXPECT_TRUE(menu->is_main_page()) << "on the start page Escape does nothing";
  EXPECT_FALSE(game_->dialog_open());

  menu->hide_page(menu->current_page);
  menu->show_page(menu->page_at(1));
  ASSERT_FALSE(menu->is_main_page());
  escape();
  EXPECT_TRUE(menu->is_main_page());
  EXPECT_FALSE(game_->dialog_open());
}

TEST_F(GameWindow, EscapeWithNothingOpenAsksToQuitAndYesEndsTheGame) {
  boot();
  game_->main_menu->hide_page(nullptr);
  game_->active_menu = nullptr;
  escape();
  GUINotice* dialog = game_->dialog;
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(game_->dialog_kind, Game::kQuitDialog);
  EXPECT_FALSE(game_->main_menu->enabled) << "the menus wait for the answer";
  game_->frame();

  dialog->answer = 1;
  game_->poll_input();
  EXPECT_TRUE(game_->quit_requested);
  EXPECT_FALSE(game_->dialog_open());
  game_->frame();
  EXPECT_TRUE(game_->main_menu->enabled);
}

TEST_F(GameWindow, EscapeDuringASceneHoldsItUntilTheDialogCloses) {
  boot();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  Script* scene = game_->current_script;
  ASSERT_TRUE(scene->running());

  escape();
  ASSERT_TRUE(game_->dialog_open());
  EXPECT_EQ(game_->dialog_kind, Game::kMainMenuDialog);
  EXPECT_FALSE(scene->running()) << "the question holds the scene";
  EXPECT_FALSE(game_->paused) << "the player's own pause state is kept";

  escape();
  EXPECT_FALSE(game_->dialog_open()) << "Escape answers no";
  EXPECT_TRUE(scene->running());
  EXPECT_EQ(game_->current_script.load(), scene);

  game_->paused = true;
  game_->current_script.load()->pause(true);
  escape();
  ASSERT_TRUE(game_->dialog_open());
  escape();
  EXPECT_FALSE(scene->running()) << "a paused scene stays paused";
}

TEST_F(GameWindow, YesToTheMainMenuQuestionEndsTheScene) {
  boot();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  escape();
  GUINotice* dialog = game_->dialog;
  ASSERT_NE(dialog, nullptr);
  dialog->answer = 1;
  game_->poll_input();
  game_->frame();
  EXPECT_EQ(game_->current_script.load(), nullptr);
  EXPECT_EQ(game_->active_menu.load(), game_->main_menu);
  EXPECT_TRUE(game_->main_menu->is_main_page());
  EXPECT_TRUE(near(middle_of(1), kMainMenuColour)) << describe(middle_of(1));
}

TEST_F(GameWindow, ScenesAreDrawnInTurnAndEndShowsTheMainMenu) {
  boot();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  EXPECT_EQ(game_->active_menu.load(), nullptr);
  game_->frame();
  EXPECT_TRUE(near(middle_of(0), kRed)) << describe(middle_of(0));

  ASSERT_TRUE(play_until([&] { return source_of(game_->current_script) == "Script/B.BRS"; }));
  game_->frame();
  EXPECT_TRUE(near(middle_of(0), kBlue)) << describe(middle_of(0));

  ASSERT_TRUE(play_until([&] { return game_->current_script.load() == nullptr; }));
  game_->frame();
  EXPECT_EQ(game_->active_menu.load(), game_->main_menu);
  EXPECT_TRUE(near(middle_of(1), kMainMenuColour)) << describe(middle_of(1));
  EXPECT_FALSE(near(middle_of(0), kBlue)) << "nothing of the last scene stays: " << describe(middle_of(0));
}

TEST_F(GameWindow, ASaveMadeInTheSecondSceneIsContinuedThere) {
  // B asks early on; loading B marks its question unanswered again, which
  // must not undo the answer the save holds.
  write_story({rec(ScriptOp::SetSelect, 100, 400)});
  boot();
  ASSERT_NE(g_saves_list, nullptr);
  EXPECT_FALSE(game_->has_saves());
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  ASSERT_TRUE(play_until([&] { return source_of(game_->current_script) == "Script/B.BRS"; }));
  ASSERT_TRUE(play_until([&] { return game_->current_script.load()->current_time() >= 500; }));
  game_->variables()->set_var("LOVE", 9);
  game_->variables()->set_feeling(1);
  game_->request_save();
  game_->frame();
  EXPECT_TRUE(game_->current_script.load()->running()) << "the scene goes on after the save";

  game_->return_to_main_menu();
  game_->variables()->set_var("LOVE", 1);
  game_->variables()->set_feeling(0);
  EXPECT_TRUE(game_->has_saves());
  game_->continue_game();
  ASSERT_NE(game_->latest_save, nullptr);
  EXPECT_EQ(source_of(game_->current_script), "Script/B.BRS");
  EXPECT_EQ(game_->routes()->current_name(), "B");
  EXPECT_GE(game_->current_script.load()->current_time(), 500);
  EXPECT_EQ(game_->variables()->get_var("LOVE"), 9);
  EXPECT_EQ(game_->variables()->get_feeling(), 1) << "the saved answer, not the scene's fresh question";
  EXPECT_EQ(game_->active_menu.load(), nullptr);
  game_->frame();
  EXPECT_TRUE(near(middle_of(0), kBlue)) << describe(middle_of(0));
}

TEST_F(GameWindow, ThePointerAtTheTopOpensTheInGameMenu) {
  boot();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  game_->on_pointer_move(0.01f);
  EXPECT_EQ(game_->active_menu.load(), game_->game_menu);
  game_->frame();
  EXPECT_TRUE(near(middle_of(1), kGameMenuColour)) << describe(middle_of(1));
  game_->on_pointer_move(0.9f);
  EXPECT_EQ(game_->active_menu.load(), nullptr);
}

TEST_F(GameWindow, TeardownWithADialogAndANotificationShowingReleasesEverything) {
  boot();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  game_->request_save();
  game_->frame();  // the save's notification
  escape();        // the return-to-menu question
  ASSERT_TRUE(game_->dialog_open());
  game_->frame();
  // The dialog and the notification are GUI elements: destroyed before the
  // renderer's GUI manager, which deletes whatever is still listed.
  tracked_delete(&game_);
  const std::string report = MemoryManager::report();
  EXPECT_NE(report.find("\tGUI Element: 0\n"), std::string::npos) << report;
}

#ifdef QUORVEL_PROGRAM
constexpr const char* kCaption = "Lunhaven (Quorvel engine)";

// The id of the top-level window whose name is `name`, or 0.
Window find_window(Display* display, const std::string& name) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* window_name = nullptr;
    if (XFetchName(display, children[i], &window_name) != 0 && window_name != nullptr) {
      if (name == window_name) found = children[i];
      XFree(window_name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Waits (up to 20 s) for the program's window; 0 when it did not come.
Window wait_for_window(Display* display) {
  Window window = 0;
  gametest::wait_for([&] { return (window = find_window(display, kCaption)) != 0; });
  return window;
}

// What the window manager sends when the player closes the window.
void close_window(Display* display, Window window) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
}

// Mesa's driver keeps caches to the end of the process: leak checking of the
// sanitizer build is off for the program; the engine's own objects are
// counted by its memory report instead. Sound goes to OpenAL's null output.
const std::vector<std::string> kProgramEnv = {"ASAN_OPTIONS=detect_leaks=0", "ALSOFT_DRIVERS=null"};

TEST_F(GameWindow, TheProgramEndsWhenTheWindowIsClosedAndWritesItsFiles) {
  // A flags file from long ago: the program writes it anew when it quits.
  gametest::put("GlobalFlags.dat", std::string(24, '\0').replace(0, 1, "\1"));
  utimbuf old_times{946684800, 946684800};
  ASSERT_EQ(utime("GlobalFlags.dat", &old_times), 0);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  std::string output;
  int status = -1;
  std::thread closer([&] {
    if (Window window = wait_for_window(display)) close_window(display, window);
  });
  status = testsupport::run_program(QUORVEL_PROGRAM, {"--verbose", "3"}, &output, kProgramEnv, dir_->path());
  closer.join();
  XCloseDisplay(display);

  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(testsupport::read_file("GAME.INI").find("width=128\n"), std::string::npos);
  struct stat flags {};
  ASSERT_EQ(stat("GlobalFlags.dat", &flags), 0);
  EXPECT_GT(flags.st_mtime, old_times.modtime) << "written when the game quit";
  // The last report, after teardown: nothing of the engine is left.
  const size_t last = output.rfind("Dump of memory objects:\n");
  ASSERT_NE(last, std::string::npos) << output;
  const std::string report = output.substr(last);
  for (const char* kind : {"Stream", "Script", "GUI Element", "Menu", "Font", "Texture", "Objects"}) {
    EXPECT_NE(report.find(std::string("\t") + kind + ": 0\n"), std::string::npos) << kind << "\n" << report;
  }
}

#ifdef QUORVEL_SAMPLE_GAME
// The window's pixels as the X server holds them (Mesa's software renderer
// puts every presented frame there).
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;  // rows from the top
  const Pixel& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

WindowPicture capture(Display* display, Window window) {
  WindowPicture picture;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return picture;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return picture;
  picture.width = attributes.width;
  picture.height = attributes.height;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      picture.pixels.push_back({static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 255});
    }
  }
  XDestroyImage(image);
  return picture;
}

// log.txt holds UTF-32LE lines; with --verbose 1 only the errors.
std::vector<std::wstring> log_lines(const std::string& bytes) {
  std::vector<std::wstring> lines(1);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const auto c = static_cast<wchar_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                                        static_cast<uint8_t>(bytes[i + 2]) << 16 |
                                        static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 24);
    if (c == L'\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// Errors the sample game gives on every first start, by design of its data.
bool expected_error(const std::wstring& line) {
  // English lives in the main archive; only other languages have a package.
  if (line == L"FS: unable to mount language package (en)") return true;
  // No history before the first game.
  if (line == L"FS: File HISTORY.DAT[] doesn't exist") return true;
  return false;
}

// The real program on the sample game, from its first scene: it plays,
// draws the scene into the window, and ends cleanly when the window closes.
TEST(QuorvelProgram, PlaysTheSampleGameFromAStartSceneAndClosesCleanly) {
  testsupport::Xvfb::shared();
  testsupport::TempDir dir;
  for (const char* name : {"LUNHAVEN.lhb", "LUNHAVEN.001", "lang_ru.lhb", "lang_ru.001", "addon_extras.lhb",
                           "addon_extras.001"}) {
    const std::string from = std::string(QUORVEL_SAMPLE_GAME) + "/" + name;
    ASSERT_EQ(symlink(from.c_str(), dir.file(name).c_str()), 0) << from;
  }

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  WindowPicture picture;
  std::thread player([&] {
    const Window window = wait_for_window(display);
    if (window == 0) return;
    // Past the opening fade from black, inside the first scene.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    picture = capture(display, window);
    close_window(display, window);
  });
  std::string output;
  const int status = testsupport::run_program(
      QUORVEL_PROGRAM, {"--scene", "01_ARRIVAL", "--debug", "--verbose", "1"}, &output, kProgramEnv, dir.path());
  player.join();
  XCloseDisplay(display);

  EXPECT_EQ(status, 0) << output;
  for (const std::wstring& line : log_lines(testsupport::read_file("log.txt"))) {
    EXPECT_TRUE(expected_error(line)) << "log.txt: " << wide_to_utf8(line);
  }
  EXPECT_NE(testsupport::read_file("GAME.INI").find("width=800\n"), std::string::npos) << "written on the way out";

  // The window holds the scene's picture: lit, and a picture rather than a
  // flat colour. The debug console's lines at the top and the subtitle line
  // at the bottom are left out.
  ASSERT_GT(picture.width, 0) << "no window to look at\n" << output;
  int samples = 0, lit = 0;
  std::set<int> colours;
  for (int y = picture.height / 4; y < picture.height * 17 / 20; y += 4) {
    for (int x = 0; x < picture.width; x += 4) {
      const Pixel& p = picture.at(x, y);
      ++samples;
      if (p[0] + p[1] + p[2] > 60) ++lit;
      colours.insert(p[0] >> 4 << 8 | p[1] >> 4 << 4 | p[2] >> 4);
    }
  }
  EXPECT_GT(lit, samples * 9 / 10) << lit << " of " << samples << " samples lit";
  EXPECT_GE(colours.size(), 20u) << "a flat picture";
}
#endif
#endif

}  // namespace
