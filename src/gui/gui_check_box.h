// A check box: a box picture from a style's atlas with its label on the
// right. Clicking calls the callback; the owner sets `checked`.
#pragma once

#include <string>

#include "gui/gui_element.h"

class GUIText;
struct StyleEntry;

class GUICheckBox : public GUIElement {
 public:
  // Without a style only the label is drawn.
  GUICheckBox(float x, float y, float w, float h, int action, const std::wstring& text,
              const GUICallback& callback);
  // The label moves right of the box, whose width follows the picture's
  // proportions at the element's height.
  GUICheckBox(float x, float y, float w, float h, int action, const std::wstring& text, const StyleEntry* entry,
              int atlas, const GUICallback& callback);
  ~GUICheckBox() override;

  bool init() override { return true; }
  void draw() override;
  void resize(int screen_w, int screen_h) override;
  void on_click(const MouseState& m) override;
  void set_enabled(bool on) override;

  // 0 normal, 1 disabled, 2 mouse over, 3 pressed.
  int box_block() const;

  int32_t action;
  bool checked = false;
  GUIText* label = nullptr;
  int atlas = 0;
  const StyleEntry* style_entry = nullptr;
};
