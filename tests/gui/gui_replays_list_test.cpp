// The replays list: atlas rows and cell sizes, paging, the cell under the
// pointer with the gaps between cells, the grid drawn from the two atlases
// with its frames read back as pixels, and clicks that start unlocked
// replays only.
#include "gui/gui_replays_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_menu.h"
#include "routes/route_fixture.h"
#include "routes/variables.h"
#include "routes_view_fixture.h"

namespace {

using guitest::describe;
using guitest::near;
using guitest::Pixel;
using rendertest::put_file;

constexpr Pixel kNone = {0, 0, 0, 0};
constexpr Pixel kFrameColour = {255, 255, 0, 255};
constexpr Pixel kHoverColour = {255, 0, 255, 255};

// A route file with `count` replays, each unlocked by the variable "REP" +
// its index and playing the one scene.
std::string replays(int count) {
  std::string text = "node 00_A kind 2 at 0 0\n";
  for (int i = 0; i < count; ++i) text += "replay REP" + std::to_string(i) + " 00_A\n";
  return text;
}

using Story = routes_fixture::Story;

struct ListDeleter {
  void operator()(GUIReplaysList* list) const { tracked_delete(&list); }
};
using ListPtr = std::unique_ptr<GUIReplaysList, ListDeleter>;

// Made as the menu loader makes it, and initialised.
ListPtr make_list(float x, float y, float w, float h) {
  const MenuElementBuilders builders{nullptr, nullptr, &GUIReplaysList::make};
  ListPtr list(static_cast<GUIReplaysList*>(builders.replays_list(x, y, w, h, 9, GUICallback())));
  EXPECT_TRUE(list->init());
  return list;
}

TEST(GUIReplaysList, AtlasRowsAreAQuarterOfTheReplaysRoundedUpFromAHalf) {
  const struct {
    int replays, rows;
  } cases[] = {{0, 1}, {1, 1}, {4, 2}, {8, 3}, {9, 3}, {12, 4}, {13, 4}};
  for (const auto& c : cases) {
    Story story(replays(c.replays));
    const ListPtr list = make_list(0, 0, 0.95f, 0.5f);
    EXPECT_EQ(list->replay_count, c.replays);
    EXPECT_EQ(list->atlas_rows, c.rows) << c.replays << " replays";
    EXPECT_FLOAT_EQ(list->atlas_row_step, 1.0f / static_cast<float>(c.rows)) << c.replays << " replays";
  }
}

TEST(GUIReplaysList, CellsAndPagesFollowTheRectangle) {
  const struct {
    float w, h, cell;
    int rows;
  } cases[] = {
      {0.95f, 0.5f, 0.2f, 2},
      {0.55f, 1.0f, 0.1f, 6},
      {0.95f, 0.2f, 0.2f, 1},  // too low for a row: one row all the same
  };
  Story story(replays(0));
  for (const auto& c : cases) {
    const ListPtr list = make_list(0, 0, c.w, c.h);
    EXPECT_NEAR(list->cell_w, c.cell, 1e-6) << c.w;
    EXPECT_EQ(list->cell_h, list->cell_w);
    EXPECT_EQ(list->rows_visible, c.rows) << c.w << " x " << c.h;
    EXPECT_EQ(list->per_page, 4 * c.rows);
  }
}

TEST(GUIReplaysList, PagesOfEightForNineReplays) {
  Story story(replays(9));
  const ListPtr list = make_list(0.025f, 0.025f, 0.95f, 0.5f);
  EXPECT_EQ(list->get_count(), 2);
  EXPECT_EQ(list->scroll_up(), 0) << "the first page stays";
  EXPECT_EQ(list->first_visible, 0u);
  EXPECT_EQ(list->scroll_down(), 8);
  EXPECT_EQ(list->first_visible, 8u);
  EXPECT_EQ(list->get_selected(), 1);
  EXPECT_EQ(list->scroll_down(), 16) << "the sum, though the page stays";
  EXPECT_EQ(list->first_visible, 8u);
  EXPECT_EQ(list->scroll_up(), 0);
  EXPECT_EQ(list->get_selected(), 0);
}

TEST(GUIReplaysList, ThePageCountCountsReachablePagesOnly) {
  const struct {
    int replays, pages;
  } cases[] = {{0, 1}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}};
  for (const auto& c : cases) {
    Story story(replays(c.replays));
    const ListPtr list = make_list(0, 0, 0.95f, 0.5f);
    EXPECT_EQ(list->get_count(), c.pages) << c.replays << " replays";
    // Every counted page can be scrolled to.
    for (int page = 1; page < c.pages; ++page) list->scroll_down();
    EXPECT_EQ(list->get_selected(), c.pages - 1) << c.replays << " replays";
  }
}

