/*
 * Checks how GUIText turns set_text and add_text into layout lines. It covers where lines land for
 * each alignment and anchor, how long words and over-wide characters wrap, the console's
 * scrolling, and a drawn subtitle's pixels. GUITextTest builds texts through make and keeps them
 * in texts_, so TearDown deletes them before the base fixture's teardown runs. line_texts runs
 * update_layout before it reads the lines.
 */
#include "gui/gui_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui_fixture.h"
#include "render/opengl_font.h"

namespace {

// Texts over a logical resolution of 1600 x 1000 (fonts: interface 20
// pixels, line height 31; console 10 pixels, line height 15).
class GUITextTest : public guitest::GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    open(1600, 1000, 160, 100);
  }

  GUIText* make(float x, float y, float w, float h, int max_lines, int h_align, int v_anchor) {
    texts_.push_back(new GUIText(x, y, w, h, max_lines, 0, h_align, v_anchor));
    return texts_.back();
  }
  void TearDown() override {
    for (GUIText*& text : texts_) tracked_delete(&text);
    GUITest::TearDown();
  }

  static std::vector<std::wstring> line_texts(GUIText* text) {
    text->update_layout();
    std::vector<std::wstring> out;
    for (const LayoutLine& line : text->layout_lines()) out.push_back(line.text);
    return out;
  }
  // A plain sum of g_fonts[0]'s per-character advances, so expected positions follow the same
  // metrics the layout measures with.
  static int width_of(const std::wstring& text) {
    int width = 0;
    for (wchar_t c : text) width += g_fonts[0]->advance_of(static_cast<uint32_t>(c));
    return width;
  }

  std::vector<GUIText*> texts_;
};

TEST_F(GUITextTest, BackslashNBreaksLinesInTextsLongerThanThree) {
  // A literal backslash-n breaks the line only in texts of four or more characters, and the first
  // part keeps a trailing space; "\\nb" has three characters and stays whole. A blank line between
  // two real newlines yields no layout line.
  const std::pair<const wchar_t*, std::vector<std::wstring>> cases[] = {
      {L"one\\ntwo", {L"one ", L"two"}},
      {L"a\\nb", {L"a ", L"b"}},
      {L"\\nb", {L"\\nb"}},
      {L"real\nbreak\n\nand\\nmore", {L"real", L"break", L"and ", L"more"}},
  };
  for (const auto& [input, expected] : cases) {
    GUIText* text = make(0, 0, 1, 1, 10, kAlignLeft, kAnchorTop);
    text->set_text(input);
    EXPECT_EQ(line_texts(text), expected);
  }
  GUIText* empty = make(0, 0, 1, 1, 10, kAlignLeft, kAnchorTop);
  empty->set_text(L"");
  EXPECT_TRUE(line_texts(empty).empty()) << "an empty text sets no line";
}

TEST_F(GUITextTest, AddingBeyondTheLineLimitHidesTheOldest) {
  GUIText* text = make(0.1f, 0.8f, 0.8f, 0.2f, 3, kAlignCenter, kAnchorBottom);
  for (const wchar_t* line : {L"one", L"two", L"three"}) text->add_text(line, 0xFFFFFFFF);
  EXPECT_EQ(line_texts(text).size(), 3u);
  // With a limit of 3 lines, the fourth add returns id 3 and pushes "one" out.
  EXPECT_EQ(text->add_text(L"four", 0xFFFFFFFF), 3) << "ids count from 0";
  EXPECT_EQ(line_texts(text), (std::vector<std::wstring>{L"two", L"three", L"four"}));
}

