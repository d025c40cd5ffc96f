// Buttons, check boxes, track bars, the credits roll and the list box: their
// pointer handling, and what they draw, read back from the view target.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_button.h"
#include "gui/gui_check_box.h"
#include "gui/gui_credits.h"
#include "gui/gui_list_box.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "gui/gui_track_bar.h"
#include "gui_fixture.h"
#include "render/opengl_font.h"

namespace {

using guitest::describe;
using guitest::kStateColor;
using guitest::near;
using guitest::Pixel;

// A pointer to the fixture's pointer_at, so a frame reads at(x, y, clicked, left) with the pointer
// always inside the window.
constexpr auto* at = &guitest::pointer_at;

// Collects the action codes the callback receives, in order; `answer` is what the callback
// returns, so a test can make it refuse.
struct Calls {
  std::vector<int> actions;
  bool answer = true;
};
// The owner is the pointer given to GUICallback beside this function, here the fixture's Calls;
// the action is recorded and `answer` returned.
bool record_call(int action, const GUICallbackContext* context) {
  auto* calls = static_cast<Calls*>(context->owner());
  calls->actions.push_back(action);
  return calls->answer;
}

// Before each test the 128-pixel GUI is opened and the generated style loaded as "TEST"; the
// ASSERT stops the test in SetUp if that style is missing.
class ControlsTest : public guitest::GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    open_gui();
    write_style("TEST", guitest::test_style_text(), guitest::test_atlas_png());
    style_ = g_gui->get_style("TEST");
    ASSERT_NE(style_, nullptr);
  }
  GUIStyle* style_ = nullptr;
  Calls calls_;
};

// The steps run in order on one button, so each starts from the state the last one left: "held"
// follows "mouse over", and "released over it" completes the click. The block numbers index
// kStateColor.
TEST_F(ControlsTest, NineSliceButtonDrawsTheLookOfEachState) {
  auto* button = new GUIButton(0.25f, 0.25f, 0.5f, 0.5f, 0, 7, L"", style_->get_entry("ButtonStd"),
                               style_->atlas_texture.get(), GUICallback(&record_call, &calls_));
  struct Step {
    const char* state;
    std::vector<MouseState> frames;
    bool enabled;
    bool selected;
    int block;
  };
  const Step steps[] = {
      {"normal", {at(0.05f, 0.05f, false, false)}, true, false, 0},
      {"mouse over", {at(0.5f, 0.5f, false, false)}, true, false, 2},
      {"held", {at(0.5f, 0.5f, true, true)}, true, false, 3},
      {"released over it", {at(0.5f, 0.5f, false, false)}, true, false, 2},
      {"selected", {at(0.05f, 0.05f, false, false)}, true, true, 3},
      {"disabled", {at(0.5f, 0.5f, false, false)}, false, false, 1},
  };
  for (const Step& step : steps) {
    button->selected = step.selected;
    // set_enabled is called only when the step changes it, so only the "disabled" step calls it.
    if (button->enabled != step.enabled) button->set_enabled(step.enabled);
    for (const MouseState& m : step.frames) g_gui->process_mouse(m);
    EXPECT_EQ(button->frame_block(), step.block) << step.state;
    draw_view([&] { g_gui->draw(); });
    // The centre piece in the state's colour, the frame around it.
    const Pixel centre = view_pixel(0.5f, 0.5f);
    EXPECT_TRUE(near(centre, kStateColor[step.block])) << step.state << ": " << describe(centre);
    // The button spans 0.25 to 0.75; these points lie inside it but off its centre, on the left,
    // right, top and bottom frame and in the top-left corner.
    for (const auto& [x, y] : {std::pair{0.3f, 0.5f}, {0.7f, 0.5f}, {0.5f, 0.28f}, {0.5f, 0.72f}, {0.28f, 0.28f}}) {
      const Pixel frame = view_pixel(x, y);
      EXPECT_TRUE(near(frame, guitest::kFrameColor)) << step.state << " at " << x << ", " << y << ": " << describe(frame);
    }
    // x 0.2 is left of the button's edge at 0.25; alpha 0 means nothing was drawn there.
    EXPECT_EQ(view_pixel(0.2f, 0.5f)[3], 0) << step.state << ": nothing outside the button";
  }
  // Only the "held" step followed by the release over the button makes a press and release; the
  // selected and disabled steps add no call.
  EXPECT_EQ(calls_.actions, std::vector<int>{7}) << "one press and release";
  tracked_delete(&button);
}