TEST(GUIReplaysList, ThePointerIsOnACellNotInTheGapAfterIt) {
  Story story(replays(9));
  const ListPtr list = make_list(0.025f, 0.025f, 0.95f, 0.5f);
  // Relative to the list's corner; cells of 0.2 every 0.25.
  const struct {
    float px, py;
    int replay;
    const char* what;
  } cases[] = {
      {0.1f, 0.1f, 0, "first cell"},
      {0.199f, 0.199f, 0, "the cell's far corner"},
      {0.225f, 0.1f, -1, "the gap to the right"},
      {0.1f, 0.225f, -1, "the gap below"},
      {0.26f, 0.1f, 1, "second column"},
      {0.1f, 0.26f, 4, "second row"},
      {0.9f, 0.3f, 7, "last cell of the page"},
      {0.1f, 0.51f, -1, "below the page"},
      {-0.01f, 0.1f, -1, "left of the list"},
  };
  for (const auto& c : cases) EXPECT_EQ(list->replay_at(c.px, c.py), c.replay) << c.what;
  list->scroll_down();
  EXPECT_EQ(list->replay_at(0.1f, 0.1f), 8) << "page 2 starts at replay 8";
  EXPECT_EQ(list->replay_at(0.26f, 0.1f), -1) << "past the last replay";
}

// Atlases of 4 x 3 cells of 4 x 4 texels, one colour per replay; frames of
// 4 x 4 texels with a ring of one texel around a clear middle.
Pixel on_colour(int i) { return {255, static_cast<uint8_t>(20 * i), 0, 255}; }
Pixel off_colour(int i) { return {0, static_cast<uint8_t>(20 * i), 255, 255}; }

std::string atlas(Pixel (*colour)(int)) {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      const Pixel p = colour(y / 4 * 4 + x / 4);
      rgba.insert(rgba.end(), p.begin(), p.end());
    }
  }
  return rendertest::png_file(16, 12, rgba);
}

std::string ring(Pixel colour) {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const Pixel p = (x == 0 || x == 3 || y == 0 || y == 3) ? colour : kNone;
      rgba.insert(rgba.end(), p.begin(), p.end());
    }
  }
  return rendertest::png_file(4, 4, rgba);
}

class GUIReplaysListTest : public routesview::RoutesViewTest {
 protected:
  void SetUp() override {
    RoutesViewTest::SetUp();
    put_file("SYSTEM/REPLAY/SCENE_ON.PNG", atlas(&on_colour));
    put_file("SYSTEM/REPLAY/SCENE_OFF.PNG", atlas(&off_colour));
    put_file("SYSTEM/REPLAY/SCENE_NORM.PNG", ring(kFrameColour));
    put_file("SYSTEM/REPLAY/SCENE_MOUSE.PNG", ring(kHoverColour));
    story_ = std::make_unique<Story>(replays(9));
    // Even replays are unlocked; replay 1's variable holds 2, which is not
    // an unlock.
    for (int i = 0; i < 9; i += 2) story_->vars->set_var("REP" + std::to_string(i), 1);
    story_->vars->set_var("REP1", 2);
    list_ = make_list(0.025f, 0.025f, 0.95f, 0.5f);
  }
  void TearDown() override {
    list_.reset();
    story_.reset();
    RoutesViewTest::TearDown();
  }

  // Cells are 25.6 pixels wide every 32, from 3.2 pixels in.
  static int cell_left(int k) { return 3 + 32 * (k % 4) + 1; }
  static int cell_top(int k) { return 3 + 32 * (k / 4) + 1; }
  static int cell_middle_x(int k) { return 16 + 32 * (k % 4); }
  static int cell_middle_y(int k) { return 16 + 32 * (k / 4); }
  static float view_x(int k) { return at(cell_middle_x(k)); }
  static float view_y(int k) { return at(cell_middle_y(k)); }

