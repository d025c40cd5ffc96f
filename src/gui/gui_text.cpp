#include "gui/gui_text.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "render/opengl.h"
#include "render/opengl_font.h"

GUIText::GUIText(float x, float y, float w, float h, int max_lines, int font, int h_align, int v_anchor)
    : GUIElement(x, y, w, h) {
  init_text(max_lines, font, h_align, v_anchor, true);
}

GUIText::GUIText(float x, float y, int max_lines, int font, int h_align)
    : GUIElement(x, y, 1 - x, 1 - y) {
  init_text(max_lines, font, h_align == kAlignCenter ? kAlignLeft : h_align, kAnchorTop, false);
}

void GUIText::init_text(int max_lines, int font, int h_align, int v_anchor, bool wrap) {
  element_type = kTextElement;
  max_lines_ = max_lines;
  font_ = font;
  h_align_ = h_align;
  v_anchor_ = v_anchor;
  wrap_ = wrap;
  update_text_rect();
}

GUIText::~GUIText() = default;

void GUIText::set_font(OpenGLFont* font) {
  own_font_ = font;
  list_valid = false;
}

OpenGLFont* GUIText::font() const {
  if (own_font_ != nullptr) return own_font_;
  return font_ >= 0 && font_ < OpenGLFont::kSlotCount ? g_fonts[font_] : nullptr;
}

int GUIText::line_height() const {
  const OpenGLFont* f = font();
  return f != nullptr ? f->ascent_offset() : 0;
}

uint32_t GUIText::default_color() const {
  std::lock_guard guard(lock_);
  return default_color_;
}

void GUIText::update_text_rect() {
  OpenGLFont::logical_size(screen_w, screen_h);
  update_pixel_rect();
  base_y_ = anchor_y();
  list_valid = false;
}

// A bottom text keeps 1% of the logical height free below it.
int GUIText::anchor_y() const {
  switch (v_anchor_) {
    case kAnchorBottom:
      return px_y + px_h - screen_h / 100;
    case kAnchorMiddle:
      return px_y + px_h / 2;
    default:
      return px_y;
  }
}

void GUIText::resize(int, int) { update_text_rect(); }

void GUIText::set_rect(float new_x, float new_y, float new_w, float new_h) {
  x = new_x;
  y = new_y;
  w = new_w;
  h = new_h;
  update_text_rect();
}

void GUIText::set_pixel_position(int new_px_x, int new_px_y) {
  px_x = new_px_x;
  px_y = new_px_y;
  base_y_ = anchor_y();
  list_valid = false;
}

void GUIText::set_text(const std::wstring& text) {
  std::lock_guard guard(lock_);
  records_.clear();
  records_.push_back({true, -1, 0, default_color_, text});
  list_valid = false;
}

int GUIText::add_text(const std::wstring& text, uint32_t color) {
  std::lock_guard guard(lock_);
  // With the new record, at most max_lines stay shown.
  const size_t keep = static_cast<size_t>(std::max(max_lines_ - 1, 0));
  while (records_.size() > keep) records_.pop_front();
  const int id = next_id_++;
  records_.push_back({true, id, 0, color, text});
  list_valid = false;
  return id;
}

void GUIText::hide(int record_id) {
  std::lock_guard guard(lock_);
  for (TextRecord& record : records_) {
    if (record.id == record_id) record.shown = false;
  }
  list_valid = false;
}

void GUIText::set_color(uint32_t color) {
  std::lock_guard guard(lock_);
  default_color_ = color;
  for (TextRecord& record : records_) record.color = color;
  list_valid = false;
}

int GUIText::added_count() const {
  std::lock_guard guard(lock_);
  return next_id_;
}

std::vector<std::wstring> GUIText::shown_texts() const {
  std::lock_guard guard(lock_);
  std::vector<std::wstring> out;
  for (const TextRecord& record : records_) {
    if (record.shown) out.push_back(record.text);
  }
  return out;
}

