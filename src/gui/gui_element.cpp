#include "gui/gui_element.h"

#include "gui/gui.h"

int GUIElement::capture = -1;

namespace {
// Ids count up from 1 for every element ever made.
std::atomic<int> next_element_id{1};
}  // namespace

bool GUICallback::accept(int action, const GUICallbackContext* context) {
  (void)action;
  (void)context;
  return true;
}

GUIElement::GUIElement(float x, float y, float w, float h)
    : UniObj(0, ObjectKind::GUIElement), x(x), y(y), w(w), h(h), id(next_element_id++) {
  if (g_gui != nullptr) {
    screen_w = g_gui->screen_w();
    screen_h = g_gui->screen_h();
  }
  update_pixel_rect();
  if (g_gui != nullptr) g_gui->add_element(this);
}

GUIElement::~GUIElement() {
  *life_.alive_ = false;
  if (g_gui != nullptr) g_gui->remove_element(this);
  // A press held by an element that is gone would block every other press.
  if (capture == id) capture = -1;
}

void GUIElement::update_pixel_rect() {
  px_x = static_cast<int>(x * static_cast<float>(screen_w));
  px_y = static_cast<int>(y * static_cast<float>(screen_h));
  px_w = static_cast<int>(w * static_cast<float>(screen_w));
  px_h = static_cast<int>(h * static_cast<float>(screen_h));
}

void GUIElement::set_enabled(bool on) {
  enabled = on;
  list_valid = false;
}

void GUIElement::set_visible(bool on) {
  visible = on;
  list_valid = false;
}

// Hover is tracked for every element, hidden or not. A click needs the press
// and the release over the same element: the press takes the one capture
// when nobody holds it, moving off releases it, and the release over the
// element clicks. The list is dispatched from the newest element down, so
// the newest element under the pointer wins a press.
void GUIElement::process_mouse(const MouseState& m) {
  rel_x = m.x - x;
  rel_y = m.y - y;
  const bool over = m.inside != 0 && rel_x > 0 && rel_x <= w && rel_y > 0 && rel_y <= h;
  const bool changed = over != mouse_over;
  mouse_over = over;
  if (!visible || !interactive || !enabled) {
    // An element hidden or switched off while it held the press would keep
    // every other element from being pressed.
    if (capture == id) {
      capture = -1;
      pressed = false;
    }
    return;
  }

  if (changed) {
    on_hover_changed();
    list_valid = false;
  }
  if (!mouse_over) {
    if (capture == id) {
      capture = -1;
      pressed = false;
    }
  } else if (!pressed) {
    if (m.clicked != 0 && capture == -1) {
      capture = id;
      pressed = true;
      list_valid = false;
    }
  } else if (m.left == 0 && capture == id) {
    pressed = false;
    list_valid = false;
    // The click may destroy this element (a dialog closing itself): only
    // the capture is touched afterwards.
    on_click(m);
    capture = -1;
  }
}
