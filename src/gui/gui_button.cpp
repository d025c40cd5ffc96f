/*
 * Implements a push button that records its optional nine-slice frame into a cached display list
 * and draws its label over it. The display list is rebuilt whenever list_valid is cleared, which
 * happens in resize, set_enabled and the base pointer logic when the hover or press state changes.
 * frame_block chooses the atlas block for the current state. A click plays a sound chosen by the
 * action, resets the label colour and calls the callback.
 */
#include "gui/gui_button.h"

#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "media/sound.h"
#include "render/opengl.h"

GUIButton::GUIButton(float x, float y, float w, float h, int tag, int action, const std::wstring& text,
                     const GUICallback& callback)
    : GUIElement(x, y, w, h), tag(tag), action(action) {
  element_type = kButtonElement;
  this->callback = callback;
  label = new GUIText(x, y, w, h, 1, 0, kAlignCenter, kAnchorMiddle);
  label->set_text(text);
  label->set_visible(true);
  label->set_color(colors[0]);
  // Taken off the manager's list, so only this button draws, resizes and deletes its label.
  if (g_gui != nullptr) g_gui->remove_element(label);
}

GUIButton::GUIButton(float x, float y, float w, float h, int tag, int action, const std::wstring& text,
                     const StyleEntry* entry, int atlas, const GUICallback& callback)
    : GUIButton(x, y, w, h, tag, action, text, callback) {
  style_entry = entry;
  this->atlas = atlas;
}

GUIButton::~GUIButton() { tracked_delete(&label); }

int GUIButton::frame_block() const {
  // Disabled takes precedence over every other state, and selected takes precedence over hover.
  if (!enabled) return 1;
  if (selected || (mouse_over && pressed)) return 3;
  if (mouse_over) return 2;
  return 0;
}

void GUIButton::draw() {
  // The frame is recorded once and then replayed each frame until list_valid is cleared. The label
  // is drawn outside the list, so its own changes show without recording again.
  if (!list_valid && g_opengl != nullptr) {
    g_opengl->list_begin(display_list.id());
    // An invisible or unstyled button records an empty list.
    if (visible && style_entry != nullptr) draw_frame(frame_block());
    g_opengl->list_end();
    list_valid = true;
  }
  if (display_list.exists() && visible) {
    g_opengl->list_call(display_list.get());
    label->draw();
  }
}

// Nine pieces scaled to the button: the corners and edges keep their share
// of the frame, the centre takes the rest. A frame without left pieces keeps
// the picture's proportions (param1 x param2) on screen.
void GUIButton::draw_frame(int block) const {
  const StyleEntry& e = *style_entry;
  const UVRect tl = e.rect(block, 0), tr = e.rect(block, 1), bl = e.rect(block, 2), br = e.rect(block, 3),
               top = e.rect(block, 4), bottom = e.rect(block, 5), left = e.rect(block, 6),
               right = e.rect(block, 7), centre = e.rect(block, 8);
  // Pieces 6, 8 and 7 span the width and pieces 4, 8 and 5 span the height; their UV sizes set the
  // scales below.
  const float width = left.w + centre.w + right.w;
  const float height = top.h + centre.h + bottom.h;
  // The style reported such a look when it loaded.
  if (!(width > 0) || !(height > 0)) return;
  float sx = w / width;
  float sy = h / height;
  // Proportions are kept only for a frame with no left piece and a nonzero param2. a is the
  // picture's ratio and b the ratio the current scales give. Example: on a square screen with a
  // square picture, a is 1; sx 2 and sy 1 give b 2, so sx becomes 1.
  if (left.w == 0 && e.param2 != 0 && screen_h != 0 && sy != 0) {
    const float a = static_cast<float>(e.param1) * static_cast<float>(screen_w) /
                    static_cast<float>(int64_t{screen_h} * e.param2);
    const float b = (static_cast<float>(screen_w) * sx) / (static_cast<float>(screen_h) * sy);
    if (a > b) {
      sy = a * sx;
    } else if (b > a) {
      sx = a * sy;
    }
  }
  const float x0 = x, x1 = x0 + left.w * sx, x2 = x1 + centre.w * sx, x3 = x2 + right.w * sx;
  // View y runs down from the top while GL y runs up, so the top edge is 1 - y and each row steps
  // down from it.
  const float y0 = 1 - y, y1 = y0 - top.h * sy, y2 = y1 - centre.h * sy, y3 = y2 - bottom.h * sy;
  OpenGL& gl = *g_opengl;
  // Each quad takes its corners as left, bottom, right, top in GL coordinates.
  gl.draw_atlas_quad(atlas, centre, x1, y2, x2, y1);
  gl.draw_atlas_quad(atlas, tl, x0, y1, x1, y0);
  gl.draw_atlas_quad(atlas, tr, x2, y1, x3, y0);
  gl.draw_atlas_quad(atlas, bl, x0, y3, x1, y2);
  gl.draw_atlas_quad(atlas, br, x2, y3, x3, y2);
  gl.draw_atlas_quad(atlas, top, x1, y1, x2, y0);
  gl.draw_atlas_quad(atlas, bottom, x1, y3, x2, y2);
  gl.draw_atlas_quad(atlas, left, x0, y2, x1, y1);
  gl.draw_atlas_quad(atlas, right, x2, y2, x3, y1);
}

void GUIButton::resize(int new_w, int new_h) {
  label->resize(new_w, new_h);
  screen_w = new_w;
  screen_h = new_h;
  // The pixel rectangle is recomputed from the new screen size, and the frame is marked to be
  // recorded again.
  update_pixel_rect();
  list_valid = false;
}

void GUIButton::on_hover_changed() {
  // While disabled, the label keeps its disabled colour under the pointer.
  if (enabled) label->set_color(mouse_over ? colors[2] : colors[0]);
}

void GUIButton::on_click(const MouseState&) {
  if (!enabled) return;
  if (g_sound != nullptr) {
    // Actions 101 to 103 each choose their own system sound; every other action plays sound 0.
    g_sound->play_system_sound(action == 101 ? 3 : action == 102 ? 4 : action == 103 ? 5 : 0);
  }
  label->set_color(colors[0]);
  // The callback may destroy this button (a dialog closing itself).
  const LifeToken token = life_token();
  const bool accepted = callback(action);
  // The button is disabled after a refused action only if the callback left it alive, because
  // touching a destroyed button's members is undefined.
  if (!accepted && token.alive()) set_enabled(false);
}

void GUIButton::set_enabled(bool on) {
  enabled = on;
  list_valid = false;
  label->set_enabled(on);
  label->set_color(on ? colors[0] : colors[1]);
}
