// The saves list: the scan of "./SAVES/" (order, damaged and old files),
// pages of previews with their dates and days read back as pixels, the
// pointer driving hover, loading and the delete question, deletion, the node
// filter, and a save of the renderer's scene picture listed as the latest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/localization.h"
#include "core/memory_manager.h"
#include "core/save_game.h"
#include "gui/gui.h"
#include "gui/gui_menu.h"
#include "gui/gui_saves_list.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "gui/save_rec.h"
#include "gui_fixture.h"
#include "render/opengl.h"
#include "render/texture_loader.h"
#include "routes/route_fixture.h"
#include "routes/variables.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace {

using guitest::describe;
using guitest::near;
using guitest::Pixel;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

constexpr Pixel kFrame = {255, 255, 0, 255};
constexpr Pixel kHighlight = {255, 0, 255, 255};
// Preview colours, one per save, oldest first.
constexpr Pixel kColours[10] = {{255, 0, 0, 255},   {0, 255, 0, 255},     {0, 0, 255, 255},
                                {0, 255, 255, 255}, {255, 128, 0, 255},   {128, 0, 255, 255},
                                {255, 255, 255, 255}, {0, 128, 0, 255},   {128, 128, 128, 255},
                                {128, 0, 0, 255}};
// Save times of different lengths, so that the names' byte order is not the
// time order.
constexpr int64_t kTimes[10] = {7000,         90000,         100000,         2500000,        30000000,
                                400000000,    5000000000,    60000000000,    700000000000,   8000000000000};

// A 64 x 32 atlas: the cell frame (0, 0, 32, 32) in yellow, its text area
// (2, 24, 28, 7) transparent so that only text lights it, the picture area
// (2, 2, 28, 20) inside it, and the highlight (32, 0, 8, 8) in magenta.
std::string atlas_png() {
  std::vector<uint8_t> rgba(64 * 32 * 4, 0);
  auto fill = [&](int x0, int y0, int w, int h, Pixel c) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) std::memcpy(&rgba[size_t(y * 64 + x) * 4], c.data(), 4);
    }
  };
  fill(0, 0, 32, 32, kFrame);
  fill(2, 24, 28, 7, {0, 0, 0, 0});
  fill(32, 0, 8, 8, kHighlight);
  return rendertest::png_file(64, 32, rgba);
}

constexpr const char* kStyle =
    "W\t64\nH\t32\nSavedGames\tGames\t0\t0\n0\t0\t32\t32\n2\t2\t28\t20\n2\t24\t28\t7\n32\t0\t8\t8\n";

std::string solid_jpeg(Pixel c) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), c.begin(), c.begin() + 3);
  return rendertest::jpeg_file(16, 16, 3, rgb);
}

std::string path_of(int64_t time) { return SaveGame::file_name(time); }

// A save with `picture` as its preview and one variable as its block.
void put_save(int64_t time, const std::string& scene, uint16_t node, const std::string& picture) {
  mkdir("SAVES", 0755);
  Variables vars;
  vars.set_var("T", static_cast<int16_t>(time % 1000));
  const SaveHeader header = SaveHeader::make(time, scene, node, 0, static_cast<uint32_t>(picture.size()));
  ASSERT_TRUE(SaveGame::write(path_of(time), header, reinterpret_cast<const uint8_t*>(picture.data()), vars));
}

MouseState pointer(float x, float y, bool left = false, bool clicked = false, bool right = false) {
  MouseState m;
  m.x = x;
  m.y = y;
  m.inside = 1;
  m.left = left ? 1 : 0;
  m.clicked = clicked ? 1 : 0;
  m.right = right ? 1 : 0;
  return m;
}

// The centre of cell j's picture and a point in its text area, in view
// units (y down), for a list over the whole view.
std::pair<float, float> picture_at(int j) {
  return {float(j % 3) / 3 + 1.0f / 6, float(j / 3) / 3 + 0.125f};
}

struct Client : SavesListClient {
  bool dialog_open() const override { return dialog; }
  bool load_save(const SaveEntry& entry) override {
    loads.push_back(entry.path);
    return true;
  }
  void ask_delete_save() override { ++delete_asks; }

