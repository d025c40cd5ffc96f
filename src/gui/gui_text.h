// Lines of text in one font: subtitles, the log console, labels, notices and
// credits. Texts are kept as records (colour, id, shown flag) and laid out on
// demand into positioned lines (line breaks, word wrap at the element's
// width, alignment, a vertical anchor, a line limit), drawn through one
// display list. Texts may be added from any thread (the log's console).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "gui/gui_element.h"

class OpenGLFont;

struct TextRecord {
  bool shown = true;
  int id = -1;
  int reserved = 0;
  uint32_t color = 0xFFFFFFFF;
  std::wstring text;
};

struct LayoutLine {
  int x = 0;
  int y = 0;
  uint32_t color = 0xFFFFFFFF;
  std::wstring text;
};

enum GUITextAlign : int { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };
enum GUITextAnchor : int { kAnchorTop = 0, kAnchorBottom = 1, kAnchorMiddle = 2 };

class GUIText : public GUIElement {
 public:
  // A text over (x, y, w, h) in view units that wraps at its width; its
  // pixel rectangle is in the game's logical resolution. `font` is a font
  // slot (0 interface, 1 console, 2 large interface, 3 subtitles).
  GUIText(float x, float y, float w, float h, int max_lines, int font, int h_align, int v_anchor);
  // The console form: from (x, y) to the view's bottom right, top anchored,
  // no wrapping, centring taken as left.
  GUIText(float x, float y, int max_lines, int font, int h_align);
  ~GUIText() override;

  bool init() override { return true; }
  // Rebuilds the layout and display list after a change, then draws.
  void draw() override;
  // Ignores the window size: texts live in logical pixels.
  void resize(int screen_w, int screen_h) override;
  // One record in the default colour replaces all. Any thread.
  void set_text(const std::wstring& text) override;
  // Keeps at most max_lines records shown and appends one; its id. Any
  // thread.
  int add_text(const std::wstring& text, uint32_t color) override;

  // Recolours every record and the default colour.
  void set_color(uint32_t color);
  // Draws in `font` (not owned; it must outlive the text) instead of the
  // slot's font; null goes back to the slot.
  void set_font(OpenGLFont* font);
  void set_rect(float x, float y, float w, float h);
  // Moves the pixel rectangle directly (the credits roll).
  void set_pixel_position(int px_x, int px_y);
  // Marks the record with this id as not shown. Any thread.
  void hide(int id);

  // Lays the shown records out again when something changed since the last
  // layout; true when it did. Part of draw; glyphs are built here, so it
  // runs on the main thread with the GL context current.
  bool update_layout();
  int layout_line_count() const { return static_cast<int>(layout_lines_.size()); }
  const std::vector<LayoutLine>& layout_lines() const { return layout_lines_; }
  // Ids handed out so far (every add_text takes one).
  int added_count() const;
  // The texts of the shown records, oldest first.
  std::vector<std::wstring> shown_texts() const;
  uint32_t default_color() const;
  int max_lines() const { return max_lines_; }
  int font_slot() const { return font_; }
  // Pixels from one line's top to the next: the font's ascent offset.
  int line_height() const;

 private:
  struct Paragraph {
    uint32_t color;
    std::wstring text;
  };

  void init_text(int max_lines, int font, int h_align, int v_anchor, bool wrap);
  // Pixel rectangle in logical pixels, base_y_ from the anchor, layout due.
  void update_text_rect();
  int anchor_y() const;
  void wrap_paragraph(OpenGLFont* font, const Paragraph& paragraph);
  void place_line(std::wstring text, int width, uint32_t color);
  OpenGLFont* font() const;

  int font_ = 0;
  OpenGLFont* own_font_ = nullptr;  // not owned
  int max_lines_ = 1;
  int h_align_ = kAlignLeft;
  int v_anchor_ = kAnchorTop;
  bool wrap_ = true;

  // Guards the records, next_id_ and the default colour. Log lines arrive
  // under the log lock and take this one, so nothing may log while holding
  // it: the layout copies the shown texts and measures them (which may log a
  // glyph failure) after letting go.
  mutable std::mutex lock_;
  // A record pushed out by newer ones is hidden for good, so it is dropped
  // rather than kept: the list never holds more than max_lines records.
  std::deque<TextRecord> records_;
  int next_id_ = 0;
  uint32_t default_color_ = 0xFFFFFFFF;

  // Main thread only.
  DisplayList text_list_;
  int base_y_ = 0;
  std::vector<LayoutLine> layout_lines_;
  std::vector<Paragraph> paragraphs_;
};
