// The input thread's pass over the key-state block, driven by hand on the
// test clock; the command queue with posts from its own commands and from
// other threads; and the real input thread playing a story to its end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "game_fixture.h"
#include "media/sound.h"
#include "routes/routes_tree.h"
#include "script/script.h"
#include "support/log_capture.h"

namespace {

using gametest::HeadlessGame;
using gametest::plain_scene;
using gametest::source_of;
using gametest::write_story;

// Key indices (USB HID usages).
constexpr int kKeyA = 4;
constexpr int kKeyM = 16;
constexpr int kKey1 = 30;
constexpr int kKey3 = 32;
constexpr int kKeySpace = 44;
constexpr int kKeyF5 = 62;
constexpr int kKeyLeftCtrl = 224;
constexpr int kKeyRightCtrl = 228;

// A plays, then B, then the END node. Both scenes use kind 2 nodes.
constexpr const char* kTwoScenes =
    "node A kind 2 at 0 0\n"
    "node B kind 2 at 0 0\n"
    "node END kind 0 at 0 0\n"
    "jump A -> B\n"
    "jump B -> END\n";

// Scripts alive, from the memory report.
int live_scripts() {
  const std::string report = MemoryManager::report();
  const std::string label = "\tScript: ";
  const size_t at = report.find(label);
  // std::stoi reads the digits that follow the label and stops at the first non-digit. A report
  // without the label gives -1.
  return at == std::string::npos ? -1 : std::stoi(report.substr(at + label.size()));
}

class GameInput : public HeadlessGame {
 protected:
  void play(std::vector<const char*> args = {}) {
    // Scenes of 60 s, so that no scene ends inside a test that only taps keys.
    write_story(kTwoScenes, {plain_scene("A", 60000), plain_scene("B", 60000)});
    start(args);
    ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
    // Kept so the tests can check this scene's own pause and speed after input passes.
    script_ = game_->current_script;
    ASSERT_NE(script_, nullptr);
  }
  Script* script_ = nullptr;
};

TEST_F(GameInput, SpaceTwiceWithinTheGuardTogglesThePauseOnce) {
  play();
  tap(kKeySpace);
  EXPECT_TRUE(game_->paused);
  EXPECT_FALSE(script_->running());
  EXPECT_EQ(keys_.key_released[kKeySpace], 0) << "the pass clears what it read";

  // The first Space was read at the clock's current time. A second Space 299 ms later is dropped,
  // and one at 300 ms toggles, so the guard is 300 ms.
  Utils::advance_test_clock(299);
  tap(kKeySpace);
  EXPECT_TRUE(game_->paused) << "299 ms later the key is still guarded";

  Utils::advance_test_clock(1);
  tap(kKeySpace);
  EXPECT_FALSE(game_->paused);
  EXPECT_TRUE(script_->running());
}

TEST_F(GameInput, CtrlShortcutsNeedCtrlHeld) {
  struct Case {
    const char* what;
    int modifier;  // -1 none
    int key;
    int speed;
    bool mute;
    bool auto_select;
  };
  // For Ctrl with a digit, the cases show 2 giving speed 2, 3 giving 4 and 4 giving 8. Either Ctrl
  // key works, and without Ctrl each key changes nothing.
  const Case cases[] = {
      {"3 alone", -1, kKey3, 1, false, false},
      {"left Ctrl+3", kKeyLeftCtrl, kKey3, 4, false, false},
      {"right Ctrl+3", kKeyRightCtrl, kKey3, 4, false, false},
      {"Ctrl+4", kKeyLeftCtrl, kKey1 + 3, 8, false, false},
      {"Ctrl+2", kKeyLeftCtrl, kKey1 + 1, 2, false, false},
      {"M alone", -1, kKeyM, 1, false, false},
      {"Ctrl+M", kKeyLeftCtrl, kKeyM, 1, true, false},
      {"A alone", -1, kKeyA, 1, false, false},
      {"Ctrl+A", kKeyLeftCtrl, kKeyA, 1, false, true},
  };
  play();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from speed 1, sound on and auto-select off, so its expectations hold
    // whatever the case before it did.
    game_->set_speed(1);
    game_->set_mute(false);
    game_->auto_select = false;
    // 1000 ms between cases keeps every tap well past the 300 ms Space guard shown above.
    Utils::advance_test_clock(1000);
    if (c.modifier >= 0) keys_.key_down[c.modifier] = 1;
    tap(c.key);
    // Ctrl is let go again, so the next "alone" case really has no modifier held.
    if (c.modifier >= 0) keys_.key_down[c.modifier] = 0;
    EXPECT_EQ(game_->speed, c.speed);
    EXPECT_EQ(script_->speed(), c.speed);
    EXPECT_EQ(game_->mute, c.mute);
    EXPECT_EQ(game_->sound()->muted(), c.mute);
    EXPECT_EQ(game_->auto_select, c.auto_select);
  }
}

