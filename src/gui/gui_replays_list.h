// The replays list: a paged grid, four cells wide, of the replay entries of
// the route file. Unlocked replays show their picture from one atlas,
// locked ones a placeholder from another, each under a frame that changes
// with the pointer; a click on an unlocked replay starts it. Main thread
// only.
#pragma once

#include <cstdint>

#include "gui/gui_list_meta.h"
#include "render/texture_loader.h"

class GUIReplaysList : public GUIListMeta {
 public:
  static constexpr int kColumns = 4;
  // The space after each cell, to the right and below (view units).
  static constexpr float kGap = 0.05f;
  static constexpr const char* kOnAtlas = "SYSTEM/REPLAY/SCENE_ON";
  static constexpr const char* kOffAtlas = "SYSTEM/REPLAY/SCENE_OFF";
  static constexpr const char* kFrame = "SYSTEM/REPLAY/SCENE_NORM.PNG";
  static constexpr const char* kHoverFrame = "SYSTEM/REPLAY/SCENE_MOUSE.PNG";

  // The list at that rectangle; cells of (w - 0.15) / 4 square, as many
  // rows as fit (at least one).
  GUIReplaysList(float x, float y, float w, float h, const GUICallback& callback, int action);
  ~GUIReplaysList() override = default;
  // The menu loader's maker (MenuElementBuilders::replays_list).
  static GUIElement* make(float x, float y, float w, float h, int action, const GUICallback& callback);

  // Loads the pictures not loaded yet and reads the replay count from the
  // route tree.
  bool init() override;
  void draw() override;
  void resize(int screen_w, int screen_h) override;
  // The list keeps its look when switched off.
  void set_enabled(bool on) override { (void)on; }
  // Ignored while a dialog is open; hover follows the pointer and a press
  // released over the list clicks.
  void process_mouse(const MouseState& m) override;
  void on_hover_changed() override;
  // Starts the hovered replay when it is unlocked.
  void on_click(const MouseState& m) override;
  // Page by page; both answer the first index of the page they reached or
  // tried to reach.
  int64_t scroll_up() override;
  int64_t scroll_down() override;
  // The page shown.
  int64_t get_selected() override;
  // The number of pages, at least 1.
  int64_t get_count() override;

  // The replay under (px, py), relative to the list's corner (view units,
  // y down), on the page shown; -1 in a gap, past the last replay or
  // outside the page.
  int32_t replay_at(float px, float py) const;

  int32_t action;
  uint64_t first_visible = 0;
  OwnedTexture on_atlas;
  OwnedTexture off_atlas;
  OwnedTexture frame;
  OwnedTexture hover_frame;
  uint16_t replay_count = 0;
  int32_t rows_visible = 1;
  int32_t per_page = kColumns;
  int32_t hovered = -1;
  float cell_w = 0;
  float cell_h = 0;
  // Rows of the atlases, and the height of one row in texture coordinates.
  int32_t atlas_rows = 1;
  float atlas_row_step = 1;

 private:
  void set_hovered(int32_t replay);

  bool clicked_ = false;  // a click in this pointer pass
};
