// A menu screen built from a binary menu file: a background picture, named
// pages, and on each page GUI elements created hidden and shown page by page.
// Every element reports its clicks to the menu with its own action code; the
// menu turns the code into an effect (switch page, change a setting, ask the
// game controller to start, continue, pause, skip, save or quit) and
// refreshes what the page's controls show.
//
// Threads: everything runs on the main thread (loading, pointer dispatch,
// drawing, actions). The controller's Page Up and Page Down come from its
// input thread and must be posted to the main thread: the menu, its list
// elements and the GUI manager's drawing share no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/uniobj.h"
#include "gui/gui_element.h"
#include "gui/gui_menu_file.h"
#include "render/texture_loader.h"

class GUIListMeta;
class GUIStyle;
class SoundStream;
class Stream;
struct StyleEntry;

// What a menu asks of the game controller, which attaches itself to both
// menus. Main thread.
class MenuController {
 public:
  // Loads the most recent save.
  virtual void continue_game() = 0;
  // Mode 0 a new game, 1 the path chosen on the route chart, 2 a replay.
  virtual void start_game(int mode, int replay) = 0;
  virtual void ask_quit() = 0;
  // The user's pause state.
  virtual void set_paused(bool paused) = 0;
  // Holds the scene paused while a page needs it; false restores the user's
  // pause state.
  virtual void hold_pause(bool hold) = 0;
  // 1, 2, 4 or 8; nothing without a scene.
  virtual void set_speed(int speed) = 0;
  virtual void request_skip_scene() = 0;
  virtual void request_skip_to_choice() = 0;
  virtual void request_save() = 0;
  virtual bool skip_allowed() const = 0;
  // Shows or hides the scene's choice controls.
  virtual void set_choices_shown(bool shown) = 0;
  virtual bool script_loaded() const = 0;
  // The loaded script's clock runs (not paused).
  virtual bool script_running() const = 0;
  // The saves list holds at least one save.
  virtual bool has_saves() const = 0;

 protected:
  ~MenuController() = default;
};

// The route chart as the menu drives it; the chart's class implements it
// next to its GUIElement base.
class MenuRouteChart {
 public:
  // Whether clicks on the chart choose a path to travel.
  virtual bool travel_mode() const = 0;
  virtual void set_travel_mode(bool on) = 0;
  // Whether the chart reacts to the pointer at all.
  virtual void set_active(bool on) = 0;

 protected:
  ~MenuRouteChart() = default;
};

// Makers of the elements that belong to other parts of the interface: the
// saves list, the route chart and the replays list. They are registered once
// at start-up (GUIMenu::set_builders); a record whose maker is missing is
// skipped with a log line. Each maker answers a new element registered with
// the GUI manager, or null.
struct MenuElementBuilders {
  GUIElement* (*saves_list)(float x, float y, float w, float h, int action, const StyleEntry* entry, int atlas,
                            const GUICallback& callback) = nullptr;
  // The element should also implement MenuRouteChart.
  GUIElement* (*route_chart)(int action, const GUICallback& callback) = nullptr;
  GUIElement* (*replays_list)(float x, float y, float w, float h, int action, const GUICallback& callback) = nullptr;
};

class GUIMenu : private UniObj {
 public:
  // Where the first menu's action codes start; every menu takes the next
  // block of 1000.
  static constexpr int32_t kFirstActionBase = 300;
  static constexpr int32_t kActionBlock = 1000;

  struct MenuPage {
    int32_t id = 0;
    std::string name;
    int32_t picture = -1;
    bool hold_open = false;
  };

  struct MenuItem {
    int32_t action = 0;
    int32_t page = 0;
    int32_t kind = 0;
    int32_t code = 0;
    GUIElement* element = nullptr;  // owned by the GUI manager
    // The story variable a variable display shows; empty otherwise.
    std::string name;
  };

  GUIMenu();
  // Removes the menu's sounds and frees its textures. The elements stay with
  // the GUI manager, which deletes them.
  ~GUIMenu() override;
  bool init() override { return true; }

  // Opens `path` through the file system and loads it.
  bool load(const std::string& path);
  // Reads the menu from the stream's position: the header, pages and
  // elements, the style, the sounds, the elements and the pictures. False
  // (after one log line naming the file) when the file is damaged, or when
  // its background, a page picture, its music or its second sound cannot be
  // opened. Elements that cannot be made are skipped with a log line.
  bool load_from(Stream* stream);

  void attach_controller(MenuController* controller) { controller_ = controller; }
  static void set_builders(const MenuElementBuilders& builders);

  // Null shows every page named "MAIN" (any case), in file order.
  void show_page(const MenuPage* page);
  // Null hides every element and stops the music, keeping current_page.
  void hide_page(const MenuPage* page);
  // Back to the start page from any other page: true when it moved. The
  // controller does this on Escape.
  bool return_to_main();
  // The state the shown page's controls display.
  void refresh();
  // An element's action code; nothing unless a page is shown.
  void handle_action(int action);
  // Switches every item's element in or out of the pointer dispatch.
  void set_enabled(bool on);
  // Whether the menu should be open with the pointer at height `y` (view
  // units from the top).
  bool wants_show(float y) const;
  bool holds_page_open() const;
  // The shown page is the start page; callers make sure a page is shown.
  bool is_main_page() const;
  // The shown list (Page Up and Page Down, and the scroll buttons).
  void scroll_up();
  void scroll_down();
  // The shown page's picture, or the background; then the lists that draw
  // themselves before the GUI manager's pass.
  void draw();

  // The page at `index` in file order, or null.
  const MenuPage* page_at(int32_t index) const;
  // The first page of that name, compared without case, or null.
  const MenuPage* find_page(const std::string& name) const;

  // ---- header values ----
  bool auto_show = false;
  std::string style_name;
  float show_height = 0;
  int32_t background_id = -1;
  int32_t music_id = -1;
  int32_t sound_id = -1;
  int32_t page_count = 0;
  int32_t element_count = 0;
  OwnedTexture background;

  std::vector<MenuPage> pages;
  std::vector<MenuItem> items;
  // Page id to the page's picture.
  std::map<int32_t, OwnedTexture> page_textures;
  GUIStyle* style = nullptr;  // cached and owned by the GUI manager
  int32_t next_action = 0;
  bool enabled = true;
  GUICallback callback;
  const MenuPage* current_page = nullptr;
  GUIListMeta* current_list = nullptr;
  GUIElement* saves_list = nullptr;
  GUIElement* route_chart = nullptr;
  GUIElement* replays_list = nullptr;
  GUIListMeta* list_box = nullptr;
  SoundStream* music = nullptr;        // owned by the sound system
  SoundStream* extra_sound = nullptr;  // owned by the sound system

 private:
  static bool on_action(int action, const GUICallbackContext* context);

  // One element of a record, or null (logged) when it cannot be made.
  GUIElement* make_element(const MenuElementRecord& record, size_t index, const std::wstring& text,
                           MenuItem& item);
  // The style entry a record names, or null after logging why.
  const StyleEntry* entry_for(const MenuElementRecord& record, size_t index);
  bool open_sound(int32_t id, const char* what, SoundStream** out);
  void run_command(int32_t code);
  void change_setting(const MenuItem& item);
  void refresh_item(const MenuItem& item);
  MenuRouteChart* chart() const;
  // Offset of element record `index` in the file, for messages.
  int64_t element_offset(size_t index) const;

  std::string file_;  // the path it was loaded from, for messages
  MenuController* controller_ = nullptr;  // not owned
};
