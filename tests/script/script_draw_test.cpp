// Scenes on a real window: pictures, movies, the scrolling picture and the
// mouth drawn into the scene target; choice buttons, the choice screen and
// subtitles drawn by the GUI over the view and answered with the pointer.
// Pixels are read back from the tests' own X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_button.h"
#include "gui/gui_list_box.h"
#include "gui/gui_select.h"
#include "gui/gui_text.h"
#include "gui_fixture.h"
#include "media/sound.h"
#include "render/opengl.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"
#include "script/script_action.h"
#include "script_fixture.h"

namespace scripttest {
namespace {

using guitest::describe;
using guitest::near;
using guitest::Pixel;

// kClear (all zeros) is what a target reads where nothing was drawn.
constexpr Pixel kRed = {255, 0, 0, 255};
constexpr Pixel kGreen = {0, 255, 0, 255};
constexpr Pixel kBlue = {0, 0, 255, 255};
constexpr Pixel kYellow = {255, 255, 0, 255};
constexpr Pixel kPurple = {128, 0, 128, 255};
constexpr Pixel kClear = {0, 0, 0, 0};

// A PNG of `w` x `h` pixels in bands: `colours` side by side, or stacked
// from the top when `stacked`.
std::string bands(int w, int h, const std::vector<Pixel>& colours, bool stacked) {
  std::vector<uint8_t> rgba;
  const int n = static_cast<int>(colours.size());
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      // Band index is position × n / size; for example, with w = 24 and three colours, columns
      // 0–7, 8–15 and 16–23 take the first, second and third colour.
      const Pixel& p = colours[static_cast<size_t>(stacked ? row * n / h : col * n / w)];
      rgba.insert(rgba.end(), p.begin(), p.end());
    }
  }
  return rendertest::png_file(w, h, rgba);
}

// Combines the GUI window fixture with the scene world, so both scenes and GUI elements draw into
// the same 128-pixel view.
class ScriptDrawTest : public guitest::GUITest, protected SceneWorld {
 protected:
  // The view and its targets are kSide pixels square, and view units are multiplied by it to get
  // pixels.
  static constexpr int kSide = 128;

  void SetUp() override {
    // Sounds really play (on OpenAL Soft's output without a speaker), so a
    // voice has a loudness for the mouth.
    setenv("ALSOFT_DRIVERS", "null", 1);
    GUITest::SetUp();
    open_gui(kSide);
    open_world();
    sound_ = new Sound();
    ASSERT_TRUE(sound_->init());
    // The choice tests use ids 1–3 and 1000012, and the subtitle test uses 10 (text) and 11
    // (speaker).
    texts("1:Left\n2:Right\n3:NULL\n1000012:Both\n10:Hello\n11:Anna\n");
    current_node_kind(0);
  }
  void TearDown() override {
    close_world();
    tracked_delete(&sound_);
    GUITest::TearDown();
  }
  // Points SceneWorld at the fixture's own file system, so mount and id see the same archive.
  FS*& file_system() override { return fs_; }

  // The controller's frame: the scene into the base target. prepare_frame's
  // answer.
  bool draw_scene(Script* script) {
    // prepare_frame runs before drawing, and its answer tells whether anything visible remains
    // (see the movie test's end).
    const bool prepared = script->prepare_frame();
    gl_->begin_target(0);
    script->draw();
    gl_->end_target(0);
    return prepared;
  }
  // The base target's pixel at view units (y down from the top).
  Pixel scene_pixel(float x, float y) {
    // Target rows count from the bottom, so y is flipped; for example, y = 0.25 reads row 127 − 32
    // = 95.
    return target_pixel(0, static_cast<int>(x * kSide), kSide - 1 - static_cast<int>(y * kSide));
  }
  void draw_gui() {
    draw_view([] { g_gui->draw(); });
  }
  void click(float x, float y) {
    // A press followed by a release at the same point makes one click.
    g_gui->process_mouse(guitest::pointer_at(x, y, true, true));
    g_gui->process_mouse(guitest::pointer_at(x, y, false, false));
  }

  Sound* sound_ = nullptr;
};

