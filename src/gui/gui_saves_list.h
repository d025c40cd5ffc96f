// The menu element that shows the save games of "./SAVES/" as pages of three
// by three cells (preview picture, date and time, story day), loads a save
// on a left click and asks to delete it on a right click; the route chart
// can narrow it to the saves made at one node. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/gui_list_meta.h"

class OpenGLFont;
class SaveRec;
struct SaveEntry;
struct StyleEntry;

// What the list asks of the game controller, which attaches itself. Main
// thread only.
class SavesListClient {
 public:
  // A yes/no dialog is open: the list ignores the pointer.
  virtual bool dialog_open() const = 0;
  // Loads the save (the controller's load_save); false when refused.
  virtual bool load_save(const SaveEntry& entry) = 0;
  // Opens the delete dialog; a yes calls delete_hovered on the active
  // menu's list.
  virtual void ask_delete_save() = 0;

 protected:
  ~SavesListClient() = default;
};

class GUISavesList : public GUIListMeta {
 public:
  static constexpr int kColumns = 3;
  static constexpr int kRows = 3;
  // The localized text in front of the story day.
  static constexpr uint32_t kDayText = 36;

  // `entry` (copied) cuts the cell frame, the picture area, the text area
  // and the highlight out of the style's atlas `atlas` (its four rectangles
  // in block 0); `action` is the menu's value, kept and not used. The font
  // is the interface font at a third of its size. Becomes g_saves_list.
  GUISavesList(float x, float y, float w, float h, int action, const StyleEntry* entry, int atlas);
  // Destroys the entries, the rows, the display list and the font.
  ~GUISavesList() override;
  // The menu loader's maker (MenuElementBuilders::saves_list): the list with
  // the menu's callback, which it keeps and does not call.
  static GUIElement* make(float x, float y, float w, float h, int action, const StyleEntry* entry, int atlas,
                          const GUICallback& callback);

  // Rebuilds the rows from a fresh scan of "./SAVES/" and shows the first
  // page. The menu runs it when it shows the page.
  bool init() override;
  void draw() override;
  void resize(int screen_w, int screen_h) override;
  void process_mouse(const MouseState& m) override;
  void on_hover_changed() override;
  // Loads the save of the cell under the pointer.
  void on_click(const MouseState& m) override;
  int64_t scroll_up() override;
  int64_t scroll_down() override;
  // The page shown.
  int64_t get_selected() override;
  // The number of pages.
  int64_t get_count() override;

  // Brings the entries in line with "./SAVES/": drops those whose file is
  // gone (and their rows), reads the headers of new files (converting old
  // ones) and sorts by save time.
  void update_saves_list();
  // The most recent save after a fresh scan, or null.
  SaveEntry* latest();
  // Deletes the save the last delete question was asked for (the cell under
  // the pointer then: the hover is gone by the time the answer arrives),
  // otherwise the hovered cell's: its file, row and entry. Nothing when
  // there is no such save or the file cannot be removed (logged).
  void delete_hovered();
  // -1 shows every save; otherwise only those made at that route node.
  void set_node_filter(int node);
  int count_at(int node) const;
  bool has_saves_at(int node) const;
  // Makes the date and day texts and reads the preview picture.
  void load_preview(SaveEntry& entry);

  static void attach_client(SavesListClient* client) { client_ = client; }

  // Copy of the style entry (tracked block "GUISavesList::GUISavesList"),
  // owned; its first sixteen floats are the frame, picture, text and
  // highlight rectangles, the last three placed relative to the frame.
  StyleEntry* style_entry = nullptr;
  int atlas_texture;
  OpenGLFont* font = nullptr;  // owned; null when the font did not load
  // Index of the page's first entry among the admitted ones.
  uint64_t offset = 0;
  uint64_t page_size = kColumns * kRows;
  // The hovered cell among the shown ones, -1 none.
  int64_t hovered = -1;
  int16_t node_filter = -1;
  // The picture area within a cell, view units (x, y down from the cell's
  // top, w, h); recomputed at each rebuild.
  float picture_rect[4] = {};
  bool right_pressed = false;
  std::vector<SaveRec*> rows;       // owned, in entry order
  std::vector<SaveEntry*> entries;  // owned, by save time
  int action;

 private:
  bool admits(const SaveEntry& entry) const;
  uint64_t admitted_count() const;
  // The shown row numbered `number` among the shown rows, or null.
  SaveRec* shown_row(int64_t number) const;
  // Recomputes `hovered` and the rows' hover flags from the pointer.
  void update_hover(const MouseState& m);
  static void destroy_entry(SaveEntry*& entry);

  bool clicked_ = false;  // a click in this pointer pass
  // The file of the save a delete question is open for; empty when none.
  std::string delete_path_;

  static SavesListClient* client_;  // not owned
};

// The most recently constructed saves list, cleared by its destructor.
extern GUISavesList* g_saves_list;