  void draw() {
    draw_view([&] { list_->draw(); });
  }
  void expect_cell(int k, const Pixel& picture, const Pixel& frame, const std::string& what) {
    const Pixel middle = pixel(cell_middle_x(k), cell_middle_y(k));
    const Pixel edge = pixel(cell_left(k), cell_middle_y(k));
    EXPECT_TRUE(near(middle, picture)) << what << ": cell " << k << " shows " << describe(middle);
    EXPECT_TRUE(near(edge, frame)) << what << ": cell " << k << " is framed in " << describe(edge);
  }
  // `pressed`: the left button went down in this frame; `held`: it is down.
  void move(float x, float y, bool pressed = false, bool held = false) {
    g_gui->process_mouse(guitest::pointer_at(x, y, pressed, held));
  }
  void click(float x, float y) {
    move(x, y, true, true);
    move(x, y);
  }

  std::unique_ptr<Story> story_;
  ListPtr list_;
};

TEST_F(GUIReplaysListTest, CellsShowTheirAtlasPictureUnderAFrame) {
  draw();
  for (int k = 0; k < 8; ++k) {
    expect_cell(k, k % 2 == 0 ? on_colour(k) : off_colour(k), kFrameColour, "page 1");
  }
  EXPECT_TRUE(near(pixel(cell_middle_x(0), cell_middle_y(8)), kNone)) << "two rows per page";
  EXPECT_TRUE(near(pixel(cell_left(1) - 4, cell_middle_y(0)), kNone)) << "the gap between cells";

  move(view_x(5), view_y(5));
  EXPECT_EQ(list_->hovered, 5);
  draw();
  expect_cell(5, off_colour(5), kHoverColour, "hovered");
  expect_cell(4, on_colour(4), kFrameColour, "beside the hovered cell");

  move(view_x(5) + 0.125f, view_y(5));
  EXPECT_EQ(list_->hovered, -1) << "the gap hovers nothing";
  draw();
  expect_cell(5, off_colour(5), kFrameColour, "no longer hovered");

  list_->scroll_down();
  draw();
  expect_cell(0, on_colour(8), kFrameColour, "page 2 shows replay 8");
  EXPECT_TRUE(near(pixel(cell_middle_x(1), cell_middle_y(1)), kNone)) << "and nothing else";
}

TEST_F(GUIReplaysListTest, AClickStartsAnUnlockedReplayOnly) {
  click(view_x(1), view_y(1));
  EXPECT_TRUE(client_.starts.empty()) << "replay 1 is locked";
  click(view_x(5) + 0.125f, view_y(5));
  EXPECT_TRUE(client_.starts.empty()) << "a click in a gap";
  click(view_x(2), view_y(2));
  EXPECT_EQ(client_.starts, (std::vector<std::pair<int, int>>{{2, 2}}));
  EXPECT_EQ(list_->hovered, -1) << "a click ends the hover";

  // A press that began beside the list and ends on a replay starts it too.
  client_.starts.clear();
  move(0.99f, 0.99f, true, true);
  move(view_x(4), view_y(4), false, true);
  move(view_x(4), view_y(4));
  EXPECT_EQ(client_.starts, (std::vector<std::pair<int, int>>{{2, 4}}));

  client_.starts.clear();
  list_->scroll_down();
  click(view_x(0), view_y(0));
  EXPECT_EQ(client_.starts, (std::vector<std::pair<int, int>>{{2, 8}})) << "on page 2";
}

TEST_F(GUIReplaysListTest, NoClicksBehindADialogOrFromAHiddenList) {
  client_.dialog = true;
  move(view_x(0), view_y(0));
  EXPECT_EQ(list_->hovered, -1) << "the pointer is ignored behind a dialog";
  click(view_x(0), view_y(0));
  EXPECT_TRUE(client_.starts.empty());
  client_.dialog = false;

  // Hovered, then hidden by a change of page: the press of whatever the
  // other page has at that place does not start the replay.
  move(view_x(0), view_y(0));
  EXPECT_EQ(list_->hovered, 0);
  list_->set_visible(false);
  click(view_x(0), view_y(0));
  EXPECT_TRUE(client_.starts.empty());
  EXPECT_EQ(list_->hovered, -1);
}

}  // namespace