TEST_F(GameInput, OneShortcutAPassAndNoneWithoutAScene) {
  play();
  keys_.key_released[kKeySpace] = 1;
  keys_.key_down[kKeyLeftCtrl] = 1;
  keys_.key_released[kKey3] = 1;
  // Space, a held Ctrl and 3 all arrive in one pass; only the Space is acted on, and the speed
  // stays 1.
  game_->poll_input();
  EXPECT_TRUE(game_->paused) << "Space comes first";
  EXPECT_EQ(game_->speed, 1) << "and takes the pass";

  game_->return_to_main_menu();
  // The clock moves past the guard, so the unchanged pause comes from having no scene and not from
  // the guard.
  Utils::advance_test_clock(1000);
  tap(kKeySpace);
  EXPECT_TRUE(game_->paused) << "no scene: no pause toggle";
}

TEST_F(GameInput, F5SavesOnlyInNormalPlay) {
  play({"--debug", "--verbose", "2"});
  testsupport::LogCapture log;
  // The play mode is switched directly, keeping the scene that play started.
  game_->play_mode = Game::kPlayPlaylist;
  tap(kKeyF5);
  // F5 only posts a command; the save, or its dropping, happens when the queue is drained.
  game_->drain_commands();
  EXPECT_FALSE(log.has(LogLevel::Info, L"Game: Saved to file")) << "the save is dropped in a playlist";

  game_->play_mode = Game::kPlayNormal;
  Utils::advance_test_clock(1000);
  tap(kKeyF5);
  game_->drain_commands();
  EXPECT_TRUE(log.has(LogLevel::Info, L"Game: Saved to file"));
  EXPECT_FALSE(game_->paused) << "the pause around the save is undone";
  EXPECT_TRUE(script_->running());
}

TEST_F(GameInput, APostFromACommandRunsInTheSameDrain) {
  play();
  // Counted while A is the only live script.
  const int before = live_scripts();
  // The skip releases scene A through the queue while the queue is drained.
  game_->post_command(GameCommandKind::SkipScene);
  game_->drain_commands();
  EXPECT_EQ(source_of(game_->current_script), "Script/B.BRS");
  EXPECT_EQ(live_scripts(), before) << "A was deleted in the same drain; B took its place";
}

TEST_F(GameInput, PostsFromOtherThreadsWhileDraining) {
  play();
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // Unknown kinds are ignored when drained.
      for (int i = 0; i < 2000; ++i) game_->post_command(static_cast<GameCommandKind>(1000 + i));
    });
  }
  go = true;
  // 200 drains race with the four posters. After they are joined, one last drain takes what is
  // left. A is still current, which shows that none of the 8000 unknown commands acted.
  for (int i = 0; i < 200; ++i) game_->drain_commands();
  for (std::thread& poster : posters) poster.join();
  game_->drain_commands();
  EXPECT_EQ(source_of(game_->current_script), "Script/A.BRS");
}

TEST_F(GameInput, TheInputThreadPlaysTheStoryToTheMainMenu) {
  // The input thread runs on the real clock, so the test clock is cleared and the scenes last only
  // 150 ms.
  Utils::clear_test_clock();
  write_story(kTwoScenes, {plain_scene("A", 150), plain_scene("B", 150)});
  start();
  // The input thread is running before the game starts, so it polls and posts from the first scene
  // on.
  game_->start_input_thread();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  // The main thread's part: the commands the input thread posts.
  const auto frames_until = [&](auto done) {
    return gametest::wait_for([&] {
      // Each check runs one main-thread frame first, so the commands the input thread posted are
      // carried out. The wait polls every 2 ms for up to 20 s.
      game_->frame();
      return done();
    });
  };
  EXPECT_TRUE(frames_until([&] { return source_of(game_->current_script) == "Script/B.BRS"; }));
  EXPECT_TRUE(frames_until([&] { return game_->current_script.load() == nullptr; }));
  EXPECT_TRUE(game_->end_reached);
  EXPECT_GT(game_->input_passes(), 0u);
  // Setting quit_requested stops the input thread; the wait checks that it has ended.
  game_->quit_requested = true;
  EXPECT_TRUE(gametest::wait_for([&] { return !game_->input_running; }));
}

}  // namespace