  bool dialog = false;
  std::vector<std::string> loads;
  int delete_asks = 0;
};

class SavesListTest : public guitest::GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    // The list's font is the interface font at a third of its size.
    game_->gui_font_size = 30;
    open_gui(192);
    write_style("SAVES", kStyle, atlas_png());
    style_ = g_gui->get_style("SAVES");
    ASSERT_NE(style_, nullptr);
    ASSERT_NE(style_->get_entry("Games"), nullptr);
    GUISavesList::attach_client(&client_);
    // Dates in a known zone.
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) old_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    tracked_delete(&list_);
    GUISavesList::attach_client(nullptr);
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    GUITest::TearDown();
  }

  // Made as the menu loader makes it.
  GUISavesList* make_list() {
    const MenuElementBuilders builders{&GUISavesList::make};
    list_ = static_cast<GUISavesList*>(builders.saves_list(0, 0, 1, 1, 7, style_->get_entry("Games"),
                                                           style_->atlas_texture.get(), GUICallback()));
    EXPECT_TRUE(list_->init());
    return list_;
  }
  void draw() {
    draw_view([&] { list_->draw(); });
  }
  void move(const MouseState& m) { g_gui->process_mouse(m); }
  // Pixels of the view target with some alpha in the text area of cell j,
  // two pixels in from its edges (the frame lies around it).
  int lit_text(int j) {
    const int x0 = (j % 3) * 64 + 6;
    const int y0 = (j / 3) * 64 + 50;
    return lit_pixels(y0, y0 + 10, x0, x0 + 52);
  }

  GUIStyle* style_ = nullptr;
  GUISavesList* list_ = nullptr;
  Client client_;
  std::string old_tz_;
  bool had_tz_ = false;
};

TEST_F(SavesListTest, TenSavesShowNineOldestThenTheTenth) {
  Localization* texts = new Localization();
  Stream* loc = new Stream();
  loc->write_string("36:Day\n");
  loc->seek(0, kSeekSet);
  texts->read(loc);
  tracked_delete(&loc);
  // The story day comes from the route tree: its first scene is of day 00,
  // so every day counts one more.
  routes_fixture::Story story("node 00_START kind 2 at 0 0\nnode 03_X kind 2 at 0 0\n");
  for (int k = 9; k >= 0; --k) put_save(kTimes[k], k % 2 == 0 ? "03_X" : "00_START", 1, solid_jpeg(kColours[k]));

  make_list();
  ASSERT_EQ(list_->entries.size(), 10u);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(list_->entries[size_t(k)]->header.time(), kTimes[k]) << "by time";
  EXPECT_EQ(list_->get_count(), 2);
  EXPECT_EQ(list_->get_selected(), 0);
  EXPECT_EQ(list_->element_type, kSavesListElement);
  EXPECT_EQ(g_saves_list, list_);

  draw();
  for (int j = 0; j < 9; ++j) {
    const auto [px, py] = picture_at(j);
    const Pixel p = view_pixel(px, py);
    EXPECT_TRUE(near(p, kColours[j], 24)) << "cell " << j << ": " << describe(p);
    // The frame between the picture and the text area.
    const Pixel frame = view_pixel(px, float(j / 3) / 3 + 46.0f / 192);
    EXPECT_TRUE(near(frame, kFrame)) << j << ": " << describe(frame);
    // Only text lights the transparent text area.
    EXPECT_GT(lit_text(j), 0) << "the texts of cell " << j;
  }
  const SaveEntry& oldest = *list_->entries[0];
  ASSERT_NE(oldest.date_text, nullptr);
  EXPECT_EQ(oldest.date_text->shown_texts(), std::vector<std::wstring>{L"1970-01-01 00:00:07"});
  EXPECT_EQ(oldest.day_text->shown_texts(), std::vector<std::wstring>{L"Day 4"}) << "03_X";
  EXPECT_EQ(list_->entries[1]->day_text->shown_texts(), std::vector<std::wstring>{L"Day 1"}) << "00_START";
  EXPECT_EQ(list_->entries[9]->date_text, nullptr) << "not shown yet, not loaded yet";

  EXPECT_EQ(list_->scroll_down(), 9);
  EXPECT_EQ(list_->get_selected(), 1);
  EXPECT_EQ(list_->scroll_down(), 9) << "no third page";
  draw();
  EXPECT_TRUE(near(view_pixel(picture_at(0).first, picture_at(0).second), kColours[9], 24));
  EXPECT_EQ(view_pixel(picture_at(1).first, picture_at(1).second)[3], 0) << "one cell on page 2";
  EXPECT_EQ(lit_text(1), 0) << "no texts in an empty cell";
  EXPECT_EQ(list_->scroll_up(), 0);
  EXPECT_EQ(list_->scroll_up(), 0);
  tracked_delete(&texts);
}

