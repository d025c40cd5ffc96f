/*
 * Implements a check box as a box picture from a style atlas, recorded into a display list, with
 * an owned label beside it. The box picture follows box_block for its state and is shifted by
 * param3 in the atlas when checked. Clicking only plays a sound and calls the callback; checked is
 * set by the owner, and a new value shows only once the list is recorded again.
 */
#include "gui/gui_check_box.h"

#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "media/sound.h"
#include "render/opengl.h"

GUICheckBox::GUICheckBox(float x, float y, float w, float h, int action, const std::wstring& text,
                         const GUICallback& callback)
    : GUIElement(x, y, w, h), action(action) {
  element_type = kCheckBoxElement;
  this->callback = callback;
  label = new GUIText(x, y, w, h, 1, 0, kAlignLeft, kAnchorMiddle);
  label->set_text(text);
  label->set_visible(true);
  label->set_color(colors[0]);
  if (g_gui != nullptr) g_gui->remove_element(label);
}

GUICheckBox::GUICheckBox(float x, float y, float w, float h, int action, const std::wstring& text,
                         const StyleEntry* entry, int atlas, const GUICallback& callback)
    : GUICheckBox(x, y, w, h, action, text, callback) {
  if (entry != nullptr) {
    const UVRect box = entry->rect(0, 0);
    // A box without height (reported when the style loaded) has no width.
    const float box_w = box.h > 0 ? h * box.w / box.h : 0;
    // Example: an element 0.05 high with a box picture 32 wide and 16 high gives box_w 0.1, so the
    // label starts 0.1 to the right of x.
    label->set_rect(x + box_w, y, w, h);
  }
  style_entry = entry;
  this->atlas = atlas;
}

GUICheckBox::~GUICheckBox() { tracked_delete(&label); }

int GUICheckBox::box_block() const {
  if (!enabled) return 1;
  // There is no selected state here, and a press shows only while the pointer is over the box.
  if (mouse_over) return pressed ? 3 : 2;
  return 0;
}

// The checked picture sits param3 to the right of the unchecked one; the
// box takes 0.7 of the room the label leaves it.
void GUICheckBox::draw() {
  if (!list_valid && g_opengl != nullptr) {
    g_opengl->list_begin(display_list.id());
    if (style_entry != nullptr) {
      const UVRect box = style_entry->rect(box_block(), 0);
      if (box.h > 0) {
        // The box is drawn at 0.7 of the width the label offset reserved, which leaves a gap
        // before the label.
        const double right = x + 0.7 * (static_cast<double>(h) / box.h * box.w);
        // Flipped to GL y: the bottom is at 1 - y - h and the top at 1 - y.
        g_opengl->draw_atlas_quad_shifted(atlas, box, x, (1 - y) - h, static_cast<float>(right), 1 - y,
                                          checked ? style_entry->param3 : 0);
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

void GUICheckBox::resize(int new_w, int new_h) {
  label->resize(new_w, new_h);
  screen_w = new_w;
  screen_h = new_h;
  update_pixel_rect();
  list_valid = false;
}

void GUICheckBox::on_click(const MouseState&) {
  if (!enabled) return;
  if (g_sound != nullptr) g_sound->play_system_sound(1);
  // The callback's answer is ignored, so a check box is never disabled by a refusal, and nothing
  // is touched after the call.
  callback(action);
}

void GUICheckBox::set_enabled(bool on) {
  enabled = on;
  list_valid = false;
  // Unlike the button, the label's own enabled state is left as it was.
  label->set_color(on ? colors[0] : colors[1]);
}
