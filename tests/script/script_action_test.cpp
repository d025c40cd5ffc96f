// ScriptAction: what the operations do in their phases, driven through a
// script and the test clock; media come from the packed main archive.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "core/game.h"
#include "core/log.h"
#include "media/sound_stream.h"
#include "render/opengl.h"
#include "routes/variables.h"
#include "script/script.h"
#include "script/script_action.h"
#include "script_fixture.h"
#include "support/log_capture.h"

namespace scripttest {
namespace {

using ScriptActionTest = ScriptFixture;

TEST_F(ScriptActionTest, FadesRunBetweenTheirStartAndEnd) {
  const struct {
    ScriptOp op;
    uint8_t direction;
    int colour;
    float at_1500;
  } cases[] = {{ScriptOp::BlackFade, 0, 0, 0.5f},
               {ScriptOp::WhiteFade, 0, 1, 0.5f},
               {ScriptOp::BlackFade, 1, 0, 0.5f}};
  for (const auto& c : cases) {
    // Each fade runs from 1000 to 2000 ms; the Next at 3000 keeps the scene going past the fade's
    // end.
    ScriptRecord fade = rec(c.op, 1000, 2000);
    fade.direction = c.direction;
    Script* script = make({fade, rec(ScriptOp::Next, 3000, 3000)});
    script->start(WaitForMedia::No);
    run_until(script, 1000);
    // Colour 0 is the black fade and 1 the white one, as the cases pair them.
    EXPECT_EQ(renderer_->fade_color, c.colour);
    // Direction 0 fades alpha from 1 down to 0, and a nonzero direction fades it from 0 up to 1.
    EXPECT_FLOAT_EQ(renderer_->fade_alpha, c.direction != 0 ? 0.0f : 1.0f);
    run_until(script, 1500);
    // 1500 is halfway through the 1000-ms span, so alpha is 0.5 in either direction.
    EXPECT_NEAR(renderer_->fade_alpha, c.at_1500, 0.011f);
    run_until(script, 1990);
    EXPECT_NEAR(renderer_->fade_alpha, c.direction != 0 ? 1.0f : 0.0f, 0.011f);
    // 1990 + 10 reaches the 2000-ms end, and fade_color -1 means no fade is drawn.
    step(script, 10);
    EXPECT_EQ(renderer_->fade_color, -1) << "the fade ends with its action";
    EXPECT_EQ(script->actions()[0]->state(), kActionStopped);
  }
}

TEST_F(ScriptActionTest, SoundsPlayOnTheirChannelsAtTheSceneSpeed) {
  mount({{"SE/TONE.OGG", media_bytes("TONE300_SHORT.OGG")}});
  const uint32_t tone = id("SE/TONE.OGG");
  const struct {
    ScriptOp op;
    int32_t channel;
  } cases[] = {{ScriptOp::PlaySe, 0}, {ScriptOp::PlayES, 0}, {ScriptOp::PlayBgm, 1},
               {ScriptOp::EndBGM, 1}, {ScriptOp::PlayVoice, 2}};
  for (const auto& c : cases) {
    Script* script = make({rec(c.op, 0, 200, tone), rec(ScriptOp::Next, 5000, 5000)});
    // The scene speed becomes the sound's pitch, here 2, and it is changed to 4 while the sound
    // plays.
    script->set_speed(2);
    script->start(WaitForMedia::No);
    step(script, 10);
    ScriptAction* action = script->actions()[0];
    ASSERT_TRUE(action->has_sound());
    EXPECT_EQ(action->sound()->channel(), c.channel);
    EXPECT_TRUE(action->sound()->is_playing());
    EXPECT_EQ(action->sound()->pitch(), 2);
    // Only PlayVoice records the script's last voice.
    EXPECT_EQ(script->last_voice() != nullptr, c.op == ScriptOp::PlayVoice);
    script->pause(true);
    EXPECT_FALSE(action->sound()->is_playing());
    script->pause(false);
    EXPECT_TRUE(action->sound()->is_playing());
    script->set_speed(4);
    EXPECT_EQ(action->sound()->pitch(), 4);
    // 10 + 200 ms passes the 200-ms end of every action.
    step(script, 200);
    if (c.op == ScriptOp::PlayVoice) {
      // A voice that still speaks at its end plays on.
      ASSERT_TRUE(action->has_sound());
      EXPECT_TRUE(action->sound()->is_playing());
    } else {
      EXPECT_FALSE(action->has_sound());
    }
    EXPECT_EQ(action->state(), kActionStopped);
  }
}

TEST_F(ScriptActionTest, AnActionThatStartsBeforeItsPreloadEndsWaitsForIt) {
  mount({{"BG/BIG.JPG", jpeg(1280, 720, 0x336699)}});
  // A 1280×720 JPEG with WaitForMedia::No: the first step waits for the load instead of starting
  // the action without its picture.
  Script* script = make({rec(ScriptOp::CreateBG, 0, 5000, id("BG/BIG.JPG"))});
  script->start(WaitForMedia::No);
  step(script, 10);
  ScriptAction* action = script->actions()[0];
  EXPECT_TRUE(action->ready());
  EXPECT_EQ(action->state(), kActionStarted);
  EXPECT_TRUE(action->item().visible);
  EXPECT_EQ(action->item().picture.width, 1280);
  EXPECT_EQ(script->render_items().size(), 1u);
}

TEST_F(ScriptActionTest, AlternativeFilesReplaceEventAndMovieNames) {
  const std::string event = "EVENT/01/E0101_BATH_A_PART_B.JPG";
  std::string event_z = event;
  // The probe name replaces the characters at offsets 5, 8, 14 and 24 with 'Z'.
  for (size_t at : {5, 8, 14, 24}) event_z[at] = 'Z';
  const std::string movie = "MOVIE/01/M0101_SUNSET_LONG_VIEW.MP4";
  const std::string lonely = "EVENT/02/E0201_ALONE_NO_ALT.JPG";
  const std::string shorter = "EVENT/03/E0301.JPG";
  std::string movie_z = movie;
  for (size_t at : {5, 8, 14, 24}) movie_z[at] = 'Z';
  mount({{event, "e"}, {event_z, "ez"}, {movie, "m"}, {movie_z, "mz"}, {lonely, "l"},
         {shorter, "s"}, {"BG/ROOM.JPG", "b"}});

  Script* off = make({rec(ScriptOp::CreateBG, 0, 10)});
  // While flag 350 is clear, alternative_id returns the id unchanged.
  EXPECT_EQ(off->actions()[0]->alternative_id(id(event)), id(event)) << "flag 350 clear";

  variables_->set_flag(350, 1);
  testsupport::LogCapture log;
  Script* on = make({rec(ScriptOp::CreateBG, 0, 10)});
  const ScriptAction& action = *on->actions()[0];
  EXPECT_EQ(action.alternative_id(id(event)), id(event_z));
  // Each lookup logs the original name, the probe name and the probe's id.
  EXPECT_TRUE(log.has(LogLevel::Info, L"Check alternative file: " + std::wstring(event.begin(), event.end())));
  EXPECT_TRUE(log.has(LogLevel::Info, L"\tProbe name: " + std::wstring(event_z.begin(), event_z.end())));
  EXPECT_TRUE(log.has(LogLevel::Info, L"\tID=" + std::to_wstring(id(event_z))));
  EXPECT_EQ(action.alternative_id(id(movie)), id(movie_z));
  // No Z-variant of these names is mounted, so their ids come back unchanged.
  EXPECT_EQ(action.alternative_id(id(lonely)), id(lonely));
  EXPECT_EQ(action.alternative_id(id(shorter)), id(shorter));
  EXPECT_EQ(action.alternative_id(id("BG/ROOM.JPG")), id("BG/ROOM.JPG"));
}

TEST_F(ScriptActionTest, LipSyncPlacesTheMouthFromItsHeader) {
  // Arguments 100, 50, 60 and 30 place the mouth rectangle: x = 100/800 = 0.125, w = 60/800 =
  // 0.075, h = 30/450, and y measured up from the bottom gives 1 − 50/450.
  mount({{"FACE/MOUTH.DAT", mouth_resource(100, 50, 60, 30, jpeg(24, 8, 0xFFFFFF))}});
  ScriptRecord mouth = rec(ScriptOp::LipSync, 0, 1000);
  mouth.b = id("FACE/MOUTH.DAT");
  Script* script = make({mouth});
  script->start(WaitForMedia::No);
  step(script, 10);
  const RenderItem& item = script->actions()[0]->item();
  EXPECT_FLOAT_EQ(item.x, 0.125f);
  EXPECT_FLOAT_EQ(item.y, 1.0f - 50.0f / 450.0f);
  EXPECT_FLOAT_EQ(item.w, 0.075f);
  EXPECT_FLOAT_EQ(item.h, 30.0f / 450.0f);
  // The texture holds three mouth frames side by side, so one frame spans a third of it.
  EXPECT_FLOAT_EQ(item.atlas.w, 1.0f / 3.0f);
  EXPECT_EQ(item.picture.width, 24);
  EXPECT_TRUE(item.visible);
}

TEST_F(ScriptActionTest, ScrollTextureRisesThroughTheView) {
  mount({{"BG/ROLL.JPG", jpeg(8, 900, 0x808080)}});
  Script* script = make({rec(ScriptOp::ScrollTexture, 1000, 3000, id("BG/ROLL.JPG"))});
  script->start(WaitForMedia::No);
  run_until(script, 1000);
  ScriptAction* roll = script->actions()[0];
  // A 900-pixel picture over a 450-high view travels its own height plus one view: 900/450 + 1 =
  // 3.
  EXPECT_FLOAT_EQ(roll->scroll_scale(), 900.0f / 450.0f + 1.0f);
  run_until(script, 2500);
  // (2500 − 1000) / (3000 − 1000) = 0.75 of the way through.
  EXPECT_NEAR(roll->scroll_progress(), 0.75f, 0.006f);
}

TEST_F(ScriptActionTest, MovieFilesPlayAndEndRollLoops) {
  mount({{"MOVIE/CLIP.MP4", media_bytes("COLOURS.MP4")}});
  const uint32_t clip = id("MOVIE/CLIP.MP4");
  // PlayMovie and EndRoll open the same clip, each with its own video.
  Script* script = make({rec(ScriptOp::PlayMovie, 0, 300, clip), rec(ScriptOp::EndRoll, 0, 300, clip)});
  script->start(WaitForMedia::No);
  step(script, 10);
  for (ScriptAction* action : script->actions()) {
    EXPECT_TRUE(action->has_video());
    EXPECT_TRUE(action->item().visible);
  }
  EXPECT_EQ(script->render_items().size(), 2u);
  step(script, 300);
  for (ScriptAction* action : script->actions()) {
    EXPECT_FALSE(action->has_video()) << "the movie goes with its action";
    EXPECT_EQ(action->state(), kActionStopped);
  }
  EXPECT_TRUE(script->render_items().empty());
}

TEST_F(ScriptActionTest, MoveSomIsLoggedAndCountsAsStarted) {
  testsupport::LogCapture log;
  Script* script = make({rec(ScriptOp::MoveSom, 0, 100), rec(ScriptOp::AchivementCheck, 0, 100),
                         rec(ScriptOp::SkipFrame, 0, 500)});
  script->start(WaitForMedia::No);
  step(script, 10);
  // Only MoveSom's kind of operation is expected to produce the unhandled-operation error.
  EXPECT_TRUE(log.has_error(L"ScriptAction: Unhandled operation!"));
  EXPECT_EQ(script->actions()[0]->state(), kActionStarted);
  EXPECT_EQ(script->actions()[1]->state(), kActionStarted);
  EXPECT_EQ(script->actions()[2]->state(), kActionNew) << "SkipFRAME ends where it starts";
}

// Damaged records: each is logged, the action does nothing, and the scene
// still plays to its end.
TEST_F(ScriptActionTest, DamagedRecordsAreLoggedAndTheScenePlaysOn) {
  // A zero-width rectangle, a negative height, and a 3-byte file that cannot hold the header.
  mount({{"FACE/FLAT.DAT", mouth_resource(10, 10, 0, 30, jpeg(6, 2, 0))},
         {"FACE/NEG.DAT", mouth_resource(10, 10, 30, -4, jpeg(6, 2, 0))},
         {"FACE/SHORT.DAT", "abc"}});
  ScriptRecord unknown = rec(ScriptOp::Next, 0, 100);
  // 77 is not a defined operation.
  unknown.operation = 77;
  ScriptRecord flat = rec(ScriptOp::LipSync, 0, 100);
  flat.b = id("FACE/FLAT.DAT");
  ScriptRecord negative = rec(ScriptOp::LipSync, 0, 100);
  negative.b = id("FACE/NEG.DAT");
  ScriptRecord cut = rec(ScriptOp::LipSync, 0, 100);
  cut.b = id("FACE/SHORT.DAT");
  ScriptRecord text = rec(ScriptOp::PrintText, 0, 100);
  // Neither text id exists in the fixture's text table.
  text.a = 424242;
  text.b = 434343;
  const struct {
    ScriptRecord record;
    const wchar_t* logged;
  } cases[] = {
      {unknown, L"Unknown operation 77 at byte 0 of Script/TEST.BRS"},
      {rec(ScriptOp::CreateBG, 500, 100, 1), L"ends (100) before it starts (500)"},
      {rec(ScriptOp::CreateBG, 0, 100, 987654), L"uses resource #987654, which no archive holds"},
      {rec(ScriptOp::PlayVoice, 0, 100, 987654), L"uses resource #987654, which no archive holds"},
      {rec(ScriptOp::PlayMovie, 0, 100, 987654), L"uses resource #987654, which no archive holds"},
      {flat, L"has an empty mouth rectangle (0 x 30)"},
      {negative, L"has an empty mouth rectangle (30 x -4)"},
      {cut, L"is shorter than its 16-byte header"},
      {text, L"no text #424242"},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture log;
    // The Next at 200 ms, run to 300 ms, shows that the damaged first record does not keep the
    // scene from finishing.
    Script* script = make({c.record, rec(ScriptOp::Next, 200, 200)});
    script->start(WaitForMedia::No);
    run_until(script, 300);
    EXPECT_TRUE(log.has_error(c.logged)) << testing::PrintToString(log.texts());
    EXPECT_TRUE(script->finished());
    // The damaged action never leaves the scene waiting: it is either ready or needs no media.
    EXPECT_TRUE(script->actions()[0]->ready() || !script->actions()[0]->needs_media());
  }
}

}  // namespace
}  // namespace scripttest