TEST_F(SavesListTest, PointerHoversLoadsAndAsksToDelete) {
  for (int k = 0; k < 5; ++k) put_save(kTimes[k], "01_A", 1, solid_jpeg(kColours[k]));
  make_list();
  draw();

  struct Step {
    const char* what;
    MouseState m;
    int64_t hovered;
    size_t loads;
    int delete_asks;
  };
  const auto [x4, y4] = picture_at(4);
  const auto [x2, y2] = picture_at(2);
  const auto [x7, y7] = picture_at(7);
  const Step steps[] = {
      {"over cell 4", pointer(x4, y4), 4, 0, 0},
      {"press on cell 4", pointer(x4, y4, true, true), 4, 0, 0},
      {"release on cell 4 loads it once", pointer(x4, y4), -1, 1, 0},
      {"over cell 2", pointer(x2, y2), 2, 1, 0},
      {"right press on cell 2", pointer(x2, y2, false, false, true), 2, 1, 0},
      {"right release asks to delete", pointer(x2, y2), 2, 1, 1},
      {"right press on an empty cell", pointer(x7, y7, false, false, true), -1, 1, 1},
      {"right release there asks nothing", pointer(x7, y7), -1, 1, 1},
      {"press on an empty cell", pointer(x7, y7, true, true), -1, 1, 1},
      {"release there loads nothing", pointer(x7, y7), -1, 1, 1},
      {"outside the view", MouseState{}, -1, 1, 1},
  };
  for (const Step& step : steps) {
    move(step.m);
    EXPECT_EQ(list_->hovered, step.hovered) << step.what;
    EXPECT_EQ(client_.loads.size(), step.loads) << step.what;
    EXPECT_EQ(client_.delete_asks, step.delete_asks) << step.what;
  }
  ASSERT_EQ(client_.loads.size(), 1u);
  EXPECT_EQ(client_.loads[0], path_of(kTimes[4]));

  // The hovered cell's picture is covered by the highlight.
  move(pointer(x2, y2));
  draw();
  EXPECT_TRUE(near(view_pixel(x2, y2), kHighlight)) << describe(view_pixel(x2, y2));
  EXPECT_TRUE(near(view_pixel(x4, y4), kColours[4], 24));
  move(MouseState{});
  draw();
  EXPECT_TRUE(near(view_pixel(x2, y2), kColours[2], 24)) << "leaving the list clears the highlight";

  // While a dialog is open the pointer is ignored.
  client_.dialog = true;
  move(pointer(x4, y4));
  move(pointer(x4, y4, true, true));
  move(pointer(x4, y4));
  EXPECT_EQ(list_->hovered, -1);
  EXPECT_EQ(client_.loads.size(), 1u);
}