TEST_F(ScriptDrawTest, PicturesAndMoviesFillTheSceneInTurn) {
  mount({{"BG/RED.PNG", rendertest::solid_png(8, 8, kRed)},
         {"BG/BLUE.JPG", jpeg(8, 8, 0x0000FF)},
         {"MOVIE/CLIP.MP4", media_bytes("COLOURS.MP4")}});
  // Red from 0 to 1000 ms, blue from 1000 to 2000 ms, then the movie from 2000 to 3000 ms; the
  // Next at 4000 leaves a final second with nothing to draw.
  Script* script = make({rec(ScriptOp::CreateBG, 0, 1000, id("BG/RED.PNG")),
                         rec(ScriptOp::CreateBG, 1000, 2000, id("BG/BLUE.JPG")),
                         rec(ScriptOp::PlayMovie, 2000, 3000, id("MOVIE/CLIP.MP4")),
                         rec(ScriptOp::Next, 4000, 4000)});
  // WaitForMedia::Yes lets the first frame already show the red picture.
  script->start(WaitForMedia::Yes);
  step(script, 10);
  EXPECT_TRUE(draw_scene(script));
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.5f), kRed)) << describe(scene_pixel(0.5f, 0.5f));
  run_until(script, 1000);
  draw_scene(script);
  // A wider tolerance covers JPEG compression of the blue.
  EXPECT_TRUE(near(scene_pixel(0.1f, 0.9f), kBlue, 16)) << describe(scene_pixel(0.1f, 0.9f));
  run_until(script, 2000);
  draw_scene(script);
  // The clip's first second is red.
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.5f), kRed, 40)) << describe(scene_pixel(0.5f, 0.5f));
  run_until(script, 3000);
  EXPECT_FALSE(draw_scene(script)) << "nothing left to draw";
  EXPECT_FALSE(script->has_pending_visuals());
}

TEST_F(ScriptDrawTest, AScrollingPictureRisesThroughTheView) {
  // As tall as the view: green over blue, rising over one second.
  mount({{"BG/ROLL.PNG", bands(8, kSide, {kGreen, kBlue}, true)}});
  Script* script = make({rec(ScriptOp::ScrollTexture, 0, 1000, id("BG/ROLL.PNG"))});
  script->start(WaitForMedia::No);
  // Travel is 128/128 + 1 = 2 view heights over 1000 ms; at 250 ms the picture has risen half a
  // view, so its top sits at y = 0.5, with green below it and nothing above.
  run_until(script, 250);
  draw_scene(script);
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.25f), kClear)) << "the picture's top is still below the middle";
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.75f), kGreen)) << describe(scene_pixel(0.5f, 0.75f));
  // At 500 ms it has risen one view, so the picture exactly fills it: green in the top half and
  // blue in the bottom.
  run_until(script, 500);
  draw_scene(script);
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.2f), kGreen)) << describe(scene_pixel(0.5f, 0.2f));
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.8f), kBlue)) << describe(scene_pixel(0.5f, 0.8f));
}

TEST_F(ScriptDrawTest, TheMouthShowsTheThirdThatTheVoicePicks) {
  // Quiet, medium and loud mouths side by side; the rectangle is a quarter
  // in from the left and top, half the view wide and a quarter high.
  const std::vector<Pixel> mouths = {kRed, kGreen, kBlue};
  // 32, 32, 64 and 32 pixels of the 128-pixel view give x = y = 0.25, width 0.5 and height 0.25;
  // (0.5, 0.375) is the rectangle's centre.
  mount({{"FACE/MOUTH.DAT", mouth_resource(32, 32, 64, 32, bands(24, 8, mouths, false))},
         {"VOICE/V.OGG", media_bytes("VOICE.OGG")}});
  ScriptRecord mouth = rec(ScriptOp::LipSync, 0, 5000);
  mouth.b = id("FACE/MOUTH.DAT");
  Script* script = make({mouth, rec(ScriptOp::Next, 5000, 5000)});
  script->start(WaitForMedia::Yes);
  step(script, 10);
  draw_scene(script);
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.375f), kRed)) << "no voice: the quiet mouth";
  EXPECT_TRUE(near(scene_pixel(0.1f, 0.1f), kClear)) << "only the mouth's rectangle is drawn";
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.6f), kClear));

  // The voice comes first so that the mouth, the second action, has a voice to follow.
  Script* speaking = make({rec(ScriptOp::PlayVoice, 0, 5000, id("VOICE/V.OGG")), mouth});
  speaking->start(WaitForMedia::Yes);
  step(speaking, 10);
  draw_scene(speaking);
  // The voice opens loud; its level is sampled every 70 ms of scene time.
  ScriptAction& lips = *speaking->actions()[1];
  // Steps 70 ms at a time until the level sampled from the playing voice becomes nonzero.
  ASSERT_TRUE(wait_for([&] {
    step(speaking, 70);
    return lips.mouth_level() != 0;
  }));
  draw_scene(speaking);
  // The chosen frame indexes the three bands, so the pixel must show that band's colour.
  const Pixel expected = mouths[static_cast<size_t>(lips.item().frame.load())];
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.375f), expected)) << describe(scene_pixel(0.5f, 0.375f));
}