bool GUIText::update_layout() {
  paragraphs_.clear();
  {
    std::lock_guard guard(lock_);
    if (list_valid.exchange(true)) return false;
    for (const TextRecord& record : records_) {
      if (!record.shown) continue;
      std::wstring text = record.text;
      // Scripts write line breaks as a backslash and an n; in texts of up to
      // three characters the pair is kept as it stands.
      if (text.size() > 3) {
        for (size_t i = 0; i + 1 < text.size(); ++i) {
          if (text[i] == L'\\' && text[i + 1] == L'n') {
            text[i] = L' ';
            text[i + 1] = L'\n';
          }
        }
      }
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) paragraphs_.push_back({record.color, text.substr(start, end - start)});
        start = end + 1;
      }
    }
  }
  base_y_ = anchor_y();
  layout_lines_.clear();
  OpenGLFont* f = font();
  for (const Paragraph& paragraph : paragraphs_) wrap_paragraph(f, paragraph);
  return true;
}

// Widths are sums of glyph advances. A line breaks at the last blank before
// the limit (its width taken with the blank), or, for a word wider than the
// limit, before the first character that does not fit; a line keeps at
// least one character, so the layout always ends.
void GUIText::wrap_paragraph(OpenGLFont* f, const Paragraph& paragraph) {
  const std::wstring& text = paragraph.text;
  const bool limited = wrap_;
  const int limit = px_w;
  size_t start = 0;
  size_t i = 0;
  int width = 0;
  bool have_break = false;
  size_t break_at = 0;
  int break_width = 0;
  while (i < text.size()) {
    const int advance = f != nullptr ? f->advance_of(static_cast<uint32_t>(text[i])) : 0;
    width += advance;
    if (std::iswspace(static_cast<wint_t>(text[i]))) {
      have_break = true;
      break_at = i;
      break_width = width;
    }
    if (limited && width >= limit) {
      if (have_break && break_at >= start) {
        place_line(text.substr(start, break_at - start), break_width, paragraph.color);
        start = break_at + 1;
      } else if (i == start) {
        place_line(text.substr(start, 1), width, paragraph.color);
        start = i + 1;
      } else {
        place_line(text.substr(start, i - start), width - advance, paragraph.color);
        start = i;
      }
      i = start;
      width = 0;
      have_break = false;
      continue;
    }
    ++i;
  }
  // The rest after the last break; a paragraph whose last break consumed it
  // all adds no empty line.
  if (start < text.size() || start == 0) place_line(text.substr(start), width, paragraph.color);
}

void GUIText::place_line(std::wstring text, int width, uint32_t color) {
  int line_x = px_x;
  if (h_align_ == kAlignRight) {
    line_x = px_x + px_w - width;
  } else if (h_align_ == kAlignCenter) {
    line_x = px_x + (px_w - width) / 2;
  }
  layout_lines_.push_back({line_x, base_y_, color, std::move(text)});
  const int n = static_cast<int>(layout_lines_.size());
  const int line = line_height();
  if (v_anchor_ == kAnchorBottom || v_anchor_ == kAnchorMiddle) {
    // Every line moves up as lines are added; the last ends near base_y.
    const int total = v_anchor_ == kAnchorBottom ? n * line : (n * line) / 2;
    const int first = std::max(0, static_cast<int>(std::trunc(base_y_ - total + 0.25 * line)));
    for (int k = 0; k < n; ++k) layout_lines_[static_cast<size_t>(k)].y = first + k * line;
  } else if (n <= max_lines_) {
    base_y_ += line;
  } else {
    // A scrolling console: the oldest line goes, the rest move up.
    layout_lines_.erase(layout_lines_.begin());
    for (LayoutLine& l : layout_lines_) l.y -= line;
  }
}

void GUIText::draw() {
  if (update_layout() && g_opengl != nullptr) {
    OpenGLFont* f = font();
    g_opengl->list_begin(text_list_.id());
    glPushMatrix();
    glLoadIdentity();
    if (f != nullptr) {
      for (const LayoutLine& line : layout_lines_) {
        f->print(line.text, static_cast<float>(line.x), static_cast<float>(line.y), line.color);
      }
    }
    glPopMatrix();
    g_opengl->list_end();
  }
  if (text_list_.exists() && visible) g_opengl->list_call(text_list_.get());
}
