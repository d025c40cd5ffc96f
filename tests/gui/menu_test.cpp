// GUIMenu over menu files laid out byte by byte: what loading makes of each
// record, pages and the in-game menu's pointer band, actions reached by real
// clicks through the GUI manager, what the controls then show, the pixels
// drawn, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/localization.h"
#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_button.h"
#include "gui/gui_check_box.h"
#include "gui/gui_list_box.h"
#include "gui/gui_menu.h"
#include "gui/gui_replays_list.h"
#include "gui/gui_routes.h"
#include "gui/gui_saves_list.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "gui/gui_track_bar.h"
#include "gui_fixture.h"
#include "media/sound.h"
#include "menu_fixture.h"
#include "routes/route_fixture.h"
#include "routes/variables.h"
#include "storage/fs.h"
#include "storage/lhb.h"
#include "storage/stream.h"

namespace {

using guitest::describe;
using guitest::kStateColor;
using guitest::near;
using guitest::Pixel;
using menutest::RawElement;
using menutest::RawMenu;

// The main page has no picture of its own, so this solid blue menu background shows wherever no
// control is drawn.
constexpr Pixel kBackground = {0, 0, 255, 255};
// Solid green picture of the OPTIONS page, which shows over the background while that page is
// open.
constexpr Pixel kOptionsPicture = {0, 128, 0, 255};

// Records what the menu asks of the controller and answers from its fields.
class FakeController : public MenuController {
 public:
  // Each call the menu makes is appended to calls as a short word, so a test can compare the whole
  // sequence against a list of strings.
  void continue_game() override { calls.push_back("continue"); }
  void start_game(int mode, int replay) override {
    calls.push_back("start " + std::to_string(mode) + " " + std::to_string(replay));
  }
  void ask_quit() override { calls.push_back("ask_quit"); }
  // Pausing clears running and resuming sets it, so the pause button, which asks script_running(),
  // alternates between "pause" and "resume" on repeated clicks.
  void set_paused(bool on) override {
    calls.push_back(on ? "pause" : "resume");
    running = !on;
  }
  void hold_pause(bool hold) override { calls.push_back(hold ? "hold" : "release"); }
  // Writing the speed into the game lets the speed buttons read it back and show the one in force
  // as selected.
  void set_speed(int speed) override {
    calls.push_back("speed " + std::to_string(speed));
    g_game->speed = speed;
  }
  void request_skip_scene() override { calls.push_back("skip_scene"); }
  void request_skip_to_choice() override { calls.push_back("skip_to_choice"); }
  void request_save() override { calls.push_back("save"); }
  bool skip_allowed() const override { return skip; }
  void set_choices_shown(bool shown) override { calls.push_back(shown ? "choices shown" : "choices hidden"); }
  bool script_loaded() const override { return loaded; }
  bool script_running() const override { return running; }
  bool has_saves() const override { return saves; }

