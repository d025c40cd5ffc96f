// The scene timeline: the clock and its speed, the stop and start passes,
// pausing, choices decided by the player or for them, seeking and skipping.
// Everything runs on the test clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "core/game.h"
#include "core/log.h"
#include "core/utils.h"
#include "media/sound_stream.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"
#include "script/script_action.h"
#include "script_fixture.h"

namespace scripttest {
namespace {

// Fixture for the timeline tests; every scene here runs on the test clock, so stepping by a number
// of milliseconds is exact.
class ScriptTimeline : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    // Registers the text ids that records refer to; the choice scene's defaults 1 and 2 and the
    // ids 10 and 11 used for PrintText below all come from this list.
    texts("1:Left\n2:Right\n3:NULL\n1000012:Both\n10:Hello\n11:Anna\n");
    // Node kind 0 is the baseline; the choice-path table switches it per case, so each test that
    // needs another kind sets it itself.
    current_node_kind(0);
  }

  // The scene of the choice tests: a SetSELECT from 1000 to 2000, the end at
  // 3000.
  Script* choice_scene(uint32_t first = 1, uint32_t second = 2) {
    ScriptRecord choice = rec(ScriptOp::SetSelect, 1000, 2000);
    // c and d carry the two options' text ids; callers can pass others through first and second.
    choice.c = first;
    choice.d = second;
    return make({choice, rec(ScriptOp::Next, 3000, 3000)});
  }

  // What a choice button does: the answer, and the choice decided.
  void answer(Script* script, int16_t feeling) {
    variables_->set_feeling(feeling);
    // The feeling is set before the state changes because the timeline reacts to kChoiceMade on
    // its next step and keeps whatever feeling is then stored, as the early-answer test checks
    // afterwards.
    script->actions()[0]->set_choice_state(kChoiceMade);
  }
};

TEST_F(ScriptTimeline, TheClockRunsAtTheSceneSpeed) {
  Script* script = make({rec(ScriptOp::Next, 100000, 100000)});
  script->start(WaitForMedia::No);
  script->set_speed(2);
  // Fifty steps of 10 ms at speed 2 add 50 × 10 × 2 = 1000 ms of scene time, leaving 100000 − 1000
  // = 99000 ms before the Next record.
  for (int i = 0; i < 50; ++i) step(script, 10);
  EXPECT_EQ(script->current_time(), 1000);
  EXPECT_EQ(script->remaining(), 99000);
  script->set_speed(8);
  // At speed 8 one step of 100 ms adds 800, so the clock goes from 1000 to 1800.
  step(script, 100);
  EXPECT_EQ(script->current_time(), 1800);
}

TEST_F(ScriptTimeline, PausedTimeDoesNotCount) {
  Script* script = make({rec(ScriptOp::Next, 100000, 100000)});
  script->start(WaitForMedia::No);
  // 700 ms pass before the pause; the 5000 ms step while paused must add nothing, and a repeated
  // pause(true) must not stack.
  step(script, 700);
  script->pause(true);
  EXPECT_FALSE(script->running());
  step(script, 5000);
  script->pause(true);  // nothing while paused
  script->pause(false);
  EXPECT_TRUE(script->running());
  EXPECT_EQ(script->current_time(), 700);
  // After resuming, time counts from 700 again, so one 10 ms step gives 710.
  step(script, 10);
  EXPECT_EQ(script->current_time(), 710);
}

TEST_F(ScriptTimeline, AnActionWhoseSpanPassesBetweenStepsIsReleasedUnstarted) {
  mount({{"SE/TONE.OGG", media_bytes("TONE300_SHORT.OGG")}});
  Script* script = make({rec(ScriptOp::CreateBG, 100, 150, 1), rec(ScriptOp::PlaySe, 100, 150, id("SE/TONE.OGG"))});
  script->start(WaitForMedia::No);
  // Waits until the sound is loaded so the stop pass has a real sound to release, not one still
  // loading.
  ASSERT_TRUE(wait_for([&] { return script->actions()[1]->ready(); }));
  // One 200 ms step jumps from 0 past both spans (100 to 150), so neither action is ever started;
  // both stay kActionNew and are only cleaned up.
  step(script, 200);
  for (const ScriptAction* action : script->actions()) EXPECT_EQ(action->state(), kActionNew);
  EXPECT_FALSE(script->actions()[1]->has_sound()) << "released in the stop pass";
  EXPECT_TRUE(script->render_items().empty());
}