TEST_F(ControlsTest, FrameWithoutLeftPiecesKeepsItsProportions) {
  // A frame that is its centre column alone: pieces of width 0 at the sides.
  const std::string column =
      "0\t0\t0\t8\t0\t0\t0\t8\t0\t16\t0\t8\t0\t16\t0\t8\t8\t0\t8\t8\t8\t16\t8\t8\t0\t8\t0\t8\t0\t8\t0\t8\t8\t8\t8\t8\n";
  // The same header layout as the generated style, atlas width and height first, then each entry's
  // header line followed by four copies of the same column line.
  std::string stl = "W\t128\nH\t64\nButton\tTall\t1\t3\n";
  for (int k = 0; k < 4; ++k) stl += column;
  stl += "Button\tWide\t30\t1\n";
  for (int k = 0; k < 4; ++k) stl += column;
  write_style("COLUMN", stl, guitest::test_atlas_png());
  GUIStyle* style = g_gui->get_style("COLUMN");
  ASSERT_NE(style, nullptr);
  // The button is 0.8 x 0.6; unscaled, the column would fill it.
  // sx = 0.8 / (8 / 128) = 12.8, sy = 0.6 / (24 / 64) = 1.6, B = sx / sy = 8.
  struct Case {
    const char* entry;
    std::vector<std::pair<float, float>> lit, dark;
  };
  // Tall: starting at the button's left edge 0.1, the column ends near 0.133, so 0.11 and 0.12 are
  // lit while 0.2 and 0.5 stay dark. Wide: the width stays 0.8, up to x 0.9, so 0.85 is lit and
  // 0.95 dark, and the height runs past the button's bottom at 0.7, lighting 0.95.
  const Case cases[] = {
      // A = 1/3 < B: sx = A sy, the column is 8 / 128 x 0.533 = 0.033 wide.
      {"Tall", {{0.11f, 0.4f}, {0.12f, 0.65f}}, {{0.2f, 0.4f}, {0.5f, 0.4f}}},
      // A = 30 > B: sy = A sx, the column runs far below the button.
      {"Wide", {{0.85f, 0.4f}, {0.5f, 0.95f}}, {{0.95f, 0.4f}}},
  };
  // Each case draws a fresh button alone, with button->draw rather than the manager, so no other
  // element paints the view.
  for (const Case& c : cases) {
    auto* button = new GUIButton(0.1f, 0.1f, 0.8f, 0.6f, 0, 1, L"", style->get_entry(c.entry),
                                 style->atlas_texture.get(), GUICallback());
    draw_view([&] { button->draw(); });
    for (const auto& [x, y] : c.lit) EXPECT_GT(view_pixel(x, y)[3], 0) << c.entry << " at " << x << ", " << y;
    for (const auto& [x, y] : c.dark) EXPECT_EQ(view_pixel(x, y)[3], 0) << c.entry << " at " << x << ", " << y;
    tracked_delete(&button);
  }
}