// The answer to the delete question arrives frames later, when the pointer
// is over the dialog's button: the save asked about goes, not the cell under
// the pointer now.
TEST_F(SavesListTest, AYesDeletesTheSaveTheQuestionWasAskedFor) {
  for (int k = 0; k < 3; ++k) put_save(kTimes[k], "01_A", 1, solid_jpeg(kColours[k]));
  make_list();
  draw();
  const auto [x1, y1] = picture_at(1);
  move(pointer(x1, y1, false, false, true));
  move(pointer(x1, y1));
  ASSERT_EQ(client_.delete_asks, 1);

  const auto [x0, y0] = picture_at(0);
  move(pointer(x0, y0));
  ASSERT_EQ(list_->hovered, 0);
  list_->delete_hovered();
  EXPECT_FALSE(file_exists(path_of(kTimes[1])));
  EXPECT_TRUE(file_exists(path_of(kTimes[0])));
  EXPECT_EQ(list_->entries.size(), 2u);

  // The question answered, the next delete is the hovered cell's again.
  draw();
  move(pointer(x0, y0));
  ASSERT_EQ(list_->hovered, 0);
  list_->delete_hovered();
  EXPECT_FALSE(file_exists(path_of(kTimes[0])));
  EXPECT_EQ(list_->entries.size(), 1u);
}

TEST_F(SavesListTest, DeletingRemovesTheFileAndTheCell) {
  for (int k = 0; k < 3; ++k) put_save(kTimes[k], "01_A", 1, solid_jpeg(kColours[k]));
  make_list();
  draw();
  list_->delete_hovered();
  EXPECT_EQ(list_->rows.size(), 3u) << "nothing hovered, nothing deleted";

  const auto [x1, y1] = picture_at(1);
  move(pointer(x1, y1));
  ASSERT_EQ(list_->hovered, 1);
  list_->delete_hovered();
  EXPECT_FALSE(file_exists(path_of(kTimes[1])));
  EXPECT_EQ(list_->rows.size(), 2u);
  EXPECT_EQ(list_->entries.size(), 2u);
  EXPECT_EQ(list_->hovered, -1);
  draw();
  EXPECT_TRUE(near(view_pixel(x1, y1), kColours[2], 24)) << "the next save moves up";

  // A file that cannot be removed (a directory with something in it now
  // holds its name) leaves the list as it is.
  rendertest::LogCapture log;
  move(pointer(x1, y1));
  ASSERT_EQ(list_->hovered, 1);
  ASSERT_EQ(std::remove(path_of(kTimes[2]).c_str()), 0);
  rendertest::put_file(path_of(kTimes[2]) + "/inside", "x");
  list_->delete_hovered();
  EXPECT_EQ(list_->rows.size(), 2u);
  EXPECT_NE(log.text().find("GUISavesList: Unable to delete ./SAVES/SAVE_100000.LHSV"), std::string::npos);
}

TEST_F(SavesListTest, NodeFilterShowsAndCountsTheSavesOfOneNode) {
  const uint16_t nodes[] = {1, 2, 1, kNoSaveNode, 1};
  for (int k = 0; k < 5; ++k) put_save(kTimes[k], "01_A", nodes[k], solid_jpeg(kColours[k]));
  make_list();
  EXPECT_EQ(list_->count_at(1), 3);
  EXPECT_EQ(list_->count_at(2), 1);
  EXPECT_TRUE(list_->has_saves_at(2));
  EXPECT_FALSE(list_->has_saves_at(3));

  list_->set_node_filter(1);
  EXPECT_EQ(list_->get_count(), 1);
  draw();
  const int shown[] = {0, 2, 4};
  for (int j = 0; j < 3; ++j) {
    EXPECT_TRUE(near(view_pixel(picture_at(j).first, picture_at(j).second), kColours[shown[j]], 24)) << j;
  }
  EXPECT_EQ(view_pixel(picture_at(3).first, picture_at(3).second)[3], 0);

  // Returning to all saves starts on the first page again.
  for (int k = 5; k < 10; ++k) put_save(kTimes[k], "01_A", 1, solid_jpeg(kColours[k]));
  list_->set_node_filter(-1);
  list_->init();
  list_->scroll_down();
  EXPECT_EQ(list_->get_selected(), 1);
  list_->set_node_filter(2);
  EXPECT_EQ(list_->offset, 0u);
  EXPECT_EQ(list_->get_count(), 1);
}

