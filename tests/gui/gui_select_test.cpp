// GUISelect: the two options cut from the choice sheet and their highlight,
// the still or moving background, and the flag a click writes; drawn into
// the view target and read back.
#include "gui/gui_select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui_fixture.h"
#include "media/video_stream.h"
#include "routes/variables.h"
#include "storage/fs.h"
#include "support/archive_pack.h"

namespace {

using guitest::describe;
using guitest::near;
using guitest::Pixel;

// The sheet's quarters: normal left, normal right (top row), highlighted
// left, highlighted right (bottom row).
constexpr Pixel kNormalLeft = {255, 0, 0, 255};
constexpr Pixel kNormalRight = {0, 255, 0, 255};
constexpr Pixel kLitLeft = {0, 0, 255, 255};
constexpr Pixel kLitRight = {255, 255, 0, 255};
constexpr Pixel kPicture = {128, 0, 128, 255};
constexpr Pixel kNothing = {0, 0, 0, 0};
constexpr int16_t kFlag = 421;

std::string sheet_png() { return guitest::quarters_png(16, kNormalLeft, kNormalRight, kLitLeft, kLitRight); }

// Collects, in order, the action numbers the select reports through its callback.
struct Clicks {
  std::vector<int> actions;
};
// The context's owner is the `&clicks_` that make() hands to GUICallback, so every report lands in
// the fixture's list.
bool record_click(int action, const GUICallbackContext* context) {
  static_cast<Clicks*>(context->owner())->actions.push_back(action);
  return true;
}

class GUISelectTest : public guitest::GUITest {
 protected:
  // The archive is packed before the new FS is made and initialised, so the FS finds the three
  // entries that id() looks up; the FS the base fixture made is deleted first.
  void SetUp() override {
    GUITest::SetUp();
    open_gui();
    testsupport::pack_archive("DATA", {{"BG/SHEET.PNG", sheet_png()},
                                       {"BG/BACK.PNG", rendertest::solid_png(4, 4, kPicture)},
                                       {"MOVIE/LOOP.MP4", testsupport::read_file(std::string(QUORVEL_MEDIA_DIR) +
                                                                              "/COLOURS.MP4")}});
    tracked_delete(&fs_);
    fs_ = new FS("");
    ASSERT_TRUE(fs_->init());
    // The tests read the flag a click writes back from this Variables.
    variables_ = new Variables();
  }
  void TearDown() override {
    // Deleted before the base teardown, which releases the GUI.
    delete variables_;
    GUITest::TearDown();
  }

  // The entry id of a packed file; the tests pass -1 instead to mean that a sheet, picture or
  // movie is absent.
  int id(const std::string& name) const { return fs_->find(name); }

  // The element is initialised before it is returned, and each test frees it with tracked_delete.
  GUISelect* make(int sheet, int picture, int movie) {
    auto* select = new GUISelect(0, 0, 1, 1, sheet, picture, movie, kFlag, GUICallback(&record_click, &clicks_));
    select->init();
    return select;
  }

  // The element drawn alone over a cleared view.
  void draw(GUISelect* select) {
    draw_view([&] { select->draw(); });
  }

  // A press and then a release at the same point, so a test sees the whole click.
  void click(float x, float y) {
    g_gui->process_mouse(guitest::pointer_at(x, y, true, true));
    g_gui->process_mouse(guitest::pointer_at(x, y, false, false));
  }

