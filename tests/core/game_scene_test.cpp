// The scene flow without a window, on the test clock: starting games, the
// preload window before the end of a scene, the switch at its end, route
// markers and missing files, "END", the start scene, and what a new game
// resets.
#include <gtest/gtest.h>

#include <string>

#include "core/game.h"
#include "core/log.h"
#include "game_fixture.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"
#include "support/log_capture.h"

namespace {

using gametest::HeadlessGame;
using gametest::plain_scene;
using gametest::rec;
using gametest::Scene;
using gametest::source_of;
using gametest::write_story;

// Kind 0 nodes: A, then B, then END, which has no scene file.
constexpr const char* kTwoScenes =
    "node A kind 0 at 0 0\n"
    "node B kind 0 at 0 0\n"
    "node END kind 0 at 0 0\n"
    "jump A -> B\n"
    "jump B -> END\n";

using GameScene = HeadlessGame;

TEST_F(GameScene, TheSecondSceneFollowsTheFirstAndEndReturnsToTheMainMenu) {
  write_story(kTwoScenes, {plain_scene("A", 5000), plain_scene("B", 5000)});
  start();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  EXPECT_EQ(source_of(game_->current_script), "Script/A.BRS");
  // Nothing is preloaded at the start of a 5000 ms scene.
  EXPECT_EQ(game_->next_script.load(), nullptr);
  EXPECT_EQ(game_->routes()->current_name(), "A");

  // Ticks of 10 ms from 0 stop at exactly 1990, so 5000 - 1990 = 3010 ms are left. The next tick
  // reaches 2000 with 3000 left, inside the window.
  run_until(1990);
  EXPECT_EQ(game_->next_script.load(), nullptr) << "3010 ms are left: too early to preload";
  tick(10);
  EXPECT_EQ(source_of(game_->next_script), "Script/B.BRS") << "3000 ms left: the next scene is loaded";
  EXPECT_EQ(source_of(game_->current_script), "Script/A.BRS");

  // run_until stops as soon as B replaces A, at A's Next at 5000.
  run_until(5000);
  EXPECT_EQ(source_of(game_->current_script), "Script/B.BRS") << "the switch happens at A's Next";
  EXPECT_EQ(game_->next_script.load(), nullptr);
  EXPECT_EQ(game_->routes()->current_name(), "B");
  EXPECT_TRUE(game_->current_script.load()->running());

  // At 2000 in B, 3000 ms are left, the same point where B was preloaded. This time the route
  // names END, so end_reached is set and nothing is loaded.
  run_until(2000);
  EXPECT_TRUE(game_->end_reached) << "the route names END after B";
  EXPECT_EQ(game_->next_script.load(), nullptr);
  EXPECT_EQ(source_of(game_->current_script), "Script/B.BRS") << "the last scene plays to its end";

  // This call stops when the current script becomes null at B's end.
  run_until(5000);
  EXPECT_EQ(game_->current_script.load(), nullptr);
  EXPECT_EQ(game_->routes()->current(), -1) << "the route starts over";
}

TEST_F(GameScene, ThePreloadWindowIsThreeSecondsOfPlayingTimeAtEverySpeed) {
  write_story("node A kind 0 at 0 0\nnode B kind 0 at 0 0\njump A -> B\n",
              {plain_scene("A", 30000), plain_scene("B", 1000)});
  start();
  // Each turn starts a new game, which resets the speed to 1, so set_speed must come after
  // start_game.
  for (const int speed : {1, 2, 4, 8}) {
    SCOPED_TRACE(speed);
    ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
    game_->set_speed(speed);
    ASSERT_EQ(game_->current_script.load()->speed(), speed);
    // One tick of 10 ms moves the scene by 10 x speed.
    const int64_t window = speed * Game::kPreloadMs;
    // Ticks move the scene by 10 × speed, so run_until lands exactly on this target. At speed 4
    // that is 30000 - 12000 - 40 = 17960, one tick short of the window. The tick after it lands
    // exactly on the window's edge.
    run_until(30000 - window - 10 * speed);
    EXPECT_EQ(game_->next_script.load(), nullptr);
    tick(10);
    EXPECT_EQ(source_of(game_->next_script), "Script/B.BRS")
        << game_->current_script.load()->current_time();
  }
}

TEST_F(GameScene, APendingChoiceHoldsThePreloadUntilItIsDecided) {
  // The choice is open from 1000 to 9000, and Next is at 10000.
  Scene choice_scene{"A", {rec(ScriptOp::SetSelect, 1000, 9000), rec(ScriptOp::Next, 10000, 10000)}};
  write_story("node A kind 0 at 0 0\nnode B kind 0 at 0 0\njump A -> B\n", {choice_scene, plain_scene("B", 1000)});
  start();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  // At 8900, 1100 ms are left, well inside the window, yet nothing is preloaded while the choice
  // is open.
  run_until(8900);
  EXPECT_NE(game_->current_script.load()->choice_state(), kNoChoice);
  EXPECT_EQ(game_->next_script.load(), nullptr) << "1100 ms left but the choice is open";
  // Past the SetSelect end at 9000, the choice reads as made and the preload follows on the same
  // run.
  run_until(9200);
  EXPECT_EQ(game_->current_script.load()->choice_state(), kChoiceMade);
  EXPECT_EQ(source_of(game_->next_script), "Script/B.BRS");
}

TEST_F(GameScene, RouteMarkersAndMissingScenesArePassedOver) {
  // A jumps to end_a, end_a to C, and C to B. Only A and B get files.
  write_story(
      "node A kind 0 at 0 0\nnode end_a kind 0 at 0 0\nnode C kind 0 at 0 0\nnode B kind 0 at 0 0\n"
      "jump A -> end_a\njump end_a -> C\njump C -> B\n",
      {plain_scene("A", 1000), plain_scene("B", 1000)});
  // Debug and verbose level 2, so the missing-file error reaches the capture made below.
  start({"--debug", "--verbose", "2"});
  testsupport::LogCapture log;
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  // A is only 1000 ms long, so the first update is already inside the preload window.
  tick(10);
  EXPECT_EQ(source_of(game_->next_script), "Script/B.BRS") << "end_a is a marker and C has no file";
  EXPECT_TRUE(log.has_error(L"C.BRS")) << "the missing file is named";
  run_until(1000);
  EXPECT_EQ(game_->routes()->current_name(), "B");
}

TEST_F(GameScene, ARouteWithoutANextSceneIsReportedOncePerScene) {
  // A single node with no jumps, so there is never a next scene.
  write_story("node A kind 0 at 0 0\n", {plain_scene("A", 1000)});
  start({"--debug", "--verbose", "2"});
  testsupport::LogCapture log;
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  // Only the first pass that fails to find a next scene answers false; the 50 passes after it
  // answer true and log nothing more.
  EXPECT_FALSE(tick(10)) << "the pass that finds no next scene answers false";
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(tick(10));
  size_t reports = 0;
  for (const std::wstring& line : log.texts()) {
    reports += line.find(L"Game: Unable to find next scene (current: A)") != std::wstring::npos ? 1 : 0;
  }
  EXPECT_EQ(reports, 1u);
}

TEST_F(GameScene, AnUnknownStartSceneFailsAndStaysSet) {
  write_story(kTwoScenes, {plain_scene("A", 5000), plain_scene("B", 5000)});
  // NOPE names no route node.
  start({"--scene", "NOPE", "--debug", "--verbose", "2"});
  testsupport::LogCapture log;
  EXPECT_FALSE(game_->start_game(Game::kPlayNormal, 0));
  EXPECT_TRUE(log.has_error(L"Game: Unable to find scene by file (NOPE)"));
  // The start scene is kept after the failure, so a later start_game would try it again.
  EXPECT_EQ(game_->start_scene, "NOPE");
  EXPECT_EQ(game_->current_script.load(), nullptr);
}

TEST_F(GameScene, TheStartSceneIsUsedOnce) {
  write_story(kTwoScenes, {plain_scene("A", 5000), plain_scene("B", 5000)});
  start({"--scene", "B"});
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  EXPECT_EQ(source_of(game_->current_script), "Script/B.BRS");
  // A successful start clears the start scene, which is why the second game below starts at A.
  EXPECT_EQ(game_->start_scene, "");
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  EXPECT_EQ(source_of(game_->current_script), "Script/A.BRS") << "the next new game starts at the top";
}

TEST_F(GameScene, ANewGameResetsTheCountersAndFlagsAndKeepsTheOtherVariables) {
  write_story(kTwoScenes, {plain_scene("A", 5000), plain_scene("B", 5000)});
  start();
  Variables& vars = *game_->variables();
  // "000" and "009" are reset by a new game, while "LOVE" keeps its value and flag 7 is cleared.
  vars.set_var("000", 5);
  vars.set_var("009", 7);
  vars.set_var("LOVE", 3);
  vars.set_flag(7, 1);
  // These are set before start_game so that the checks below show the new game resets them.
  game_->speed = 4;
  game_->paused = true;
  game_->auto_select = true;
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  EXPECT_EQ(vars.get_var("000"), 0);
  EXPECT_EQ(vars.get_var("009"), 0);
  EXPECT_EQ(vars.get_var("LOVE"), 3);
  EXPECT_EQ(vars.get_flag(7), 0);
  EXPECT_EQ(game_->speed, 1);
  EXPECT_FALSE(game_->paused);
  EXPECT_FALSE(game_->auto_select);
}

TEST_F(GameScene, ANewGameDuringAGameEndsTheOldOne) {
  write_story(kTwoScenes, {plain_scene("A", 5000), plain_scene("B", 5000)});
  start();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  // run_until stops at the switch, so B is current when the second game starts.
  run_until(5000);
  ASSERT_EQ(source_of(game_->current_script), "Script/B.BRS");
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  EXPECT_EQ(source_of(game_->current_script), "Script/A.BRS");
  EXPECT_EQ(game_->next_script.load(), nullptr);
}

TEST_F(GameScene, SkippingASceneMovesToTheNextOneAtOnce) {
  // Kind 2 nodes are never decision points: the skip goes on to B.
  write_story("node A kind 2 at 0 0\nnode B kind 2 at 0 0\njump A -> B\n",
              {plain_scene("A", 60000), plain_scene("B", 60000)});
  start();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  // The request is posted as a command and carried out by the drain.
  game_->request_skip_scene();
  game_->drain_commands();
  EXPECT_EQ(source_of(game_->current_script), "Script/B.BRS");
  EXPECT_EQ(game_->routes()->current_name(), "B");
}

TEST_F(GameScene, SkippingAtADecisionPointMovesToTheChoice) {
  // The choice opens at 40000 in a 60000 ms scene.
  Scene choice_scene{"A", {rec(ScriptOp::SetSelect, 40000, 50000), rec(ScriptOp::Next, 60000, 60000)}};
  write_story("node A kind 0 at 0 0\nnode B kind 0 at 0 0\njump A -> B\n", {choice_scene, plain_scene("B", 1000)});
  start();
  ASSERT_TRUE(game_->start_game(Game::kPlayNormal, 0));
  game_->request_skip_scene();
  game_->drain_commands();
  EXPECT_EQ(source_of(game_->current_script), "Script/A.BRS");
  // The skip stays in A and moves its clock to the choice, at 39999 or later, instead of going on
  // to B.
  EXPECT_GE(game_->current_script.load()->current_time(), 39999);
}

TEST_F(GameScene, QuittingWritesTheSettingsAndTheGlobalFlags) {
  write_story(kTwoScenes, {plain_scene("A", 5000), plain_scene("B", 5000)});
  start();
  game_->variables()->set_var("LOVE", 3);
  game_->quit();
  EXPECT_TRUE(game_->quit_requested);
  // quit writes both files into the working directory that the fixture made.
  EXPECT_TRUE(testsupport::file_exists("GAME.INI"));
  EXPECT_NE(testsupport::read_file("GAME.INI").find("name=Lunhaven\n"), std::string::npos);
  EXPECT_EQ(testsupport::read_file("GlobalFlags.dat").size(), 24u) << "one variable of 24 bytes";
}

}  // namespace
