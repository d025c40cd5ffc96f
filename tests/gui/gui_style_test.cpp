/*
 * Tests GUIStyle, which parses a style's text into three colours and named entries whose pixel
 * rectangles are divided by the atlas size W and H into texture units. The parse tests feed text
 * through an in-memory Stream via ParsedStyle and check values, the line syntax, failures that
 * name file, line and reason, and problems that are reported without failing. The GL tests load
 * styles through g_gui->get_style, which takes the atlas and its size and caches a style only once
 * it has loaded.
 */
#include "gui/gui_style.h"

#include <gtest/gtest.h>

#include <string>

#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui_fixture.h"
#include "storage/stream.h"

namespace {

// Parses `text` as a style's ".STL" file, without an atlas.
class ParsedStyle {
 public:
  // The text goes into a fresh Stream that is rewound to its start before read; the stream is
  // freed once read returns. "TEST.STL" is the name that error messages begin with.
  explicit ParsedStyle(const std::string& text) : style_(new GUIStyle()) {
    Stream* stream = new Stream();
    stream->write(text.data(), static_cast<int64_t>(text.size()));
    stream->seek(0, kSeekSet);
    ok_ = style_->read(stream, "TEST.STL");
    tracked_delete(&stream);
  }
  ~ParsedStyle() { tracked_delete(&style_); }
  GUIStyle* operator->() const { return style_; }
  bool ok() const { return ok_; }