TEST_F(GUITextTest, AnchorsPlaceTheLines) {
  // Bottom: 1% of the height stays free below, so base_y is 250 + 660 - 10.
  GUIText* bottom = make(0, 0.25f, 1, 0.66f, 3, kAlignLeft, kAnchorBottom);
  bottom->add_text(L"one line", 0xFFFFFFFF);
  bottom->update_layout();
  ASSERT_EQ(bottom->line_height(), 31);
  EXPECT_EQ(bottom->layout_lines()[0].y, 900 - 31 + 7);
  // A second line moves the first up by another 31, to 900 - 62 + 7, and the new line follows 31
  // below it.
  bottom->add_text(L"second", 0xFFFFFFFF);
  bottom->update_layout();
  EXPECT_EQ(bottom->layout_lines()[0].y, 900 - 62 + 7) << "earlier lines move up";
  EXPECT_EQ(bottom->layout_lines()[1].y, 900 - 62 + 7 + 31);

  // The box covers 250 to 750, so its centre is 500; the two 31-pixel lines are centred there, and
  // the first starts 31 above 500, plus the same 7.
  GUIText* middle = make(0, 0.25f, 1, 0.5f, 3, kAlignLeft, kAnchorMiddle);
  middle->set_text(L"a\nb");
  middle->update_layout();
  EXPECT_EQ(middle->layout_lines()[0].y, 500 - 31 + 7);

  GUIText* top = make(0, 0.25f, 1, 0.5f, 3, kAlignLeft, kAnchorTop);
  top->set_text(L"a\nb");
  top->update_layout();
  EXPECT_EQ(top->layout_lines()[0].y, 250);
  EXPECT_EQ(top->layout_lines()[1].y, 281);
}

TEST_F(GUITextTest, AlignmentUsesTheMeasuredWidth) {
  // The box runs from x 400 to 1200 (0.25 and 0.75 of 1600), 800 wide. Right alignment ends the
  // text at 1200, and centring adds half of the 800 - w_ab slack.
  const int w_ab = width_of(L"ab");
  GUIText* left = make(0.25f, 0, 0.5f, 0.1f, 1, kAlignLeft, kAnchorTop);
  GUIText* right = make(0.25f, 0, 0.5f, 0.1f, 1, kAlignRight, kAnchorTop);
  GUIText* centre = make(0.25f, 0, 0.5f, 0.1f, 1, kAlignCenter, kAnchorTop);
  for (GUIText* text : {left, right, centre}) {
    text->set_text(L"ab");
    text->update_layout();
  }
  EXPECT_EQ(left->layout_lines()[0].x, 400);
  EXPECT_EQ(right->layout_lines()[0].x, 1200 - w_ab);
  EXPECT_EQ(centre->layout_lines()[0].x, 400 + (800 - w_ab) / 2);

  // A right-aligned line broken at a space keeps the space's width.
  const int w_ab_space = width_of(L"ab ");
  // One pixel narrower than "ab c", so "ab cd" must break after the space.
  const float limit = static_cast<float>(width_of(L"ab c") - 1) / 1600;
  GUIText* broken = make(0, 0, limit, 0.5f, 5, kAlignRight, kAnchorTop);
  broken->set_text(L"ab cd");
  broken->update_layout();
  ASSERT_EQ(broken->layout_line_count(), 2);
  EXPECT_EQ(broken->layout_lines()[0].text, L"ab");
  EXPECT_EQ(broken->layout_lines()[0].x, broken->px_w - w_ab_space);
}

TEST_F(GUITextTest, LongWordsAreCutWithoutLosingText) {
  const std::wstring word = L"abcdefghijklmnopqrstuvwxyz";
  const int limit_px = width_of(L"abcde");
  // The box is exactly as wide as "abcde". "xy" takes the first line, and the word is cut into
  // pieces each narrower than px_w; joined, the pieces give the word back with no character lost
  // or doubled.
  GUIText* text = make(0, 0, static_cast<float>(limit_px) / 1600, 1, 100, kAlignLeft, kAnchorTop);
  text->set_text(L"xy " + word);
  const std::vector<std::wstring> lines = line_texts(text);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], L"xy");
  std::wstring joined;
  for (size_t i = 1; i < lines.size(); ++i) {
    joined += lines[i];
    EXPECT_LT(width_of(lines[i]), text->px_w) << "line " << i;
  }
  EXPECT_EQ(joined, word);

  // A character wider than the limit still forms a line of its own.
  GUIText* narrow = make(0, 0, 1.0f / 1600, 1, 100, kAlignLeft, kAnchorTop);
  narrow->set_text(L"WW");
  EXPECT_EQ(line_texts(narrow), (std::vector<std::wstring>{L"W", L"W"}));
}