TEST_F(ScriptTimeline, NextEndsTheSceneUnlessAChoiceIsPending) {
  Script* plain = make({rec(ScriptOp::Next, 500, 500)});
  plain->start(WaitForMedia::No);
  // 490 ms is 10 short of the Next at 500; the following 10 ms step reaches it and ends the scene.
  step(plain, 490);
  EXPECT_FALSE(plain->finished());
  step(plain, 10);
  EXPECT_TRUE(plain->finished());

  // With full_select the choice below (100 to 800) holds the scene at 800 even though the Next at
  // 500 has already passed.
  game_->full_select = true;
  ScriptRecord choice = rec(ScriptOp::SetSelect, 100, 800);
  choice.c = 1;
  choice.d = 2;
  // The Next comes first in the list, so the choice is actions()[1], not [0] as in choice_scene.
  Script* held = make({rec(ScriptOp::Next, 500, 500), choice});
  held->start(WaitForMedia::No);
  run_until(held, 800);
  EXPECT_TRUE(held->finished());
  EXPECT_FALSE(held->running()) << "full select holds the scene at the choice's end";
  EXPECT_EQ(held->choice_state(), kChoicePending);
  variables_->set_feeling(1);
  held->actions()[1]->set_choice_state(kChoiceMade);
  // Two steps are taken before the checks, giving the timeline room to pick up the answer and
  // start running again.
  step(held, 10);
  step(held, 10);
  EXPECT_EQ(held->choice_state(), kChoiceMade);
  EXPECT_TRUE(held->running());
}

TEST_F(ScriptTimeline, AChoiceAnsweredEarlyJumpsToItsEnd) {
  Script* script = choice_scene();
  script->start(WaitForMedia::No);
  // 1500 is inside the choice's span (1000 to 2000), so the choice is current and shown.
  run_until(script, 1500);
  EXPECT_EQ(script->current_choice(), script->actions()[0]);
  EXPECT_EQ(script->actions()[0]->choice_state(), kChoiceShown);
  answer(script, 1);
  // An answer before the span ends makes the next step jump the clock straight to the span's end
  // at 2000 instead of adding 10 ms.
  step(script, 10);
  EXPECT_EQ(script->current_time(), 2000);
  EXPECT_EQ(script->choice_state(), kChoiceMade);
  EXPECT_EQ(script->current_choice(), nullptr);
  // The choice action is stopped only on the step after the jump, in the following stop pass.
  step(script, 10);
  EXPECT_EQ(script->actions()[0]->state(), kActionStopped);
  EXPECT_EQ(static_cast<int16_t>(variables_->get_feeling()), 1);
  run_until(script, 3000);
  EXPECT_TRUE(script->finished());
}