  std::vector<std::string> calls;
  // By default a scene is loaded and running, skipping is not allowed and there are no saves.
  bool skip = false, loaded = true, running = true, saves = false;
};

// A route chart as the routes view will make it: only its travel mode.
class FakeChart : public GUIElement, public MenuRouteChart {
 public:
  // Its rectangle is fixed here rather than taken from the record, whose full-view 0, 0, 1, 1 it
  // never receives, and its element type is what the menu looks for to store it as route_chart.
  FakeChart() : GUIElement(0.7f, 0.3f, 0.25f, 0.2f) { element_type = kRoutesElement; }
  bool init() override { return true; }
  void draw() override {}
  void resize(int, int) override {}
  bool travel_mode() const override { return travel; }
  void set_travel_mode(bool on) override { travel = on; }
  void set_active(bool on) override { active = on; }
  bool travel = false, active = false;
};

// The pointer is always inside the window, and a press sets both clicked and the left button, so
// one call with down true makes a click.
MouseState at(float x, float y, bool down) {
  MouseState m;
  m.x = x;
  m.y = y;
  m.inside = 1;
  m.clicked = down ? 1 : 0;
  m.left = down ? 1 : 0;
  return m;
}

// Element positions of the fixture's menu, by record.
enum Record : size_t {
  kToOptions,    // page MAIN: go to page 1
  kSpeed4,       // command 9
  kSpeed1,       // command 7
  kUnknown,      // type 42: no element, no code
  kMissingEntry, // entry the style lacks: no element, a code
  kPlayPath,     // command 15
  kHistory,      // type 6
  kScrollUp,     // command 4
  kScrollDown,   // command 5
  kPause,        // command 6
  kFullSelect,   // page OPTIONS: check box, setting 3
  kMusic,        // track bar, setting 4
  kScore,        // variable display
  kBack,         // go to page 0
  kChart,        // route chart
  kTravel,       // command 14
};

class MenuTest : public guitest::GUITest {
 protected:
  // Everything the menu reads is made before any menu loads: the style files, an archive holding
  // the two pictures, the file system, the localization, the variables, the sound and the chart
  // builder.
  void SetUp() override {
    GUITest::SetUp();
    // Small rows, so that the history list has several; OpenAL mixes into
    // nothing instead of looking for a sound card.
    game_->gui_font_size = 8;
    setenv("ALSOFT_DRIVERS", "null", 1);
    open_gui(256);
    write_style("TEST", guitest::test_style_text(), guitest::test_atlas_png());
    // Pictures live in the game's archive, reached by id.
    LHB* archive = new LHB("game");
    background_id_ = add(archive, "SYSTEM/MENU/BG.PNG", rendertest::solid_png(4, 4, kBackground));
    options_id_ = add(archive, "SYSTEM/MENU/OPTIONS.PNG", rendertest::solid_png(4, 4, kOptionsPicture));
    // The tables are rebuilt and the archive saved before the file system is made again, so the
    // new FS opens the archive as now written.
    ASSERT_TRUE(archive->rebuild_tables());
    ASSERT_TRUE(archive->save());
    tracked_delete(&archive);
    tracked_delete(&fs_);
    fs_ = new FS("");
    ASSERT_TRUE(fs_->init());
    localization_ = new Localization();
    variables_ = new Variables();
    sound_ = new Sound();
    ASSERT_TRUE(sound_->init());
    // The three builder slots take the saves list, the route chart and the replays list, in the
    // order the later test passes them; only the chart is built here, by the fake.
    GUIMenu::set_builders({nullptr, &make_chart, nullptr});
  }
  void TearDown() override {
    // The builders are static, so they are cleared first to keep a later test from inheriting the
    // fake chart, and only then are the menus deleted.
    GUIMenu::set_builders({});
    for (GUIMenu*& menu : menus_) tracked_delete(&menu);
    tracked_delete(&sound_);
    delete variables_;
    tracked_delete(&localization_);
    GUITest::TearDown();
  }

  // The record's kind and the callback are ignored; every chart made is a new FakeChart.
  static GUIElement* make_chart(int, const GUICallback&) { return new FakeChart(); }

  // The stream is rewound after writing so that add_file reads the picture from its first byte;
  // the returned id is what menu records use to name the picture.
  static int32_t add(LHB* archive, const std::string& name, const std::string& bytes) {
    Stream* source = new Stream();
    source->write(bytes.data(), static_cast<int64_t>(bytes.size()));
    source->seek(0, kSeekSet);
    const int32_t id = archive->add_file(name, source);
    tracked_delete(&source);
    return id;
  }

  // Elements name their page by its id (10 or 20), while go-to-page codes count page positions (1
  // is OPTIONS, 0 is Main). A record's kind picks the action: 1 goes to a page, 2 changes a
  // setting and 0 runs the command in code. The types used are 0 button, 3 check box, 4 track bar,
  // 5 route chart, 6 history list, 8 variable display and the unknown 42.
  RawMenu sample() {
    RawMenu raw;
    raw.background = background_id_;
    raw.style = "TEST";
    raw.pages = {{10, "Main", -1, 0}, {20, "OPTIONS", options_id_, 1}};
    const uint32_t score = localization_->register_text(L"SCORE");
    raw.elements = {
        {10, 0, "ButtonStd", 0, 0, 0.05f, 0.05f, 0.25f, 0.2f, 1, 1},
        {10, 0, "ButtonStd", 0, 0, 0.35f, 0.05f, 0.25f, 0.2f, 0, 9},
        {10, 0, "ButtonStd", 0, 0, 0.65f, 0.05f, 0.25f, 0.2f, 0, 7},
        {10, 42, "ButtonStd", 0, 0, 0.05f, 0.3f, 0.25f, 0.2f, 0, 0},
        {10, 0, "Nope", 0, 0, 0.05f, 0.3f, 0.25f, 0.2f, 0, 1},
        {10, 0, "ButtonStd", 0, 0, 0.35f, 0.3f, 0.25f, 0.2f, 0, 15},
        {10, 6, "", 0, 0, 0.05f, 0.55f, 0.5f, 0.4f, 0, 0},
        {10, 0, "ButtonStd", 0, 0, 0.65f, 0.55f, 0.25f, 0.1f, 0, 4},
        {10, 0, "ButtonStd", 0, 0, 0.65f, 0.7f, 0.25f, 0.1f, 0, 5},
        {10, 0, "ButtonStd", 0, 0, 0.65f, 0.85f, 0.25f, 0.1f, 0, 6},
        {20, 3, "Box", 0, 0, 0.05f, 0.05f, 0.2f, 0.2f, 2, 3},
        {20, 4, "Bar", 0, 0, 0.1f, 0.4f, 0.5f, 0.1f, 2, 4},
        {20, 8, "", static_cast<int32_t>(score), 0, 0.05f, 0.6f, 0.5f, 0.1f, 0, 0},
        {20, 0, "ButtonStd", 0, 0, 0.7f, 0.8f, 0.25f, 0.15f, 1, 0},
        {20, 5, "", 0, 0, 0, 0, 1, 1, 3, 1},
        {20, 0, "ButtonStd", 0, 0, 0.7f, 0.05f, 0.25f, 0.15f, 0, 14},
    };
    return raw;
  }