TEST_F(GUITextTest, ConsoleScrollsItsNewestLinesToTheBottom) {
  GUIText* console = g_gui->console_text;
  for (int i = 0; i < 20; ++i) console->add_text(L"line " + std::to_wstring(i), 0xFFFFFFFF);
  console->update_layout();
  const std::vector<LayoutLine>& lines = console->layout_lines();
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines.front().text, L"line 5");
  EXPECT_EQ(lines.front().y, 0);
  EXPECT_EQ(lines.back().text, L"line 19");
  EXPECT_EQ(lines.back().y, 14 * console->line_height());
  EXPECT_EQ(console->added_count(), 20);

  // A long console line is not wrapped.
  console->set_text(std::wstring(300, L'x'));
  console->update_layout();
  EXPECT_EQ(console->layout_line_count(), 1);
}

TEST_F(GUITextTest, CodePointsBeyondTheFontAreLoggedAndTakeNoWidth) {
  GUIText* text = make(0, 0, 1, 1, 2, kAlignLeft, kAnchorTop);
  // 0x1F600 lies beyond the font's list size of 0x19000. The layout keeps all three characters in
  // the line, logs the code point, and draws without it.
  text->set_text(std::wstring(L"a") + static_cast<wchar_t>(0x1F600) + L"b");
  rendertest::LogCapture log;
  text->update_layout();
  ASSERT_EQ(text->layout_line_count(), 1);
  EXPECT_EQ(text->layout_lines()[0].text.size(), 3u);
  EXPECT_NE(log.text().find("Font: Character code 0x1F600 outside the list size(0x19000"), std::string::npos)
      << log.text();
  draw_view([&] { text->draw(); });  // drawn without the missing glyph
}

TEST_F(GUITextTest, SetColorRecoloursEveryRecord) {
  GUIText* text = make(0, 0, 1, 1, 3, kAlignLeft, kAnchorTop);
  text->add_text(L"a", 0xFF0000FF);
  text->add_text(L"b", 0xFF00FF00);
  // set_color replaces the colour of both records. After one layout, update_layout with nothing
  // changed returns false.
  text->set_color(0xFFFF0000);
  text->update_layout();
  for (const LayoutLine& line : text->layout_lines()) EXPECT_EQ(line.color, 0xFFFF0000u);
  EXPECT_FALSE(text->update_layout()) << "nothing changed since";
}

using GUITextPixels = guitest::GUITest;

TEST_F(GUITextPixels, WrappedSubtitleShowsTwoLines) {
  open_gui();
  // The subtitle spans 0.1..0.9 of 128 pixels; two words do not fit.
  g_gui->show_subtitle(L"WW WW");
  GUIText* subtitle = g_gui->subtitle_text;
  draw_view([&] { subtitle->draw(); });
  ASSERT_EQ(subtitle->layout_line_count(), 2);
  const int line = subtitle->line_height();
  const int y0 = subtitle->layout_lines()[0].y;
  // Lines are one line height apart. Lit-pixel bands centred on each line's y show glyphs for both
  // lines, and nothing is lit above the first band.
  const int y1 = subtitle->layout_lines()[1].y;
  EXPECT_EQ(y1 - y0, line);
  // Each line's glyphs lie in the band below its top, moved up by half a
  // line height.
  EXPECT_GT(lit_pixels(y0 - line / 2, y0 + line / 2), 20);
  EXPECT_GT(lit_pixels(y1 - line / 2, y1 + line / 2), 20);
  EXPECT_EQ(lit_pixels(0, y0 - line / 2 - 2), 0) << "nothing above the first line";
}

}  // namespace