// A choice answered early, or reaching its end without an answer, under
// every setting that decides what happens then.
TEST_F(ScriptTimeline, EveryChoicePathEndsInAnAnswer) {
  // One row per setting combination; the bool and int fields are copied into the game and the log
  // before each row runs.
  const struct {
    const char* name;
    bool full_select;
    bool auto_select;
    int kind;
    int play_mode;
    bool debug;
    // The exact set of feelings seen is compared only for rows that aren't held; held rows are
    // answered with 0 by the test itself.
    std::set<int> feelings;  // every value seen over many random seeds
    bool held;               // the scene stands still at the choice's end
    // Defaults to false, so rows that omit it let the choice reach its end unanswered.
    bool answered = false;   // the player answers 1 at 1500
  } cases[] = {
      {"answered early", false, false, 0, 0, false, {1}, false, true},
      {"answered early, full select and automatic choices", true, true, 1, 0, false, {1}, false, true},
      {"default on kind 0", false, false, 0, 0, false, {2}, false},
      {"default on kind 1", false, false, 1, 0, false, {-1}, false},
      {"default on kind 2", false, false, 2, 0, false, {2}, false},
      {"full select", true, false, 0, 0, false, {-2}, true},
      {"auto on kind 0", false, true, 0, 0, false, {0, 2}, false},
      {"auto on kind 1", true, true, 1, 0, false, {-1, 0, 1}, false},
      {"auto on kind 2", false, true, 2, 0, false, {-1, 0, 1}, false},
      {"playlist", false, false, 0, 1, false, {-2}, false},
      {"playlist with debug", true, false, 0, 1, true, {-2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game_->full_select = c.full_select;
    game_->auto_select = c.auto_select;
    game_->play_mode = c.play_mode;
    debug_enabled = c.debug;
    current_node_kind(c.kind);
    std::set<int> seen;
    // Twenty-four seeds give the random automatic choice room to show every outcome the row lists;
    // std::srand is called before start so any random pick made for the scene follows that seed.
    for (unsigned seed = 0; seed < 24; ++seed) {
      Script* script = choice_scene();
      std::srand(seed);
      script->start(WaitForMedia::No);
      if (c.answered) {
        run_until(script, 1500);
        answer(script, 1);
        step(script, 10);
        EXPECT_EQ(script->current_time(), 2000) << "the scene goes on after the choice's span";
      }
      // 2500 is past the choice's end at 2000, so by now the choice has been either answered,
      // decided by a setting, or is holding the scene.
      run_until(script, 2500);
      seen.insert(static_cast<int16_t>(variables_->get_feeling()));
      EXPECT_EQ(!script->running(), c.held);
      if (c.held) {
        // A held scene stays at the choice's end, 2000, even though run_until asked for 2500.
        EXPECT_EQ(script->current_time(), 2000);
        EXPECT_EQ(script->choice_state(), kChoicePending);
        answer(script, 0);
        step(script, 10);
        EXPECT_TRUE(script->running()) << "an answer lets the scene go on";
        EXPECT_EQ(script->current_time(), 2000);
      }
      run_until(script, 3000);
      EXPECT_EQ(script->choice_state(), kChoiceMade);
      EXPECT_EQ(script->actions()[0]->state(), kActionStopped);
      EXPECT_TRUE(script->finished());
      // Each seed builds a fresh scene, so destroying it keeps the scripts from piling up over 24
      // × 11 runs.
      destroy(script);
    }
    if (!c.held) {
      EXPECT_EQ(seen, c.feelings);
    }
  }
  // debug_enabled is global, so it is reset here to keep the last row's true from reaching later
  // tests.
  debug_enabled = false;
}

TEST_F(ScriptTimeline, APlaylistDecidesTheChoiceWhenItShows) {
  game_->play_mode = RoutesTree::kPlayPlaylist;
  Script* script = choice_scene();
  script->start(WaitForMedia::No);
  // In playlist mode the choice is decided as soon as it shows at 1000, and the clock jumps to its
  // end at 2000 in the same run.
  run_until(script, 1000);
  EXPECT_EQ(script->current_time(), 2000) << "the choice's span is skipped";
  EXPECT_EQ(script->choice_state(), kChoiceMade);
}

TEST_F(ScriptTimeline, ChoiceTimeAndSkipToSelect) {
  Script* script = choice_scene();
  // choice_time reports the start of the pending choice, 1000, even before the scene starts.
  EXPECT_EQ(script->choice_time(), 1000);
  script->start(WaitForMedia::No);
  step(script, 100);
  // From 100 the skip seeks to the choice's start at 1000 and starts it there, returning true
  // because a choice was found.
  EXPECT_TRUE(script->skip_to_select());
  EXPECT_EQ(script->current_time(), 1000);
  EXPECT_EQ(script->current_choice(), script->actions()[0]);
  EXPECT_EQ(script->actions()[0]->state(), kActionStarted) << "the seek shows the choice";
  EXPECT_EQ(script->actions()[0]->choice_state(), kChoiceShown);
  answer(script, 0);
  // Once answered, no choice is pending, so choice_time drops to 0.
  EXPECT_EQ(script->choice_time(), 0) << "no pending choice once answered";

  game_->auto_select = true;
  Script* automatic = choice_scene();
  automatic->start(WaitForMedia::No);
  // With auto_select the skip passes through the choice, picks an answer at random, and lands at
  // its end, 2000.
  EXPECT_TRUE(automatic->skip_to_select());
  EXPECT_EQ(automatic->choice_state(), kChoiceMade) << "chosen at random on the way";
  EXPECT_EQ(automatic->current_time(), 2000);
}

TEST_F(ScriptTimeline, SkipToSelectWithoutAChoiceStartsTheTextsAhead) {
  ScriptRecord early = rec(ScriptOp::PrintText, 50, 100);
  early.a = 10;
  early.b = 11;
  ScriptRecord late = rec(ScriptOp::PrintText, 2000, 2500);
  late.a = 10;
  late.b = 11;
  Script* script = make({early, late, rec(ScriptOp::Next, 3000, 3000)});
  script->start(WaitForMedia::No);
  step(script, 10);
  // With no choice to skip to it returns false and leaves the clock at 10, but still starts every
  // text ahead, including the one at 2000.
  EXPECT_FALSE(script->skip_to_select());
  EXPECT_EQ(script->actions()[0]->state(), kActionStarted);
  EXPECT_EQ(script->actions()[1]->state(), kActionStarted);
  EXPECT_EQ(script->current_time(), 10);
}

TEST_F(ScriptTimeline, StartWaitsForTheFirstBackground) {
  mount({{"BG/BIG.JPG", jpeg(1280, 720, 0x203040)}});
  Script* script = make({rec(ScriptOp::CreateBG, 0, 5000, id("BG/BIG.JPG"))});
  // WaitForMedia::Yes makes start return only once the first background is ready, while the clock
  // is still at 0.
  script->start(WaitForMedia::Yes);
  EXPECT_TRUE(script->actions()[0]->ready());
  EXPECT_EQ(script->current_time(), 0);
  EXPECT_TRUE(script->running());
}

TEST_F(ScriptTimeline, SeekReleasesWhatItPassesAndStartsWhatItLandsIn) {
  mount({{"BGM/LOOP.OGG", media_bytes("TONE440_MONO.OGG")}, {"BG/A.JPG", jpeg(8, 8, 0xFF00FF)}});
  Script* script = make({rec(ScriptOp::CreateBG, 0, 1000, id("BG/A.JPG")),
                         rec(ScriptOp::CreateBG, 500, 5000, id("BG/A.JPG")),
                         rec(ScriptOp::PlayBgm, 1000, 5000, id("BGM/LOOP.OGG")),
                         rec(ScriptOp::Next, 6000, 6000)});
  // Preloading first lets the seek start the sound and picture it lands in without waiting on a
  // step.
  script->start_preload();
  // At 1500 the first background (0 to 1000) has been passed and is stopped, while the second
  // background (500 to 5000) and the BGM (1000 to 5000) cover the target and are started.
  script->seek(1500);
  const auto& a = script->actions();
  EXPECT_EQ(a[0]->state(), kActionStopped);
  EXPECT_EQ(a[1]->state(), kActionStarted);
  EXPECT_EQ(a[2]->state(), kActionStarted);
  ASSERT_TRUE(a[2]->has_sound());
  EXPECT_TRUE(a[2]->sound()->is_playing());
  ASSERT_EQ(script->render_items().size(), 1u);
  // Only the started background is drawn; the stopped one is no longer in the render list.
  EXPECT_EQ(script->render_items()[0], &a[1]->item());
  EXPECT_TRUE(script->running());
  EXPECT_FALSE(script->finished());
  // 7000 is past the Next at 6000, so a seek alone ends the scene.
  script->seek(7000);
  EXPECT_TRUE(script->finished());
}

TEST_F(ScriptTimeline, ASeekPastADecidedChoiceLetsTheSceneEnd) {
  // A saved game restored after its choice: FEELING comes from the save.
  Script* script = choice_scene();
  // The feeling is set before start to stand in for the value restored from a save.
  variables_->set_feeling(1);
  script->start(WaitForMedia::No);
  // Seeking past the choice's end at 2000 counts the choice as made without showing it.
  script->seek(2500);
  EXPECT_EQ(script->choice_state(), kChoiceMade);
  EXPECT_EQ(script->current_choice(), nullptr);

  Script* before = choice_scene();
  before->start(WaitForMedia::No);
  // 999 is 1 ms before the choice starts, so the choice is already current but still pending.
  before->seek(999);  // a save made while the choice was on screen
  EXPECT_EQ(before->choice_state(), kChoicePending);
  EXPECT_EQ(before->current_choice(), before->actions()[0]);
  // One 10 ms step reaches 1009, inside the span, and the choice is shown.
  step(before, 10);
  EXPECT_EQ(before->actions()[0]->choice_state(), kChoiceShown);
}

TEST_F(ScriptTimeline, SetChoicesShownReachesTheRunningChoice) {
  Script* script = choice_scene();
  script->start(WaitForMedia::No);
  run_until(script, 1000);
  // Hiding the choices also disables them, so a hidden choice can't be answered.
  script->set_choices_shown(false);
  EXPECT_FALSE(script->choices_visible());
  EXPECT_FALSE(script->choices_enabled());
  script->set_choices_shown(true);
  EXPECT_TRUE(script->choices_visible());
}

TEST_F(ScriptTimeline, AnEmptyRenderListIsToldApartFromMediaNotReadyYet) {
  mount({{"SE/TONE.OGG", media_bytes("TONE300_SHORT.OGG")}});
  Script* sounds = make({rec(ScriptOp::PlaySe, 0, 500, id("SE/TONE.OGG")), rec(ScriptOp::Next, 500, 500)});
  sounds->start(WaitForMedia::No);
  step(sounds, 10);
  // A scene with only sounds has nothing to draw, so prepare_frame returns false and
  // has_pending_visuals must also be false; together they tell an empty list apart from pictures
  // not ready yet.
  EXPECT_FALSE(sounds->prepare_frame());
  EXPECT_FALSE(sounds->has_pending_visuals()) << "nothing to draw for the whole scene";

  Script* pictures = make({rec(ScriptOp::CreateBG, 0, 500, 1), rec(ScriptOp::CreateBG, 200, 500, 1)});
  pictures->start(WaitForMedia::No);
  // Before the first step the picture at 0 hasn't started, so visuals are pending.
  EXPECT_TRUE(pictures->has_pending_visuals()) << "the first picture starts with the first step";
  step(pictures, 10);
  EXPECT_FALSE(pictures->has_pending_visuals());
  // Moving the test clock without a step leaves the scene clock at 10, so the picture at 200 isn't
  // due yet.
  Utils::advance_test_clock(200);
  EXPECT_FALSE(pictures->has_pending_visuals()) << "the scene clock has not moved yet";
}

}  // namespace
}  // namespace scripttest
