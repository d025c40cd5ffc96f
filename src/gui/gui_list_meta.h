// The base of the GUI's scrolling lists (text history, saves, replays).
#pragma once

#include <cstdint>

#include "gui/gui_element.h"

// The base of the scrolling lists: the menus scroll them with their buttons
// and the Page Up and Page Down keys.
class GUIListMeta : public GUIElement {
 public:
  using GUIElement::GUIElement;

  virtual int64_t scroll_up() = 0;
  virtual int64_t scroll_down() = 0;
  virtual int64_t get_selected() = 0;
  virtual int64_t get_count() = 0;
};
