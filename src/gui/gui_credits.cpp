/*
 * Implements the credits roll by moving two owned texts up by the time elapsed at each draw.
 * position holds the first text's top in thousandths of a pixel, so short frames lose no fraction.
 * The second text follows directly below the first until it would rise past the centred height,
 * then stays where it was last placed.
 */
#include "gui/gui_credits.h"

#include "core/memory_manager.h"
#include "core/utils.h"
#include "gui/gui.h"
#include "gui/gui_text.h"

namespace {
GUIText* make_roll_text(const std::wstring& text) {
  auto* roll = new GUIText(0, 0, 1, 1, 32768, 0, kAlignCenter, kAnchorTop);
  roll->set_text(text);
  if (g_gui != nullptr) g_gui->remove_element(roll);
  return roll;
}
}  // namespace

GUICredits::GUICredits(const std::wstring& first, const std::wstring& second) : GUIElement(0, 0, 1, 1) {
  element_type = kCreditsElement;
  first_text = make_roll_text(first);
  second_text = make_roll_text(second);
  restart();
}

GUICredits::~GUICredits() {
  tracked_delete(&first_text);
  tracked_delete(&second_text);
}

void GUICredits::restart() {
  last_time = Utils::time_ms();
  // Uses screen_h as it is now, so a roll restarted while the size is still 0 starts at the top.
  position = int64_t{screen_h} * 1000;
}

void GUICredits::resize(int new_w, int new_h) {
  screen_w = new_w;
  screen_h = new_h;
}

void GUICredits::draw() {
  if (!visible) return;
  const uint64_t now = Utils::time_ms();
  // Example: 20 ms since the last draw moves the roll up 600 thousandths, or 0.6 pixel.
  position -= static_cast<int64_t>(now - last_time) * 30;
  const int line = first_text->line_height();
  const int m = first_text->layout_line_count();
  const int k = second_text->layout_line_count();
  const int top = static_cast<int>(position / 1000);
  first_text->set_pixel_position(0, top);
  const int second_top = top + line * m;
  // Once second_top rises above the centred top, the second text is no longer moved.
  if ((screen_h - line * k) / 2 <= second_top) second_text->set_pixel_position(0, second_top);
  first_text->draw();
  second_text->draw();
  last_time = now;
}