  // The controller is attached before load, because loading already hides every page and so calls
  // the controller. Each menu is kept in menus_ so that TearDown deletes it even after a failed
  // load.
  GUIMenu* load(const std::string& bytes, bool expected = true) {
    rendertest::put_file("SYSTEM/MENU/TEST.MNU", bytes);
    auto* menu = new GUIMenu();
    menus_.push_back(menu);
    menu->attach_controller(&controller_);
    EXPECT_EQ(menu->load("SYSTEM/MENU/TEST.MNU"), expected);
    return menu;
  }

  // The element made for record `r` of sample(), or null.
  GUIElement* element(const GUIMenu* menu, Record r) {
    // Every record after kUnknown has one fewer code, since the unknown type takes none. For
    // example, kPlayPath (5) maps to front + 4, and kMissingEntry (4) maps to front + 3, which no
    // item carries, so it yields null.
    const int32_t action = menu->items.front().action + static_cast<int32_t>(r) - (r > kUnknown ? 1 : 0);
    for (const GUIMenu::MenuItem& item : menu->items) {
      if (item.action == action) return item.element;
    }
    return nullptr;
  }

  // After releasing at the centre, the pointer is moved to the far corner, away from every
  // control, so no mouse-over state is left behind for the next step.
  void click(const GUIElement* e) {
    const float x = e->x + e->w / 2, y = e->y + e->h / 2;
    g_gui->process_mouse(at(x, y, true));
    g_gui->process_mouse(at(x, y, false));
    g_gui->process_mouse(at(0.999f, 0.999f, false));
  }

  void draw(GUIMenu* menu) {
    draw_view([&] {
      menu->draw();
      g_gui->draw();
    });
  }