// SetSELECT: the rows of buttons each setting makes, and what a click on
// one of them answers.
TEST_F(ScriptDrawTest, ChoiceButtonsShowAndAnswer) {
  const struct {
    const char* name;
    uint32_t second;
    bool full_select;
    std::vector<float> rows;  // the top of each button, from 101 on
    float click_y;
    int16_t feeling;
  } cases[] = {
      {"the first of two", 2, false, {0, 0.5f}, 0.25f, 0},
      {"the second of two", 2, false, {0, 0.5f}, 0.75f, 1},
      {"both of three with full select", 2, true, {0, 1.0f / 3, 2.0f / 3}, 0.9f, -1},
      {"one choice with full select", 3, true, {0, 0.5f}, 0.75f, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game_->full_select = c.full_select;
    ScriptRecord choice = rec(ScriptOp::SetSelect, 1000, 2000);
    // Texts 1 and 2 are Left and Right; the last case's second text, 3, is NULL.
    choice.c = 1;
    choice.d = c.second;
    Script* script = make({choice, rec(ScriptOp::Next, 3000, 3000)});
    script->start(WaitForMedia::No);
    run_until(script, 1000);
    draw_scene(script);
    ASSERT_EQ(g_gui->elements().size(), c.rows.size());
    draw_gui();
    for (size_t row = 0; row < c.rows.size(); ++row) {
      const int top = static_cast<int>(c.rows[row] * kSide);
      // The last row reaches down to the bottom of the view.
      const int bottom = row + 1 < c.rows.size() ? static_cast<int>(c.rows[row + 1] * kSide) : kSide;
      EXPECT_GT(lit_pixels(top, bottom), 0) << "a label in row " << row;
    }
    click(0.5f, c.click_y);
    // The row that was clicked sets the feeling: first row 0, second row 1, third row -1, and 2
    // for the second row of the one-choice case.
    EXPECT_EQ(static_cast<int16_t>(variables_->get_feeling()), c.feeling);
    EXPECT_TRUE(g_gui->elements().empty()) << "the buttons go with the answer";
    step(script, 10);
    // The click comes at 1000 ms, and a single 10-ms step lands on 2000, the choice's end.
    EXPECT_EQ(script->current_time(), 2000) << "the scene goes on after the choice's span";
    EXPECT_EQ(script->choice_state(), kChoiceMade);
    draw_gui();
    EXPECT_EQ(lit_pixels(), 0);
    // Removes the script so the next case starts with no GUI elements.
    destroy(script);
  }
}

TEST_F(ScriptDrawTest, ADebugPlaylistShowsTheChoiceWithItsButtonsOff) {
  // In a debug playlist the buttons are made but take no clicks, and the choice is settled at its
  // span's end.
  debug_enabled = true;
  game_->play_mode = RoutesTree::kPlayPlaylist;
  ScriptRecord choice = rec(ScriptOp::SetSelect, 1000, 2000);
  choice.c = 1;
  choice.d = 2;
  Script* script = make({choice, rec(ScriptOp::Next, 3000, 3000)});
  script->start(WaitForMedia::No);
  run_until(script, 1000);
  draw_scene(script);
  ASSERT_EQ(g_gui->elements().size(), 2u);
  click(0.5f, 0.25f);
  // -2 is the answer with no FEELING variable, so the table was not touched.
  EXPECT_EQ(static_cast<int16_t>(variables_->get_feeling()), -2) << "a switched-off button takes no click";
  run_until(script, 2010);
  draw_scene(script);
  EXPECT_EQ(script->choice_state(), kChoiceMade);
  EXPECT_TRUE(g_gui->elements().empty());
  // Reset here so later tests run without debug mode.
  debug_enabled = false;
}

TEST_F(ScriptDrawTest, TheChoiceScreenTakesTheAnswerIntoItsFlag) {
  // Normal looks on top, the highlighted ones below.
  mount({{"BG/SHEET.PNG", guitest::quarters_png(16, kRed, kGreen, kBlue, kYellow)},
         {"BG/BACK.PNG", rendertest::solid_png(4, 4, kPurple)}});
  ScriptRecord screen = rec(ScriptOp::UserSelect, 1000, 2000);
  screen.a = id("BG/SHEET.PNG");
  screen.b = id("BG/BACK.PNG");
  // kNone leaves the screen without a movie.
  screen.c = ScriptRecord::kNone;
  screen.d = 421;  // the flag
  Script* script = make({screen, rec(ScriptOp::Next, 3000, 3000)});
  script->start(WaitForMedia::No);
  step(script, 10);
  draw_scene(script);
  // The element is created hidden on the first frame and shown only from 1000 ms.
  ASSERT_EQ(g_gui->elements().size(), 1u) << "made hidden with the scene's first frame";
  EXPECT_FALSE(g_gui->elements()[0]->visible);

  run_until(script, 1000);
  draw_scene(script);
  EXPECT_TRUE(near(scene_pixel(0.5f, 0.5f), kPurple)) << "the scene draws the screen's picture";
  draw_gui();
  EXPECT_TRUE(near(view_pixel(0.25f, 0.5f), kRed)) << describe(view_pixel(0.25f, 0.5f));
  EXPECT_TRUE(near(view_pixel(0.75f, 0.5f), kGreen)) << describe(view_pixel(0.75f, 0.5f));
  // Pointer movement with no button pressed only hovers.
  g_gui->process_mouse(guitest::pointer_at(0.8f, 0.1f, false, false));
  draw_gui();
  EXPECT_TRUE(near(view_pixel(0.75f, 0.5f), kYellow)) << "the option under the pointer lights up";

  click(0.8f, 0.5f);
  // The right option stores 0 in the flag; the left one stores 1, as the next test shows.
  EXPECT_EQ(variables_->get_flag(421), 0) << "the right option";
  step(script, 10);
  // The answer moves the scene to the choice's end at 2000 ms.
  EXPECT_EQ(script->current_time(), 2000);
  step(script, 10);
  draw_scene(script);
  EXPECT_FALSE(g_gui->elements()[0]->visible) << "hidden when its action ends";
  destroy(script);
  // Destroying the script removes the choice screen from the GUI.
  EXPECT_TRUE(g_gui->elements().empty());
}

TEST_F(ScriptDrawTest, AChoiceScreenWithoutItsMediaStillTakesTheAnswer) {
  rendertest::LogCapture log;
  ScriptRecord screen = rec(ScriptOp::UserSelect, 0, 1000);
  // Both the sheet and the movie ids are missing; each failure is logged, yet the screen still
  // answers clicks.
  screen.a = 987654;  // in no archive
  screen.b = ScriptRecord::kNone;
  screen.c = 987655;
  screen.d = 421;
  Script* script = make({screen, rec(ScriptOp::Next, 1500, 1500)});
  script->start(WaitForMedia::No);
  step(script, 10);
  draw_scene(script);
  draw_gui();
  EXPECT_EQ(lit_pixels(), 0) << "nothing to draw";
  click(0.2f, 0.5f);
  EXPECT_EQ(variables_->get_flag(421), 1) << "the left option";
  run_until(script, 1500);
  EXPECT_TRUE(script->finished());
  const std::string logged = log.text();
  EXPECT_NE(logged.find("GUISelect: the choice sheet #987654 does not load"), std::string::npos) << logged;
  EXPECT_NE(logged.find("GUISelect: the movie #987655 does not open"), std::string::npos) << logged;
}

TEST_F(ScriptDrawTest, SubtitlesShowWhileTheirLineRunsAndStayInTheHistory) {
  auto* history = new GUIListBox(0, 0, 1, 1);
  // Removing the list box from the GUI's elements leaves it owned by the test, which deletes it at
  // the end.
  g_gui->remove_element(history);
  game_->history_list = history;
  ScriptRecord line = rec(ScriptOp::PrintText, 0, 1000);
  line.a = 10;
  line.b = 11;
  // A copy of the same line, shown again from 5000 to 6000 ms.
  ScriptRecord later = line;
  later.start = 5000;
  later.end = 6000;
  Script* script = make({line, later, rec(ScriptOp::Next, 7000, 7000)});
  script->start(WaitForMedia::No);
  step(script, 10);
  EXPECT_EQ(g_gui->subtitle_text->shown_texts(), std::vector<std::wstring>{L"Hello"});
  draw_gui();
  // The subtitle is drawn in the bottom fifth of the view: rows 102 to 128.
  const int subtitle_rows = static_cast<int>(0.8f * kSide);
  EXPECT_GT(lit_pixels(subtitle_rows, kSide), 0);
  run_until(script, 1000);
  EXPECT_TRUE(g_gui->subtitle_text->shown_texts().empty());
  draw_gui();
  EXPECT_EQ(lit_pixels(subtitle_rows, kSide), 0);
  // A skip over the second line still records it.
  EXPECT_FALSE(script->skip_to_select());
  EXPECT_EQ(history->entries, (std::deque<std::wstring>{L"Anna: Hello", L"Anna: Hello"}));
  game_->history_list = nullptr;
  tracked_delete(&history);
}

}  // namespace
}  // namespace scripttest
