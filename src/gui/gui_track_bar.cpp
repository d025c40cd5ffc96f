#include "gui/gui_track_bar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "media/sound.h"
#include "render/opengl.h"

std::atomic<bool> GUITrackBar::dragging_any{false};

GUITrackBar::GUITrackBar(float x, float y, float w, float h, int action, const GUICallback& callback)
    : GUIElement(x, y, w, h), action(action) {
  element_type = kTrackBarElement;
  this->callback = callback;
  label = new GUIText(x, y, w, h, 1, 0, kAlignLeft, kAnchorMiddle);
  label->set_text(std::to_wstring(level));
  label->set_visible(true);
  label->set_color(colors[0]);
  if (g_gui != nullptr) g_gui->remove_element(label);
}

GUITrackBar::GUITrackBar(float x, float y, float w, float h, int action, const StyleEntry* entry, int atlas,
                         const GUICallback& callback)
    : GUITrackBar(x, y, w, h, action, callback) {
  label->set_rect(x + w + 0.01f, y, w, h);
  style_entry = entry;
  this->atlas = atlas;
}

GUITrackBar::~GUITrackBar() {
  // A bar destroyed in the middle of a drag ends it.
  if (dragging) dragging_any = false;
  tracked_delete(&label);
}

// Dragging needs only visibility: a bar switched off still follows the
// pointer. The level is reported every frame the button stays held, also
// with the pointer beyond the bar's ends (clamped to 0..100).
void GUITrackBar::process_mouse(const MouseState& m) {
  if (!visible) return;
  GUIElement::process_mouse(m);
  rel_x = std::clamp(rel_x, 0.0f, std::max(w, 0.0f));
  if (!dragging_any) {
    if (!dragging && mouse_over && m.left != 0) {
      dragging = true;
      dragging_any = true;
    }
    return;
  }
  if (!dragging) return;
  if (m.left == 0) {
    dragging = false;
    dragging_any = false;
    return;
  }
  level = w > 0 ? static_cast<int32_t>(std::roundf(rel_x * (100 / w))) : 0;
  list_valid = false;
  label->set_text(std::to_wstring(level));
  callback(action);
}

void GUITrackBar::on_click(const MouseState&) {
  if (enabled && g_sound != nullptr) g_sound->play_system_sound(1);
}

void GUITrackBar::set_text(const std::wstring& text) { label->set_text(text); }

void GUITrackBar::resize(int new_w, int new_h) { label->resize(new_w, new_h); }

// Rectangles 0-2 of block 0 are the empty bar's ends and middle, 3-5 the
// filled bar's. The strip is drawn with its top edge passed first, so an
// atlas strip's top row lands at the bar's bottom.
void GUITrackBar::draw() {
  if (!list_valid && visible && g_opengl != nullptr) {
    g_opengl->list_begin(display_list.id());
    if (style_entry != nullptr) {
      const StyleEntry& e = *style_entry;
      const UVRect r[6] = {e.rect(0, 0), e.rect(0, 1), e.rect(0, 2), e.rect(0, 3), e.rect(0, 4), e.rect(0, 5)};
      const float strip = r[0].w + r[1].w + r[2].w;
      // The style reported such a strip when it loaded.
      if (strip > 0 && r[0].h > 0) {
        OpenGL& gl = *g_opengl;
        const float s = w / strip;
        const float x0 = x, x1 = x0 + r[0].w * s, x2 = x1 + r[1].w * s, x3 = x2 + r[2].w * s;
        const float top = 1 - y;
        const float bottom = top - (h / r[0].h) * r[0].h;
        const float fill = (static_cast<float>(level) / 100) * strip * s;
        gl.draw_atlas_quad(atlas, r[0], x0, top, x1, bottom);
        gl.draw_atlas_quad(atlas, r[1], x1, top, x2, bottom);
        gl.draw_atlas_quad(atlas, r[2], x2, top, x3, bottom);
        gl.stencil_write_begin();
        gl.draw_atlas_quad(atlas, r[4], x0, top, x0 + fill, bottom);
        gl.stencil_test_begin();
        gl.draw_atlas_quad(atlas, r[3], x0, top, x1, bottom);
        gl.draw_atlas_quad(atlas, r[4], x1, top, x2, bottom);
        gl.draw_atlas_quad(atlas, r[5], x2, top, x3, bottom);
        gl.stencil_end();
      }
    }
    g_opengl->list_end();
    list_valid = true;
  }
  if (display_list.exists() && visible) {
    g_opengl->list_call(display_list.get());
    label->draw();
  }
}