  // Archive ids of the two pictures, filled in by SetUp and written into sample()'s background and
  // OPTIONS picture.
  int32_t background_id_ = -1, options_id_ = -1;
  Localization* localization_ = nullptr;
  Variables* variables_ = nullptr;
  Sound* sound_ = nullptr;
  FakeController controller_;
  std::vector<GUIMenu*> menus_;
};

TEST_F(MenuTest, LoadingMakesHiddenElementsWithCodesInFileOrder) {
  rendertest::LogCapture log;
  GUIMenu* first = load(sample().bytes());
  // A second menu is loaded to check that each menu's actions start a block further on than the
  // last.
  GUIMenu* second = load(sample().bytes());
  const std::string logged = log.text();

  // 16 records: the unknown type takes no code, the missing entry takes one
  // but makes nothing.
  ASSERT_EQ(first->items.size(), 14u);
  EXPECT_EQ(first->items.front().action % GUIMenu::kActionBlock, GUIMenu::kFirstActionBase % 1000 + 1);
  EXPECT_EQ(second->items.front().action, first->items.front().action + 1000);
  std::vector<int32_t> offsets;
  for (const GUIMenu::MenuItem& item : first->items) {
    offsets.push_back(item.action - first->items.front().action);
    EXPECT_FALSE(item.element->visible);
    EXPECT_EQ(item.element->colors[2], 0xFF00FF00u) << "the style's mouse-over colour";
  }
  // Offset 3 is missing because the record with the missing entry took that code but made no
  // element.
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // The byte offsets follow the fixture's layout: a 69-byte header plus two 33-byte pages put
  // element 0 at byte 135, and each element is 60 bytes, so element 3 starts at 135 + 180 = 315
  // and element 4 at 375.
  EXPECT_NE(logged.find("element 3 (byte 315) has the unknown type 42; skipped"), std::string::npos) << logged;
  EXPECT_NE(logged.find("element 4 (byte 375): style \"TEST\" has no Button entry \"Nope\"; skipped"),
            std::string::npos)
      << logged;

  // Item 10 is record kScore, after the two records that made no item.
  const GUIMenu::MenuItem& score = first->items[10];
  EXPECT_EQ(score.kind, 0);
  EXPECT_EQ(score.code, 13);
  EXPECT_EQ(score.name, "SCORE");
  EXPECT_EQ(first->list_box, element(first, kHistory));
  EXPECT_EQ(first->route_chart, element(first, kChart));
  EXPECT_TRUE(static_cast<FakeChart*>(first->route_chart)->active) << "its item kind is not -1";
  // Loading shows no page; a page only opens through show_page or a click.
  EXPECT_EQ(first->current_page, nullptr);
}

// The extra page is also called MAIN and carries a type 1 element as the last item.
// show_page(nullptr) shows each main page in turn, "Main" included, and each one shown hides the
// previous one, so page 30 ends current.
TEST_F(MenuTest, PagesNamedMainOpenTogetherAndTheLastStays) {
  RawMenu raw = sample();
  raw.pages.push_back({30, "MAIN", -1, 0});
  raw.elements.push_back({30, 1, "", 0, 0, 0.1f, 0.1f, 0.5f, 0.1f, 0, 0});
  GUIMenu* menu = load(raw.bytes());
  menu->show_page(nullptr);
  ASSERT_NE(menu->current_page, nullptr);
  EXPECT_EQ(menu->current_page->id, 30);
  EXPECT_TRUE(menu->is_main_page());
  EXPECT_TRUE(menu->items.back().element->visible);
  EXPECT_FALSE(element(menu, kSpeed4)->visible) << "showing the later page hid the earlier one";
}

TEST_F(MenuTest, AHoldOpenPageHoldsTheSceneUntilItIsLeft) {
  GUIMenu* menu = load(sample().bytes());
  // With subtitles not turned off, leaving the holding page is expected to bring them back.
  game_->subtitles_off = false;
  menu->show_page(nullptr);
  EXPECT_TRUE(element(menu, kToOptions)->visible);
  EXPECT_FALSE(element(menu, kFullSelect)->visible);
  EXPECT_FALSE(menu->holds_page_open());
  controller_.calls.clear();  // loading hid every page, the holding one too

  click(element(menu, kToOptions));
  ASSERT_NE(menu->current_page, nullptr);
  EXPECT_EQ(menu->current_page->name, "OPTIONS");
  EXPECT_TRUE(menu->holds_page_open());
  EXPECT_FALSE(element(menu, kToOptions)->visible);
  EXPECT_TRUE(element(menu, kFullSelect)->visible);
  EXPECT_FALSE(g_gui->subtitles_visible);
  // Opening a hold-open page hides the choices and then holds the pause, in that order.
  EXPECT_EQ(controller_.calls, (std::vector<std::string>{"choices hidden", "hold"}));

  controller_.calls.clear();
  // return_to_main reports whether it moved, so a second call on the main page returns false.
  EXPECT_TRUE(menu->return_to_main());
  EXPECT_TRUE(menu->is_main_page());
  EXPECT_TRUE(g_gui->subtitles_visible);
  EXPECT_EQ(controller_.calls, (std::vector<std::string>{"choices shown", "release"}));
  EXPECT_FALSE(menu->return_to_main()) << "already there";

  // With subtitles off they stay hidden after leaving the page.
  game_->subtitles_off = true;
  click(element(menu, kToOptions));
  click(element(menu, kBack));
  EXPECT_FALSE(g_gui->subtitles_visible);
}

// With auto_show on and show_height 0.3, a closed menu appears only for a pointer in the thin top
// strip (0.01 shows, 0.02 does not). An open one stays while the pointer is within 0.3 of the top,
// 0.3 included. A hold-open page stays whatever the pointer height and even when the menu is
// disabled.
TEST_F(MenuTest, TheInGameMenuFollowsThePointerHeight) {
  RawMenu raw = sample();
  raw.auto_show = 1;
  raw.show_height = 0.3f;
  GUIMenu* menu = load(raw.bytes());
  struct Case {
    const char* state;
    int page;  // -1 none shown yet, else the page's position
    bool enabled;
    float y;
    bool shows;
  };
  const Case cases[] = {
      {"closed, in the top strip", -1, true, 0.01f, true},
      {"closed, below the strip", -1, true, 0.02f, false},
      {"closed, disabled", -1, false, 0.0f, false},
      {"open, inside the band", 0, true, 0.3f, true},
      {"open, below the band", 0, true, 0.31f, false},
      {"open, disabled", 0, false, 0.1f, false},
      {"holding page, anywhere", 1, true, 0.9f, true},
      {"holding page, disabled", 1, false, 0.9f, true},
  };
  for (const Case& c : cases) {
    // Each case starts with no page shown and then opens the page at the given position, so no
    // case inherits the previous case's state.
    menu->hide_page(menu->current_page);
    if (c.page >= 0) menu->show_page(menu->page_at(c.page));
    menu->set_enabled(c.enabled);
    EXPECT_EQ(menu->wants_show(c.y), c.shows) << c.state;
  }
  EXPECT_FALSE(element(menu, kBack)->interactive) << "disabled menus leave the pointer dispatch";

  // The same file without auto_show wants to show anywhere, even when disabled.
  raw.auto_show = 0;
  GUIMenu* always = load(raw.bytes());
  always->set_enabled(false);
  EXPECT_TRUE(always->wants_show(0.9f));
}

TEST_F(MenuTest, ClicksRunCommandsAndTheButtonsShowTheResult) {
  GUIMenu* menu = load(sample().bytes());
  // With the game at speed 1, the command 7 button starts selected and the command 9 button does
  // not.
  game_->speed = 1;
  menu->show_page(nullptr);
  const auto* speed4 = static_cast<GUIButton*>(element(menu, kSpeed4));
  const auto* speed1 = static_cast<GUIButton*>(element(menu, kSpeed1));
  EXPECT_TRUE(speed1->selected);
  EXPECT_FALSE(speed4->selected);

  struct Case {
    Record record;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {kSpeed4, {"speed 4"}},
      {kPause, {"pause"}},
      {kPause, {"resume"}},
  };
  // The pause record appears twice because the fake's running flag flips on the first click, so
  // the second click resumes.
  for (const Case& c : cases) {
    controller_.calls.clear();
    click(element(menu, c.record));
    EXPECT_EQ(controller_.calls, c.calls) << c.record;
  }
  EXPECT_EQ(game_->speed, 4);
  EXPECT_TRUE(speed4->selected) << "only the speed now in force looks pressed";
  EXPECT_FALSE(speed1->selected);
  EXPECT_FALSE(static_cast<GUIButton*>(element(menu, kPause))->selected);

  // Without a scene, pause is asked for; a refused click does nothing more.
  controller_.loaded = false;
  controller_.calls.clear();
  // The action is handled directly rather than clicked; with no scene loaded the menu still asks
  // the controller to pause.
  menu->handle_action(static_cast<GUIButton*>(element(menu, kPause))->action);
  EXPECT_EQ(controller_.calls, std::vector<std::string>{"pause"});

  // The play-path button waits for the chart's travel mode.
  EXPECT_FALSE(element(menu, kPlayPath)->enabled);
  // Travel mode is switched on from the OPTIONS page, and the play-path button on Main reads it
  // when Main is shown again.
  click(element(menu, kToOptions));
  click(element(menu, kTravel));
  EXPECT_TRUE(static_cast<FakeChart*>(menu->route_chart)->travel);
  click(element(menu, kBack));
  EXPECT_TRUE(element(menu, kPlayPath)->enabled);
  controller_.calls.clear();
  click(element(menu, kPlayPath));
  // The play-path command asks the controller to start mode 1 with replay 0.
  EXPECT_EQ(controller_.calls, std::vector<std::string>{"start 1 0"});
}

TEST_F(MenuTest, ScrollButtonsFollowTheHistoryList) {
  GUIMenu* menu = load(sample().bytes());
  auto* history = static_cast<GUIListBox*>(element(menu, kHistory));
  menu->show_page(nullptr);
  // The history list becomes the current list as soon as its page is shown, so the scroll commands
  // act on it.
  EXPECT_EQ(menu->current_list, history);
  EXPECT_FALSE(element(menu, kScrollUp)->enabled) << "empty list";
  EXPECT_FALSE(element(menu, kScrollDown)->enabled) << "empty list";

  const uint64_t rows = history->visible_rows();
  ASSERT_GT(rows, 0u);
  // Three more lines than fit, so scrolled to the end the first visible row is 3 (rows + 3 -
  // rows).
  for (uint64_t i = 0; i < rows + 3; ++i) history->add_text(L"line " + std::to_wstring(i), 0);
  menu->hide_page(nullptr);
  menu->show_page(nullptr);  // the page scrolls the history to its end
  EXPECT_EQ(history->first, 3u);
  EXPECT_TRUE(element(menu, kScrollUp)->enabled);
  EXPECT_FALSE(element(menu, kScrollDown)->enabled) << "at the end";

  // Each click on scroll up moves one row, so two clicks take the list from 3 to 1; two
  // scroll_down calls bring it back to 3, the end, where scroll down is disabled.
  click(element(menu, kScrollUp));
  click(element(menu, kScrollUp));
  EXPECT_EQ(history->first, 1u);
  EXPECT_TRUE(element(menu, kScrollDown)->enabled);
  menu->scroll_down();  // Page Down
  menu->scroll_down();
  EXPECT_EQ(history->first, 3u);
  EXPECT_FALSE(element(menu, kScrollDown)->enabled);
}

TEST_F(MenuTest, SettingsChangeAndTheControlsShowThem) {
  GUIMenu* menu = load(sample().bytes());
  game_->full_select = false;
  // Settings are set before the page opens, so the controls are expected to show them as soon as
  // they become visible.
  sound_->set_volume(kChannelMusic, 20);
  variables_->set_var("SCORE", -1);
  menu->show_page(menu->page_at(1));

  auto* box = static_cast<GUICheckBox*>(element(menu, kFullSelect));
  auto* bar = static_cast<GUITrackBar*>(element(menu, kMusic));
  EXPECT_FALSE(box->checked);
  EXPECT_EQ(bar->level, 20);
  auto* score = static_cast<GUIText*>(element(menu, kScore));
  ASSERT_EQ(score->layout_line_count(), 0);  // laid out on the first draw
  draw(menu);
  EXPECT_EQ(score->layout_line_count(), 1);

  // Each click toggles the full-select setting, and the check box follows it.
  click(box);
  EXPECT_TRUE(game_->full_select);
  EXPECT_TRUE(box->checked);
  click(box);
  EXPECT_FALSE(game_->full_select);
  EXPECT_FALSE(box->checked);

  // Dragging the bar to three quarters sets the music volume every frame.
  const float y = bar->y + bar->h / 2;
  // Pressing on the bar, moving with the button held, then releasing makes a drag; the track bar
  // spans x 0.1 to 0.6, so three quarters is at 0.475, which gives level 75.
  g_gui->process_mouse(at(bar->x + 0.1f, y, true));
  g_gui->process_mouse(at(bar->x + bar->w * 0.75f, y, true));
  g_gui->process_mouse(at(bar->x + bar->w * 0.75f, y, false));
  EXPECT_EQ(bar->level, 75);
  EXPECT_EQ(sound_->get_volume(kChannelMusic), 75);
  EXPECT_EQ(game_->volume_bgm, 75);
}

TEST_F(MenuTest, AVariableHoldingMinusOneShowsMinusOne) {
  GUIMenu* menu = load(sample().bytes());
  variables_->set_var("SCORE", -1);
  // The variable holds 16-bit values, so -1 reads back as 65535.
  ASSERT_EQ(variables_->get_var("SCORE"), 65535);
  menu->show_page(menu->page_at(1));
  // The text is the variable's value: the same pixels as a text holding
  // "-1" itself, and not those of 65535.
  auto* score = static_cast<GUIText*>(element(menu, kScore));
  auto* other = new GUIText(score->x, score->y, score->w, score->h, 4, 0, kAlignLeft, kAnchorTop);
  other->set_visible(false);
  // Draws a frame and samples every view pixel in the score's rectangle (x 0.05 to 0.55, y 0.6 to
  // 0.7), stepping one pixel at a time (1 / size_).
  const auto band = [&] {
    draw(menu);
    std::vector<Pixel> pixels;
    const float px = 1.0f / static_cast<float>(size_);
    for (float y = 0.6f; y < 0.7f; y += px) {
      for (float x = 0.05f; x < 0.55f; x += px) pixels.push_back(view_pixel(x, y));
    }
    return pixels;
  };
  // First the menu's score is drawn; then a plain text in the same place is drawn with each
  // candidate string, and its pixels are compared with the score's.
  const std::vector<Pixel> shown = band();
  score->set_visible(false);
  other->set_visible(true);
  other->set_text(L"-1");
  EXPECT_TRUE(shown == band());
  other->set_text(L"65535");
  EXPECT_FALSE(shown == band());
  tracked_delete(&other);
}

TEST_F(MenuTest, DrawsPicturesAndControlsInTheirStates) {
  GUIMenu* menu = load(sample().bytes());
  // Speed 4 makes the command 9 button the selected one.
  game_->speed = 4;
  menu->show_page(nullptr);
  g_gui->process_mouse(at(0.15f, 0.15f, false));  // over the go-to-options button
  draw(menu);
  const auto centre = [&](Record r) {
    const GUIElement* e = element(menu, r);
    return view_pixel(e->x + e->w / 2, e->y + e->h / 2);
  };
  struct Case {
    const char* state;
    Record record;
    Pixel colour;
  };
  const Case cases[] = {
      {"mouse over", kToOptions, kStateColor[2]},
      {"selected (the speed in force)", kSpeed4, kStateColor[3]},
      {"normal", kSpeed1, kStateColor[0]},
      {"disabled (no travel mode)", kPlayPath, kStateColor[1]},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(near(centre(c.record), c.colour)) << c.state << ": " << describe(centre(c.record));
  }
  // At x 0.02 the point lies left of every control on Main, whose controls start at 0.05, so the
  // background picture shows.
  EXPECT_TRUE(near(view_pixel(0.02f, 0.3f), kBackground)) << describe(view_pixel(0.02f, 0.3f));

  // The options page: its own picture, the check box checked, the bar at 50.
  game_->full_select = true;
  sound_->set_volume(kChannelMusic, 50);
  menu->hide_page(menu->current_page);
  menu->show_page(menu->page_at(1));
  // The pointer goes to the right edge, past every OPTIONS control, so nothing is drawn in its
  // mouse-over colour.
  g_gui->process_mouse(at(0.99f, 0.5f, false));
  draw(menu);
  EXPECT_TRUE(near(view_pixel(0.02f, 0.3f), kOptionsPicture)) << describe(view_pixel(0.02f, 0.3f));
  const GUIElement* box = element(menu, kFullSelect);
  // Sampled 0.05 into the check box, the part expected to take the checked colour.
  const Pixel checked = view_pixel(box->x + 0.05f, box->y + box->h / 2);
  EXPECT_TRUE(near(checked, guitest::kCheckedColor)) << describe(checked);
  const GUIElement* bar = element(menu, kMusic);
  const float bar_y = bar->y + bar->h / 2;
  // At level 50 the quarter point of the bar lies in the filled part and the three-quarter point
  // in the empty part.
  EXPECT_TRUE(near(view_pixel(bar->x + bar->w * 0.25f, bar_y), guitest::kFilledBarColor))
      << describe(view_pixel(bar->x + bar->w * 0.25f, bar_y));
  EXPECT_TRUE(near(view_pixel(bar->x + bar->w * 0.75f, bar_y), guitest::kEmptyBarColor))
      << describe(view_pixel(bar->x + bar->w * 0.75f, bar_y));
}

TEST_F(MenuTest, DamagedFilesAndMissingPartsAreLoggedNeverFatal) {
  const auto with = [&](auto change) {
    RawMenu raw = sample();
    change(raw);
    return raw.bytes();
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
    size_t items;  // elements made
    const char* message;
  };
  const std::string good = sample().bytes();
  // Without the style, only the three records that need no style entry are made: the history list,
  // the variable display and the chart. A missing background or page picture fails the load after
  // the elements are made, while missing music fails it before any element is made.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() - 30), false, 0, "SYSTEM/MENU/TEST.MNU: 2 pages and 16 elements"},
      {"no such style", with([](RawMenu& r) { r.style = "NOPE"; }), true, 3,
       "style \"NOPE\" does not load; its buttons, check boxes, track bars"},
      {"no background", with([](RawMenu& r) { r.background = 9999; }), false, 14,
       "Unable to load the background picture (id 9999)"},
      {"no page picture", with([](RawMenu& r) { r.pages[1].picture = 9998; }), false, 14,
       "Unable to load the picture (id 9998) of page \"OPTIONS\""},
      {"no music", with([](RawMenu& r) { r.music = 9997; }), false, 0, "Unable to open the music (id 9997)"},
      {"a page beyond the list", with([](RawMenu& r) { r.elements[0].code = 2; }), true, 13,
       "element 0 (byte 135) goes to page 2 of 2; skipped"},
      {"a rectangle out of range", with([](RawMenu& r) { r.elements[1].w = 1e30f; }), true, 13,
       "element 1 (byte 195) lies outside the view"},
      {"a check box entry used by a track bar", with([](RawMenu& r) { r.elements[kMusic].entry = "Box"; }), true, 13,
       "style \"TEST\" has no TrackBar entry \"Box\""},
  };
  for (const Case& c : cases) {
    rendertest::LogCapture log;
    GUIMenu* menu = load(c.bytes, c.loads);
    const std::string logged = log.text();
    // Every damaged file is read to its end or to its failure and logged, and no case stops the
    // test.
    EXPECT_EQ(menu->items.size(), c.items) << c.name;
    EXPECT_NE(logged.find(c.message), std::string::npos) << c.name << ": " << logged;
  }