TEST_F(ControlsTest, ButtonClicksPlayTheirSoundAndARefusalDisablesTheButton) {
  // Set before the first click, so that click is refused.
  calls_.answer = false;
  auto* button = new GUIButton(0.1f, 0.1f, 0.5f, 0.5f, 1, 101, L"choice", GUICallback(&record_call, &calls_));
  EXPECT_EQ(button->element_type, kButtonElement);
  // The label is not in the manager's list; the button draws it.
  EXPECT_EQ(std::find(g_gui->elements().begin(), g_gui->elements().end(), button->label), g_gui->elements().end())
      << "the label is drawn by its button";
  g_gui->process_mouse(at(0.3f, 0.3f, false, false));
  // colors[2] is the mouse-over colour, as in the base element's defaults.
  EXPECT_EQ(button->label->default_color(), button->colors[2]) << "mouse-over colour";
  g_gui->process_mouse(at(0.3f, 0.3f, true, true));
  g_gui->process_mouse(at(0.3f, 0.3f, false, false));
  EXPECT_EQ(calls_.actions, std::vector<int>{101});
  // The callback returned false, and the button is now disabled.
  EXPECT_FALSE(button->enabled);
  EXPECT_EQ(button->label->default_color(), button->colors[1]) << "disabled colour";
  // A second press and release over the disabled button must not reach the callback.
  g_gui->process_mouse(at(0.3f, 0.3f, true, true));
  g_gui->process_mouse(at(0.3f, 0.3f, false, false));
  EXPECT_EQ(calls_.actions.size(), 1u) << "a disabled button is not clicked";
  // A bare button draws its label only.
  draw_view([&] { button->draw(); });
  EXPECT_GT(lit_pixels(), 0);
  // A point just inside the button's top-left corner stays empty: a bare button draws no frame.
  EXPECT_EQ(view_pixel(0.12f, 0.12f)[3], 0);
  tracked_delete(&button);
}

TEST_F(ControlsTest, CheckBoxShowsTheCheckedPictureBesideItsLabel) {
  auto* box = new GUICheckBox(0.1f, 0.1f, 0.5f, 0.25f, 9, L"", style_->get_entry("Box"), style_->atlas_texture.get(),
                              GUICallback(&record_call, &calls_));
  EXPECT_EQ(box->element_type, kCheckBoxElement);
  // The box is 8 x 8 atlas pixels of a 128 x 64 atlas: h / r.h x r.w is
  // 0.125 wide; the label starts there, the box takes 0.7 of it.
  EXPECT_FLOAT_EQ(box->label->x, 0.1f + 0.125f);
  // 0.1 + 0.7 x 0.125 = 0.1875.
  const float box_right = 0.1f + 0.7f * 0.125f;
  for (bool checked : {false, true}) {
    box->checked = checked;
    // Writing `checked` directly is followed by clearing list_valid, so the draw rebuilds the
    // display list with the new picture.
    box->list_valid = false;
    draw_view([&] { box->draw(); });
    // Halfway across the box, at 0.14375, and low in the box's height of 0.1 to 0.35.
    const Pixel p = view_pixel((0.1f + box_right) / 2, 0.22f);
    EXPECT_TRUE(near(p, checked ? guitest::kCheckedColor : kStateColor[0])) << checked << ": " << describe(p);
    EXPECT_EQ(view_pixel(box_right + 0.02f, 0.22f)[3], 0) << "the gap after the box";
  }
  g_gui->process_mouse(at(0.15f, 0.2f, true, true));
  // While held, the box shows block 3, the same held block as the button.
  EXPECT_EQ(box->box_block(), 3);
  g_gui->process_mouse(at(0.15f, 0.2f, false, false));
  EXPECT_EQ(calls_.actions, std::vector<int>{9});
  // The loop left `checked` true; the click did not change it.
  EXPECT_TRUE(box->checked) << "the owner, not the click, sets it";
  tracked_delete(&box);
}