  Variables* variables_ = nullptr;
  Clicks clicks_;
};

TEST_F(GUISelectTest, TheOptionUnderThePointerShowsItsHighlightedLook) {
  GUISelect* select = make(id("BG/SHEET.PNG"), id("BG/BACK.PNG"), -1);
  const struct {
    const char* step;
    float pointer_x;  // < 0: no pointer frame; > 1: disable; 2: enable again
    Pixel left;
    Pixel right;
  } steps[] = {
      {"no pointer yet", -1, kNormalLeft, kNormalRight},
      {"over the left half", 0.25f, kLitLeft, kNormalRight},
      {"over the right half, high up", 0.75f, kNormalLeft, kLitRight},
      {"disabled", 3, kNormalLeft, kNormalRight},
      {"enabled again, pointer not moved", 2, kNormalLeft, kNormalRight},
      {"the pointer moves", 0.3f, kLitLeft, kNormalRight},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (s.pointer_x == 3) {
      select->set_enabled(false);
    } else if (s.pointer_x == 2) {
      select->set_enabled(true);
    } else if (s.pointer_x >= 0) {
      // The pointer's height is changed along with its half (0.05 on the right, 0.9 on the left),
      // so only the half decides which option lights up.
      g_gui->process_mouse(guitest::pointer_at(s.pointer_x, s.pointer_x > 0.5f ? 0.05f : 0.9f, false, false));
    }
    draw(select);
    // Each option is sampled halfway up, in the middle of its half of the element.
    EXPECT_TRUE(near(view_pixel(0.25f, 0.5f), s.left)) << describe(view_pixel(0.25f, 0.5f));
    EXPECT_TRUE(near(view_pixel(0.75f, 0.5f), s.right)) << describe(view_pixel(0.75f, 0.5f));
  }
  tracked_delete(&select);
}

TEST_F(GUISelectTest, AClickWritesTheFlagOfItsHalf) {
  GUISelect* select = make(id("BG/SHEET.PNG"), -1, -1);
  const struct {
    float x;
    uint8_t flag;
  } cases[] = {{0.5f, 1}, {0.5001f, 0}, {0.1f, 1}, {0.99f, 0}};
  for (const auto& c : cases) {
    // The flag is set to 7 before each click, so a value left by an earlier case cannot pass.
    variables_->set_flag(static_cast<uint16_t>(kFlag), 7);
    click(c.x, 0.5f);
    EXPECT_EQ(variables_->get_flag(static_cast<uint16_t>(kFlag)), c.flag) << c.x;
  }
  // Every click reports action 0, whichever half it lands on.
  EXPECT_EQ(clicks_.actions, std::vector<int>(4, 0));

  select->set_enabled(false);
  click(0.1f, 0.5f);
  // The last case left 0, so a left-half click that got through would have written 1.
  EXPECT_EQ(variables_->get_flag(static_cast<uint16_t>(kFlag)), 0) << "a disabled screen takes no click";
  EXPECT_EQ(clicks_.actions.size(), 4u);
  tracked_delete(&select);
}

TEST_F(GUISelectTest, WithoutASheetOnlyTheBackgroundIsDrawnAndClicksStillCount) {
  GUISelect* select = make(-1, id("BG/BACK.PNG"), -1);
  draw(select);
  EXPECT_TRUE(near(view_pixel(0.25f, 0.5f), kPicture)) << describe(view_pixel(0.25f, 0.5f));
  EXPECT_TRUE(near(view_pixel(0.75f, 0.9f), kPicture));
  click(0.75f, 0.5f);
  EXPECT_EQ(variables_->get_flag(static_cast<uint16_t>(kFlag)), 0);
  EXPECT_EQ(clicks_.actions.size(), 1u);
  tracked_delete(&select);

  // Nothing at all: nothing drawn.
  select = make(-1, -1, -1);
  draw(select);
  EXPECT_TRUE(near(view_pixel(0.5f, 0.5f), kNothing)) << describe(view_pixel(0.5f, 0.5f));
  tracked_delete(&select);
}

TEST_F(GUISelectTest, AMovieLoopsBehindTheOptionsAndGoesWithTheScreen) {
  // The count of tracked allocations before the element exists; after each delete it must match,
  // so the movie frees all it took.
  const size_t before = MemoryManager::live_entries();
  GUISelect* select = make(-1, id("BG/BACK.PNG"), id("MOVIE/LOOP.MP4"));
  ASSERT_NE(select->movie(), nullptr);
  EXPECT_TRUE(select->movie()->loop);
  draw(select);
  // The clip's first second is red; the movie covers the still picture.
  EXPECT_TRUE(near(view_pixel(0.5f, 0.5f), {255, 0, 0, 255}, 40)) << describe(view_pixel(0.5f, 0.5f));
  tracked_delete(&select);
  EXPECT_EQ(MemoryManager::live_entries(), before) << MemoryManager::report();

  // An entry that is no movie is dropped: the screen shows its picture.
  select = make(-1, id("BG/BACK.PNG"), id("BG/SHEET.PNG"));
  EXPECT_EQ(select->movie(), nullptr);
  draw(select);
  EXPECT_TRUE(near(view_pixel(0.5f, 0.5f), kPicture));
  tracked_delete(&select);
  EXPECT_EQ(MemoryManager::live_entries(), before) << MemoryManager::report();
}

}  // namespace