 private:
  GUIStyle* style_;
  bool ok_ = false;
};

// A 100 by 50 atlas: x and w are divided by 100, y and h by 50.
const std::string kSize = "W\t100\nH\t50\n";
// Four state lines of one 10 by 10 rectangle each, stepping x by 10.
const std::string kBoxStates = "0\t0\t10\t10\n10\t0\t10\t10\n20\t0\t10\t10\n30\t0\t10\t10\n";

TEST(GUIStyle, ColoursSubtractTheAlphaBitFromTheHexValue) {
  // Each value is read as hex and 0x01000000 is subtracted modulo 2^32. For example "1FF0000"
  // gives 0x01FF0000 - 0x01000000 = 0x00FF0000; "FFFFFF" wraps to 0xFFFFFFFF; "-1" gives
  // 0xFEFFFFFF. A 0x prefix is taken, and trailing junk after the digits is ignored.
  const std::pair<const char*, uint32_t> cases[] = {
      {"FFFFFF", 0xFFFFFFFF}, {"0000FF", 0xFF0000FF}, {"FF0000", 0xFFFF0000}, {"7F", 0xFF00007F},
      {"1FF0000", 0x00FF0000}, {"1FFFFFF", 0x00FFFFFF}, {"0x00FF00", 0xFF00FF00}, {"-1", 0xFEFFFFFF},
      {"ff00ffjunk", 0xFFFF00FF},
  };
  for (const auto& [field, expected] : cases) {
    ParsedStyle style(std::string("Enabled\t") + field + "\nDisabled\t" + field + "\nMouseOver\t" + field + "\n");
    ASSERT_TRUE(style.ok()) << field;
    EXPECT_EQ(style->color_enabled, expected) << field;
    EXPECT_EQ(style->color_disabled, expected) << field;
    EXPECT_EQ(style->color_mouse_over, expected) << field;
  }
}

TEST(GUIStyle, EntriesStoreTheirRectanglesInTextureUnits) {
  std::string button = "Button\tB\t4\t2\n";
  for (int k = 0; k < 4; ++k) {
    // Rectangle r of state k lies at (10r, 10k), 10 by 5 pixels.
    for (int r = 0; r < 9; ++r) button += std::to_string(r * 10) + "\t" + std::to_string(k * 10) + "\t10\t5\t";
    button += "\n";
  }
  ParsedStyle style(kSize + button + "CheckBox\tC\t1\t2\t25\n" + kBoxStates +
                    "TrackBar\tT\t0\t0\n" + "0\t0\t1\t1\t1\t0\t1\t1\t2\t0\t1\t1\n" + "3\t0\t1\t1\t4\t0\t1\t1\t5\t0\t1\t1\n" +
                    "SavedGames\tS\t7\t8\n" + kBoxStates);
  ASSERT_TRUE(style.ok()) << style->error();
  const StyleEntry* b = style->get_entry("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->param1, 4);
  EXPECT_EQ(b->param2, 2);
  // State 3, rectangle 8: 80/100 = 0.8, 30/50 = 0.6, 10/100 = 0.1, 5/50 = 0.1.
  const UVRect centre = b->rect(3, 8);
  EXPECT_FLOAT_EQ(centre.s, 0.8f);
  EXPECT_FLOAT_EQ(centre.t, 0.6f);
  EXPECT_FLOAT_EQ(centre.w, 0.1f);
  EXPECT_FLOAT_EQ(centre.h, 0.1f);

  const StyleEntry* c = style->get_entry("C");
  ASSERT_NE(c, nullptr);
  // 25 pixels over a width of 100.
  EXPECT_FLOAT_EQ(c->param3, 0.25f) << "the checked offset over the atlas width";
  EXPECT_FLOAT_EQ(c->rect(2, 0).s, 0.2f) << "each state in the first rectangle of its block";
  // A check box keeps a block of 36 floats (nine rectangles of four) per state, so state 3's x,
  // 30/100, sits at index 108.
  EXPECT_FLOAT_EQ(c->rects[36 * 3], 0.3f);

  const StyleEntry* t = style->get_entry("T");
  ASSERT_NE(t, nullptr);
  // The six track bar rectangles are stored four floats apart, with x 0 to 5 pixels over 100.
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(t->rects[i * 4], i / 100.0f) << "strips follow each other";

  const StyleEntry* s = style->get_entry("S");
  ASSERT_NE(s, nullptr);
  // Saved-games states take four floats each, so state 3's x, 30/100, sits at index 12.
  EXPECT_FLOAT_EQ(s->rects[12], 0.3f) << "frame pieces follow each other";
  EXPECT_TRUE(style->problems().empty());
  EXPECT_EQ(style->get_entry("missing"), nullptr);
}

TEST(GUIStyle, LineSyntax) {
  const std::string box = "CheckBox\tX\t0\t0\t0\n";
  // Leading spaces are dropped; a leading TAB makes an empty key.
  ParsedStyle spaced(kSize + "   " + box + kBoxStates);
  EXPECT_NE(spaced->get_entry("X"), nullptr);
  ParsedStyle tabbed(kSize + "\t" + box + "Enabled\t000001\n");
  ASSERT_TRUE(tabbed.ok());
  EXPECT_EQ(tabbed->get_entry("X"), nullptr);
  // 000001 minus the alpha bit gives 0xFF000001.
  EXPECT_EQ(tabbed->color_enabled, 0xFF000001u) << "the lines after an ignored header are read as keys";

  // Comments and blank lines may sit between a header and its states; the
  // same line elsewhere is an unknown key.
  ParsedStyle commented("# top\r\n" + kSize + box + "# states follow\r\n\r\n   \n" + kBoxStates + "Label\tignored\n");
  ASSERT_TRUE(commented.ok()) << commented->error();
  EXPECT_FLOAT_EQ(commented->get_entry("X")->rect(3, 0).s, 0.3f);

  // A header of a known name replaces the entry.
  ParsedStyle replaced(kSize + box + kBoxStates + "CheckBox\tX\t5\t6\t0\n" + kBoxStates);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->get_entry("X")->param1, 5);
  EXPECT_EQ(replaced->entries().size(), 1u);

  // Keys are case-sensitive.
  ParsedStyle lower("enabled\t000001\n");
  ASSERT_TRUE(lower.ok());
  // The unknown key leaves the colour at its default, 0xFFFFFFFF.
  EXPECT_EQ(lower->color_enabled, 0xFFFFFFFFu);
}

TEST(GUIStyle, BadFilesFailWithTheLineAndReason) {
  const std::pair<std::string, const char*> cases[] = {
      {"Enabled\n", "line 1: Enabled without a colour"},
      {"Enabled\tpurple\n", "line 1: Enabled colour is not a 32-bit hex number"},
      {"Enabled\tFFFFFFFF\n", "line 1: Enabled colour is not a 32-bit hex number"},
      {"W\twide\n", "line 1: W is not a number"},
      {"W\t0\n", "line 1: W must be positive"},
      {"H\t99999999999\n", "line 1: H is not a number"},
      {"CheckBox\tX\t0\t0\t0\n" + kBoxStates, "line 1: W and H must come before the first entry"},
      {kSize + "Button\tX\t1\n", "line 3: Button header has 3 fields, 4 needed"},
      {kSize + "CheckBox\tX\t1\t1\n", "line 3: CheckBox header has 4 fields, 5 needed"},
      {kSize + "CheckBox\tX\tone\t1\t0\n", "line 3: CheckBox \"X\": its parameters are not numbers"},
      {kSize + "CheckBox\tX\t0\t0\tfar\n", "line 3: CheckBox \"X\": the checked offset is not a number"},
      {kSize + "CheckBox\tX\t0\t0\t0\n0\t0\t10\n", "line 4: state line 1 of \"X\" has 3 fields, 4 needed"},
      {kSize + "CheckBox\tX\t0\t0\t0\n0\t0\t10\t\t\n", "line 4: field 4 of \"X\" is not a number: \"\""},
      {kSize + "CheckBox\tX\t0\t0\t0\n0\t0\t10\t10\n", "line 4: the file ends before the state lines of \"X\""},
  };
  for (const auto& [text, reason] : cases) {
    ParsedStyle style(text);
    EXPECT_FALSE(style.ok()) << text;
    // Each reason must follow the file name, so a message reads "TEST.STL line N: ...".
    EXPECT_NE(style->error().find(std::string("TEST.STL ") + reason), std::string::npos)
        << text << "\ngave: " << style->error();
  }
}

TEST(GUIStyle, RectanglesOutsideTheAtlasAndShapelessLooksAreReported) {
  std::string button = "Button\tB\t0\t0\n";
  for (int k = 0; k < 4; ++k) {
    for (int r = 0; r < 9; ++r) button += k == 1 ? "0\t0\t0\t0\t" : "0\t0\t5\t5\t";
    button += "\n";
  }
  // States 2, 3 and 4 fall outside the 100 by 50 atlas: x 95 + 10 > 100, y of -1, and y 45 + 10 >
  // 50.
  ParsedStyle style(kSize + "CheckBox\tX\t0\t0\t0\n0\t0\t10\t10\n95\t0\t10\t10\n0\t-1\t10\t10\n0\t45\t10\t10\n" +
                    button);
  ASSERT_TRUE(style.ok()) << "the style survives them";
  const std::vector<std::string>& problems = style->problems();
  // Four problems: the Button's nine zero-size rectangles in state 2 are reported once, as a
  // single problem.
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_NE(problems[0].find("CheckBox \"X\" state 2 rectangle 1 (95, 0, 10, 10) lies outside the 100x50 atlas"),
            std::string::npos)
      << problems[0];
  EXPECT_NE(problems[1].find("state 3"), std::string::npos);
  EXPECT_NE(problems[2].find("state 4"), std::string::npos);
  EXPECT_NE(problems[3].find("Button \"B\" state 2 has no width or height: it is not drawn"), std::string::npos)
      << problems[3];
}

using GUIStyleGL = guitest::GUITest;

TEST_F(GUIStyleGL, LoadTakesTheAtlasAndItsSizeAndTheManagerCachesIt) {
  open_gui();
  write_style("TEST", guitest::test_style_text(), guitest::test_atlas_png());
  // Without W and H the atlas's own size measures the rectangles.
  write_style("NOSIZE", "CheckBox\tBox\t0\t0\t8\n" + kBoxStates, guitest::test_atlas_png());
  GUIStyle* style = g_gui->get_style("TEST");
  ASSERT_NE(style, nullptr);
  // The atlas was made into a texture.
  EXPECT_NE(style->atlas_texture.get(), -1);
  EXPECT_EQ(style->color_mouse_over, 0xFF00FF00u);
  EXPECT_NE(style->get_entry("ButtonStd"), nullptr);
  EXPECT_EQ(g_gui->get_style("TEST"), style) << "cached";

  GUIStyle* unsized = g_gui->get_style("NOSIZE");
  ASSERT_NE(unsized, nullptr);
  EXPECT_FALSE(unsized->size_given());
  EXPECT_EQ(unsized->atlas_width, 128);
  EXPECT_FLOAT_EQ(unsized->get_entry("Box")->rect(1, 0).s, 10.0f / 128);
}

TEST_F(GUIStyleGL, StylesThatDoNotLoadAreNotCached) {
  open_gui();
  rendertest::put_file("SYSTEM/STYLES/NOSTL.PNG", guitest::test_atlas_png());
  rendertest::put_file("SYSTEM/STYLES/NOATLAS.STL", guitest::test_style_text());
  rendertest::LogCapture log;
  // Neither failure is cached, so a later call tries the files again.
  EXPECT_EQ(g_gui->get_style("NOSTL"), nullptr) << "an atlas without its .STL file";
  EXPECT_EQ(g_gui->get_style("NOATLAS"), nullptr);
  EXPECT_NE(log.text().find("Style: Unable to open atlas file for style \"NOATLAS\""), std::string::npos)
      << log.text();
  // Now that the file exists, the next call loads it.
  rendertest::put_file("SYSTEM/STYLES/NOSTL.STL", guitest::test_style_text());
  EXPECT_NE(g_gui->get_style("NOSTL"), nullptr);
}

}  // namespace