  // Without the builders, the chart is left out and said so.
  GUIMenu::set_builders({});
  rendertest::LogCapture log;
  GUIMenu* menu = load(good);
  EXPECT_EQ(menu->route_chart, nullptr);
  EXPECT_NE(log.text().find("this build has no route chart; skipped"), std::string::npos);
}

TEST_F(MenuTest, ElementTypesFiveAndNineMakeTheRouteChartAndTheReplaysList) {
  // The real builders, in slot order, now make the chart and the replays list.
  GUIMenu::set_builders({&GUISavesList::make, &GUIRoutes::make, &GUIReplaysList::make});
  // Two nodes joined by one jump and two replays give the chart and the replays list something to
  // read.
  routes_fixture::Story story("node 00_S kind 2 at 0.1 0.5\nnode 00_A kind 1 at 0.3 0.5\njump 00_S -> 00_A\n"
                              "replay REP0 00_A\nreplay REP1 00_S 00_A\n");
  RawMenu raw;
  raw.background = background_id_;
  raw.pages = {{10, "Main", -1, 0}, {20, "REPLAYS", -1, 0}};
  // The chart record has an all-zero rectangle and kind 0; its item still counts as carrying a
  // kind, since only -1 means none.
  raw.elements = {
      {10, 5, "", 0, 0, 0, 0, 0, 0, 0, 0},
      {10, 0, "ButtonStd", 0, 0, 0.7f, 0.05f, 0.25f, 0.15f, 0, 14},
      {10, 0, "ButtonStd", 0, 0, 0.7f, 0.25f, 0.25f, 0.15f, 0, 15},
      {20, 9, "", 0, 0, 0.025f, 0.025f, 0.95f, 0.5f, 0, 0},
  };
  GUIMenu* menu = load(raw.bytes());
  ASSERT_EQ(menu->items.size(), 4u);
  auto* chart = dynamic_cast<GUIRoutes*>(menu->route_chart);
  auto* replays = dynamic_cast<GUIReplaysList*>(menu->replays_list);
  ASSERT_NE(chart, nullptr);
  ASSERT_NE(replays, nullptr);
  EXPECT_EQ(chart->element_type, kRoutesElement);
  EXPECT_EQ(chart->action, menu->items[0].action);
  EXPECT_TRUE(chart->active()) << "its item carries a kind";
  EXPECT_EQ(replays->element_type, kReplaysListElement);
  EXPECT_EQ(replays->action, menu->items[3].action);
  // The replays list has counted the story's two replays by the time load returns, before any page
  // is shown.
  EXPECT_EQ(replays->replay_count, 2) << "initialised when made";
  EXPECT_FALSE(chart->visible);
  EXPECT_FALSE(replays->visible);

  menu->show_page(nullptr);
  EXPECT_TRUE(chart->visible);
  EXPECT_EQ(story.tree->path(), (std::deque<uint16_t>{0})) << "showing the chart starts a fresh path";
  EXPECT_FALSE(menu->items[2].element->enabled) << "play path waits for travel mode";
  // Travel mode is switched on through the command 14 button's action, which extends the path and
  // enables play path.
  menu->handle_action(menu->items[1].action);
  EXPECT_TRUE(chart->travel_mode());
  EXPECT_EQ(story.tree->path(), (std::deque<uint16_t>{0, 1}));
  EXPECT_TRUE(menu->items[2].element->enabled);

  menu->hide_page(menu->current_page);
  // The replays list replaces the history list as the current list once its page is shown.
  menu->show_page(menu->page_at(1));
  EXPECT_TRUE(replays->visible);
  EXPECT_EQ(menu->current_list, replays) << "the replays list scrolls with Page Up and Page Down";
}

}  // namespace
