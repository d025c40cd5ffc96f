// A scrolling list of text lines inside a white outline; as the in-game
// menu's text history it has a picture behind it. It has no lock: the
// controller serialises adding and scrolling (other threads) with drawing.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "gui/gui_list_meta.h"
#include "render/texture_loader.h"

class GUIText;

class GUIListBox : public GUIListMeta {
 public:
  GUIListBox(float x, float y, float w, float h);
  // With `type` as its element type; the history type (6) loads its
  // background picture.
  GUIListBox(float x, float y, float w, float h, int type);
  ~GUIListBox() override;

  bool init() override { return true; }
  void draw() override;
  void resize(int screen_w, int screen_h) override { (void)screen_w, (void)screen_h; }
  // Forgets the entries; nothing is drawn until new ones are scrolled in.
  void clear() override;
  // Appends an entry (its colour is not kept); -1.
  int add_text(const std::wstring& text, uint32_t color) override;
  int64_t scroll_up() override;
  int64_t scroll_down() override;
  int64_t get_selected() override { return static_cast<int64_t>(first + shown); }
  int64_t get_count() override { return static_cast<int64_t>(entries.size()); }
  // Shows the last entries, as many as fit.
  void scroll_to_end();

  // Rows the list has room for.
  uint64_t visible_rows() const;

  float row_height = 0;
  uint64_t first = 0;
  uint64_t shown = 0;
  OwnedTexture background;
  std::deque<std::wstring> entries;
  // One text per row ever needed, reused; owned.
  std::deque<GUIText*> rows;

 private:
  void fill_rows();
};
