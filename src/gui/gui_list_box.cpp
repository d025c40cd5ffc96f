/*
 * Implements a scrolling text list in which first is the index of the top visible entry and shown
 * is the number of rows displayed. Rows are GUIText objects made on demand at fixed positions and
 * reused; they are taken off the manager's list and owned here. The outline, background and row
 * texts are refreshed only when list_valid is cleared by clear, scroll_to_end or a scroll that
 * moves. add_text on its own changes nothing on screen.
 */
#include "gui/gui_list_box.h"

#include <GL/gl.h>

#include <algorithm>

#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_text.h"
#include "render/opengl.h"
#include "render/opengl_font.h"

GUIListBox::GUIListBox(float x, float y, float w, float h) : GUIListBox(x, y, w, h, kListBoxElement) {}

GUIListBox::GUIListBox(float x, float y, float w, float h, int type) : GUIListMeta(x, y, w, h) {
  element_type = type;
  // Rows are 2.5 interface lines high at the window height of the moment
  // (the logical height before the first resize, which has none).
  const int line = g_fonts[0] != nullptr ? g_fonts[0]->ascent_offset() : 0;
  int logical_w = 0;
  int height = g_gui != nullptr ? g_gui->screen_h() : 0;
  if (height <= 0) OpenGLFont::logical_size(logical_w, height);
  // Example: an ascent_offset of 20 in a 600-pixel window gives rows 50/600, about 0.083 view
  // units high.
  row_height = 2.5f * static_cast<float>(line) / static_cast<float>(height);
  if (type == kHistoryListElement) TextureLoader::load_texture("SYSTEM/MENU/HISTORY.JPG", background.id());
}

GUIListBox::~GUIListBox() {
  for (GUIText*& row : rows) tracked_delete(&row);
}

void GUIListBox::clear() {
  entries.clear();
  shown = 0;
  list_valid = false;
}

int GUIListBox::add_text(const std::wstring& text, uint32_t) {
  entries.push_back(text);
  return -1;
}

uint64_t GUIListBox::visible_rows() const {
  // Counts whole rows only: h 0.5 with rows 0.083 high gives 6, and a zero row height gives none.
  return row_height > 0 ? static_cast<uint64_t>(std::max(0.0f, h / row_height)) : 0;
}

void GUIListBox::scroll_to_end() {
  shown = std::min<uint64_t>(visible_rows(), entries.size());
  // Example: 10 entries with room for 6 give shown 6 and first 4.
  first = entries.size() - shown;
  list_valid = false;
}

int64_t GUIListBox::scroll_up() {
  // Returns the new first index, or 0 when the list is already at the top.
  if (first == 0) return 0;
  --first;
  list_valid = false;
  return static_cast<int64_t>(first);
}

int64_t GUIListBox::scroll_down() {
  // remaining counts the entries from first on. The list moves only while more entries remain than
  // are shown, and the count from before the move is returned. Example: 10 entries, first 4 and
  // shown 6 give remaining 6, so nothing moves.
  const uint64_t remaining = entries.size() - std::min<uint64_t>(first, entries.size());
  if (shown >= remaining) return static_cast<int64_t>(remaining);
  ++first;
  list_valid = false;
  return static_cast<int64_t>(remaining);
}

// Rows keep the place they were made at; each shows the entry at first + i.
void GUIListBox::fill_rows() {
  // Nothing is filled when the window starts past the end or shows no rows, as after clear.
  if (first >= entries.size() || shown == 0) return;
  for (uint64_t i = 0; first + i < entries.size(); ++i) {
    if (rows.size() < i + 1) {
      auto* row = new GUIText(x + 0.05f, y + static_cast<float>(i) * row_height, w - 0.1f, row_height, 1, 0,
                              kAlignLeft, kAnchorMiddle);
      if (g_gui != nullptr) g_gui->remove_element(row);
      rows.push_back(row);
    }
    rows[i]->set_text(entries[first + i]);
    // Stops after shown rows, or earlier at the last entry.
    if (i + 1 == shown) break;
  }
}

void GUIListBox::draw() {
  if (!list_valid && g_opengl != nullptr) {
    g_opengl->list_begin(display_list.id());
    if (visible) {
      g_opengl->draw_texture_checked(background.get());
      // The outline takes the element's y as drawn, not flipped.
      glColor3f(1, 1, 1);
      glLineWidth(2);
      glBegin(GL_LINE_LOOP);
      glVertex2f(x, y);
      glVertex2f(x + w, y);
      glVertex2f(x + w, y + h);
      glVertex2f(x, y + h);
      glEnd();
      fill_rows();
    }
    g_opengl->list_end();
    list_valid = true;
  }
  if (display_list.exists() && visible) {
    g_opengl->list_call(display_list.get());
    // Only the first shown rows are drawn; spare rows made for an earlier, larger window are not
    // drawn.
    const size_t count = std::min<size_t>(static_cast<size_t>(shown), rows.size());
    for (size_t i = 0; i < count; ++i) rows[i]->draw();
  }
}