TEST_F(ControlsTest, TrackBarFollowsTheDragAndFillsToItsLevel) {
  // The example of a bar 0.2 wide dragged to 0.13 past its left edge.
  auto* small = new GUITrackBar(0.1f, 0.8f, 0.2f, 0.1f, 4, GUICallback(&record_call, &calls_));
  EXPECT_FLOAT_EQ(small->label->x, 0.1f) << "the bare bar keeps its number in place";
  // The press at x 0.15 is on the bar and starts the drag.
  g_gui->process_mouse(at(0.15f, 0.85f, true, true));
  EXPECT_TRUE(small->dragging);
  EXPECT_TRUE(calls_.actions.empty()) << "the drag starts in this frame, nothing else happens";
  g_gui->process_mouse(at(0.23f, 0.85f, false, true));
  // (0.23 - 0.1) / 0.2 = 0.65, so level 65.
  EXPECT_EQ(small->level, 65);
  // x 0.9 is past the bar's right end at 0.3, and y 0.2 is off the bar, yet the level follows and
  // clamps to 100.
  g_gui->process_mouse(at(0.9f, 0.2f, false, true));
  EXPECT_EQ(small->level, 100) << "still dragging beyond the right end, off the bar";
  g_gui->process_mouse(at(-0.5f, 0.85f, false, true));
  // x -0.5 lies left of the bar and clamps to 0.
  EXPECT_EQ(small->level, 0);
  // One call for each of the three moves; the press frame makes none.
  EXPECT_EQ(calls_.actions, (std::vector<int>{4, 4, 4}));
  // Releasing the button ends the drag, and the static dragging_any is cleared with it.
  g_gui->process_mouse(at(-0.5f, 0.85f, false, false));
  EXPECT_FALSE(small->dragging);
  EXPECT_FALSE(GUITrackBar::dragging_any);
  tracked_delete(&small);

  auto* bar = new GUITrackBar(0.1f, 0.5f, 0.6f, 0.1f, 5, style_->get_entry("Bar"), style_->atlas_texture.get(),
                              GUICallback(&record_call, &calls_));
  // 0.1 + 0.6 + 0.01 = 0.71.
  EXPECT_FLOAT_EQ(bar->label->x, 0.71f) << "the number sits right of the bar";
  g_gui->process_mouse(at(0.3f, 0.55f, true, true));
  // 0.39 / 0.6 = 0.65, so level 65 again.
  g_gui->process_mouse(at(0.1f + 0.39f, 0.55f, false, true));
  g_gui->process_mouse(at(0.1f + 0.39f, 0.55f, false, false));
  ASSERT_EQ(bar->level, 65);
  EXPECT_EQ(bar->label->shown_texts(), std::vector<std::wstring>{L"65"});
  draw_view([&] { bar->draw(); });
  // Filled to 0.1 + 0.65 x 0.6 = 0.49; the rest of the bar is empty.
  for (const auto& [x, colour] : {std::pair{0.15f, guitest::kFilledBarColor}, {0.45f, guitest::kFilledBarColor},
                                  {0.55f, guitest::kEmptyBarColor}, {0.68f, guitest::kEmptyBarColor}}) {
    const Pixel p = view_pixel(x, 0.55f);
    EXPECT_TRUE(near(p, colour)) << x << ": " << describe(p);
  }
  bar->set_enabled(false);
  EXPECT_TRUE(bar->enabled) << "a track bar ignores set_enabled";
  tracked_delete(&bar);
}

