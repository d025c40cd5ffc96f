// qvtool style check|sheet, run as a program in a game directory made by
// the test.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "gui_fixture.h"
#include "support/temp_dir.h"

namespace {

using guitest::Pixel;
using guitest::qvtool;
using guitest::ToolRun;

// Each test starts with EXTENTIONS.INI and the good test style and atlas written fresh.
class QvtoolStyle : public ::testing::Test {
 protected:
  void SetUp() override {
    rendertest::put_file("EXTENTIONS.INI", "SYSTEM=.PNG|.JPG\n");
    write(guitest::test_style_text(), guitest::test_atlas_png());
  }
  // An empty png leaves any TEST.PNG already present in place, so a case that wants no atlas has
  // to remove the file first.
  void write(const std::string& stl, const std::string& png) {
    rendertest::put_file("SYSTEM/STYLES/TEST.STL", stl);
    if (!png.empty()) rendertest::put_file("SYSTEM/STYLES/TEST.PNG", png);
  }
  testsupport::TempDir dir_;
};

// Only the first occurrence is replaced. The pattern must be in text, because find returning npos
// makes replace throw std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST_F(QvtoolStyle, CheckAcceptsAGoodStyle) {
  const ToolRun run = qvtool({"style", "check", "TEST"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("SYSTEM/STYLES/TEST.STL: 4 entries (1 Button, 1 CheckBox, 1 TrackBar, 1 SavedGames), "
                            "atlas 128x64: OK"),
            std::string::npos)
      << run.output;
}

// Each case writes one broken style and expects exit status 1 and its message. A style name with
// no .STL also gives 1, and the action "paint" gives 2.
TEST_F(QvtoolStyle, CheckReportsEveryProblem) {
  const std::string good = guitest::test_style_text();
  struct Case {
    const char* name;
    std::string stl;
    bool with_atlas;
    const char* message;
  };
  const Case cases[] = {
      {"rectangle outside", replaced(good, "0\t40\t8\t8\t8\t40", "0\t40\t8\t8\t125\t40"), true,
       "TrackBar \"Bar\" state 1 rectangle 2 (125, 40, 8, 8) lies outside the 128x64 atlas"},
      {"stated size differs", replaced(good, "W\t128", "W\t256"), true,
       "the atlas picture is 128x64, the style states 256x64"},
      {"no stated size", replaced(replaced(good, "W\t128\n", ""), "H\t64\n", ""), true,
       "no W and H lines before the entries"},
      {"no atlas", good, false, "SYSTEM/STYLES/TEST: the atlas picture is missing or cannot be decoded"},
      {"does not parse", good + "CheckBox\tX\t0\t0\n", true, "line 25: CheckBox header has 4 fields, 5 needed"},
  };
  for (const Case& c : cases) {
    // The file is removed before every write because write() with an empty png does not delete an
    // atlas left by an earlier case.
    std::remove("SYSTEM/STYLES/TEST.PNG");
    write(c.stl, c.with_atlas ? guitest::test_atlas_png() : "");
    const ToolRun run = qvtool({"style", "check", "TEST"});
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << "\n" << run.output;
  }
  const ToolRun missing = qvtool({"style", "check", "NONE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("SYSTEM/STYLES/NONE.STL: not found"), std::string::npos) << missing.output;
  EXPECT_EQ(qvtool({"style", "paint", "TEST"}).status, 2);
}

// A decoded picture with 4 RGBA bytes per pixel, row by row. w and h stay 0 when the file cannot
// be read.
struct Png {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgba;
  Pixel at(int x, int y) const {
    // For example, pixel (2, 1) in a 128-wide picture starts at byte (128 + 2) * 4 = 520.
    const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

// Uses libpng's simplified API. A failed begin returns an empty Png, so the size assertions fail
// instead of reading pixels. Setting format after begin makes finish convert to RGBA, and stride 0
// means tightly packed rows.
Png read_png(const std::string& path) {
  Png png;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return png;
  image.format = PNG_FORMAT_RGBA;
  png.w = static_cast<int>(image.width);
  png.h = static_cast<int>(image.height);
  png.rgba.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr);
  return png;
}

TEST_F(QvtoolStyle, SheetDrawsEveryEntryInEveryState) {
  const ToolRun run = qvtool({"style", "sheet", "TEST", "sheet.png"});
  ASSERT_EQ(run.status, 0) << run.output;
  // Rows in name order; every cell is 96 pixels (the largest preview) with
  // 8-pixel gaps.
  EXPECT_NE(run.output.find("row 1 (y 8): TrackBar \"Bar\": empty, filled, at 65"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("row 2 (y 112): CheckBox \"Box\": normal, normal checked, disabled"), std::string::npos);
  EXPECT_NE(run.output.find("row 3 (y 216): Button \"ButtonStd\": normal, disabled, mouse over, pressed"),
            std::string::npos);
  const Png sheet = read_png("sheet.png");
  // The sheet has an 8-pixel margin plus 8 columns of 96 + 8 = 104 pixels: 8 + 8 * 104 = 840 wide,
  // and with 4 rows 8 + 4 * 104 = 424 high.
  ASSERT_EQ(sheet.w, 8 + 8 * 104);
  ASSERT_EQ(sheet.h, 8 + 4 * 104);
  // This is the left edge of a column; cell(2) is 8 + 2 * 104 = 216.
  auto cell = [](int column) { return 8 + column * 104; };
  // Button states fill columns 0 to 3 of the row at y 216, sampled at the cell centre (+48) and in
  // the frame (+4). CheckBox state s fills columns 2s and 2s + 1 at y 112, sampled at +32.
  for (int state = 0; state < 4; ++state) {
    EXPECT_TRUE(guitest::near(sheet.at(cell(state) + 48, 216 + 48), guitest::kStateColor[state])) << state;
    EXPECT_TRUE(guitest::near(sheet.at(cell(state) + 4, 216 + 4), guitest::kFrameColor)) << state;
    EXPECT_TRUE(guitest::near(sheet.at(cell(2 * state) + 32, 112 + 32), guitest::kStateColor[state])) << state;
    EXPECT_TRUE(guitest::near(sheet.at(cell(2 * state + 1) + 32, 112 + 32), guitest::kCheckedColor)) << state;
  }
  // The TrackBar row is at y 8. In column 2, x + 30 falls in the filled part and x + 80 in the
  // empty part.
  EXPECT_TRUE(guitest::near(sheet.at(cell(2) + 30, 8 + 16), guitest::kFilledBarColor));
  EXPECT_TRUE(guitest::near(sheet.at(cell(2) + 80, 8 + 16), guitest::kEmptyBarColor));
  EXPECT_TRUE(testsupport::file_exists("sheet.png"));
  // With no output name the sheet is written to TEST_sheet.png.
  EXPECT_EQ(qvtool({"style", "sheet", "TEST"}).status, 0);
  EXPECT_TRUE(testsupport::file_exists("TEST_sheet.png")) << "the default name";
}

// Rectangles that check reports as outside the atlas are drawn as far as
// they lie on it: the sheet stays the size of a good style's.
TEST_F(QvtoolStyle, SheetOfRectanglesFarOutsideTheAtlasStaysSmall) {
  const std::string good = guitest::test_style_text();
  // The cases use rectangles of about two billion pixels, far negative positions, and a checked
  // offset of 1e30 or nan. The sheet must still be written, and the output must hold no "runtime
  // error" report.
  const std::pair<const char*, std::string> cases[] = {
      {"huge strip piece", replaced(good, "0\t40\t8\t8\t8\t40", "0\t40\t2000000000\t2000000000\t8\t40")},
      {"far left and up", replaced(good, "0\t40\t8\t8\t8\t40", "-2000000000\t-2000000000\t8\t8\t8\t40")},
      {"huge frame pieces",
       replaced(good, "0\t0\t8\t8\t16\t0\t8\t8", "0\t0\t2000000000\t2000000000\t16\t0\t2000000000\t2000000000")},
      {"huge checked offset", replaced(good, "CheckBox\tBox\t0\t0\t8", "CheckBox\tBox\t0\t0\t1e30")},
      {"checked offset not a number", replaced(good, "CheckBox\tBox\t0\t0\t8", "CheckBox\tBox\t0\t0\tnan")},
  };
  for (const auto& [name, stl] : cases) {
    write(stl, guitest::test_atlas_png());
    const ToolRun run = qvtool({"style", "sheet", "TEST", "far.png"});
    ASSERT_EQ(run.status, 0) << name << "\n" << run.output;
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << name << "\n" << run.output;
    const Png sheet = read_png("far.png");
    // At most three atlas widths or heights a cell, eight cells a row.
    EXPECT_LE(sheet.w, 8 + 8 * (3 * 128 + 8)) << name;
    EXPECT_LE(sheet.h, 8 + 4 * (3 * 64 + 8)) << name;
  }
}

}  // namespace