TEST_F(SavesListTest, DamagedFilesAreSkippedOrShownWithoutPreview) {
  rendertest::LogCapture log;
  put_save(kTimes[0], "01_A", 1, solid_jpeg(kColours[0]));
  put_save(kTimes[1], "01_A", 1, "this is not a picture");
  std::string cut = read_file(path_of(kTimes[0])).substr(0, 40);
  write_file(path_of(kTimes[2]), cut);
  write_file(path_of(kTimes[3]), "NOPE" + std::string(80, '\0'));
  write_file("SAVES/SAVE_5.lhsv", read_file(path_of(kTimes[0])));
  // An old-layout save of day 00: "LHSV", time, the scene line, P, picture,
  // position.
  std::string old = "LHSV";
  const int64_t old_time = kTimes[4];
  const std::string picture = solid_jpeg(kColours[4]);
  const uint32_t size = static_cast<uint32_t>(picture.size());
  const int64_t position = 1234;
  old += std::string(reinterpret_cast<const char*>(&old_time), 8) + "01_A\n" +
         std::string(reinterpret_cast<const char*>(&size), 4) + picture +
         std::string(reinterpret_cast<const char*>(&position), 8);
  write_file(path_of(old_time), old);

  make_list();
  ASSERT_EQ(list_->entries.size(), 3u) << "the good save, the one without a picture, the converted one";
  EXPECT_EQ(list_->entries[2]->header.position(), 1234);
  draw();
  EXPECT_TRUE(near(view_pixel(picture_at(0).first, picture_at(0).second), kColours[0], 24));
  EXPECT_EQ(list_->entries[1]->picture_texture.get(), -1);
  EXPECT_TRUE(near(view_pixel(picture_at(1).first, picture_at(1).second), kFrame))
      << "no picture: the frame shows through";
  EXPECT_NE(list_->entries[1]->date_text, nullptr) << "its texts are shown";
  EXPECT_TRUE(near(view_pixel(picture_at(2).first, picture_at(2).second), kColours[4], 24));
  const std::string text = log.text();
  EXPECT_NE(text.find("is cut short: 40 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("Game: Invalid savefile signature [./SAVES/SAVE_2500000.LHSV]"), std::string::npos);
  EXPECT_EQ(text.find("SAVE_5"), std::string::npos) << "a lower-case extension is not read at all";

  // A file gone since the scan takes its entry and its row with it.
  ASSERT_EQ(std::remove(path_of(kTimes[1]).c_str()), 0);
  const SaveEntry* latest = list_->latest();
  EXPECT_EQ(latest, list_->entries.back());
  EXPECT_EQ(list_->entries.size(), 2u);
  EXPECT_EQ(list_->rows.size(), 2u);
  draw();
}

TEST_F(SavesListTest, SaveOfTheScenePictureIsTheLatest) {
  // A window larger than the base picture: the preview keeps the base size.
  tracked_delete(&gl_);
  tracked_delete(&window_);
  open(64, 48, 160, 120);
  style_ = g_gui->get_style("SAVES");
  ASSERT_NE(style_, nullptr);
  fill_target(0, {20, 200, 60, 255});
  Variables vars;
  vars.set_flag(3, 1);
  make_list();
  EXPECT_EQ(list_->latest(), nullptr);

  const std::string path = SaveGame::save({"01_A", 1, 500}, *gl_, vars);
  ASSERT_FALSE(path.empty());
  SaveEntry* latest = list_->latest();
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->path, path);
  const std::string bytes = read_file(path);
  ImageData image;
  ASSERT_TRUE(TextureLoader::load_image_memory(reinterpret_cast<const uint8_t*>(bytes.data()) + 58,
                                               latest->header.picture_size(), image));
  EXPECT_EQ(image.width, 64);
  EXPECT_EQ(image.height, 48);
  const Pixel centre = {image.pixels[(24 * 64 + 32) * 3], image.pixels[(24 * 64 + 32) * 3 + 1],
                        image.pixels[(24 * 64 + 32) * 3 + 2], 255};
  EXPECT_TRUE(near(centre, {20, 200, 60, 255}, 16)) << describe(centre);
  tracked_free(&image.pixels);
}

}  // namespace