TEST_F(ControlsTest, ListBoxScrollsThroughItsEntries) {
  auto* list = new GUIListBox(0.1f, 0.1f, 0.8f, 0.8f);
  EXPECT_EQ(list->element_type, kListBoxElement);
  // Rows are 2.5 interface lines of 31 pixels in a 128-pixel view.
  EXPECT_FLOAT_EQ(list->row_height, 2.5f * 31 / 128);
  // 0.8 / 0.1 = 8 rows.
  list->row_height = 0.1f;  // room for 8 rows
  for (int i = 0; i < 20; ++i) list->add_text(L"entry " + std::to_wstring(i), 0);
  EXPECT_EQ(list->get_count(), 20);
  list->scroll_to_end();
  // 20 entries less 8 rows gives a first row of 12; the selection is 20, the entry count.
  EXPECT_EQ(list->first, 12u);
  EXPECT_EQ(list->shown, 8u);
  EXPECT_EQ(list->get_selected(), 20);
  // The values match 20 minus the first row before the step: 8 here, where first is 12, and 9 two
  // lines below, where first is 11 before the step moves it back to 12.
  EXPECT_EQ(list->scroll_down(), 8) << "the end is shown: the remaining entries, no step";
  // scroll_up returns the new first row, 12 - 1 = 11.
  EXPECT_EQ(list->scroll_up(), 11);
  EXPECT_EQ(list->scroll_down(), 9);
  EXPECT_EQ(list->first, 12u);
  draw_view([&] { list->draw(); });
  ASSERT_EQ(list->rows.size(), 8u);
  // The eight rows show entries 12 to 19.
  EXPECT_EQ(list->rows[0]->shown_texts(), std::vector<std::wstring>{L"entry 12"});
  EXPECT_EQ(list->rows[7]->shown_texts(), std::vector<std::wstring>{L"entry 19"});
  EXPECT_GT(lit_pixels(), 0);

  list->clear();
  EXPECT_EQ(list->shown, 0u);
  EXPECT_EQ(list->first, 12u) << "clear keeps the first row";
  draw_view([&] { list->draw(); });
  // From first row 12, each step up returns the new first row, 11 down to 0.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(list->scroll_up(), 11 - i);
  // At 0 it stays at 0.
  EXPECT_EQ(list->scroll_up(), 0);

  // The second constructor takes the element type, here the history list.
  auto* history = new GUIListBox(0.1f, 0.1f, 0.8f, 0.8f, kHistoryListElement);
  EXPECT_EQ(history->element_type, kHistoryListElement);
  tracked_delete(&history);
  tracked_delete(&list);
}

TEST_F(ControlsTest, CreditsRollUpAndTheSecondTextStopsCentred) {
  // A 128 x 128 view, so the credits start from the bottom at 128 pixels.
  g_gui->resize(128, 128);
  auto* credits = new GUICredits(L"one\ntwo", L"end");
  // The position is counted in thousandths of a pixel: 128 x 1000.
  EXPECT_EQ(credits->position, 128 * 1000) << "from the bottom edge";
  const int line = credits->first_text->line_height();
  credits->draw();  // lays both texts out
  // Two seconds later the roll has risen 60 pixels.
  const int64_t before = credits->position;
  // Moving last_time back by 2000 ms makes the next draw see two seconds go by.
  credits->last_time -= 2000;
  credits->draw();
  // 60 pixels in two seconds is 30 pixels a second. The upper bound allows up to 500 ms of real
  // time on top, 30 x 500 = 15000 thousandths.
  EXPECT_LE(credits->position, before - 60000);
  EXPECT_GT(credits->position, before - 60000 - 30 * 500) << "and what the test itself took";
  // The first text has two lines, "one" and "two", so the second text sits two line heights below
  // it.
  EXPECT_EQ(credits->second_text->px_y, static_cast<int>(credits->position / 1000) + 2 * line)
      << "the second text follows the first";
  // Frame by frame, until the first text has left: the second stops once
  // its top reaches the height that centres it.
  for (int frame = 0; frame < 60; ++frame) {
    credits->last_time -= 100;
    credits->draw();
  }
  // "end" is one line, so its centred top is (128 - line) / 2.
  const int centred = (128 - line * 1) / 2;
  EXPECT_LT(credits->first_text->px_y, -2 * line);
  EXPECT_GE(credits->second_text->px_y, centred);
  EXPECT_LT(credits->second_text->px_y, centred + 6);
  // restart puts the roll back at the bottom edge.
  credits->restart();
  EXPECT_EQ(credits->position, 128000);
  tracked_delete(&credits);
}

}  // namespace
