// A push button: a nine-slice frame cut from a style's atlas with a centred
// label, or a bare label (the script's choices). A click is a press and a
// release over the button; it plays a click sound and calls the callback,
// and a refused action disables the button.
#pragma once

#include <string>

#include "gui/gui_element.h"

class GUIText;
struct StyleEntry;

class GUIButton : public GUIElement {
 public:
  // The bare button: only its label is drawn.
  GUIButton(float x, float y, float w, float h, int tag, int action, const std::wstring& text,
            const GUICallback& callback);
  // The framed button; `entry` (not owned) and `atlas` come from a style.
  GUIButton(float x, float y, float w, float h, int tag, int action, const std::wstring& text,
            const StyleEntry* entry, int atlas, const GUICallback& callback);
  ~GUIButton() override;

  bool init() override { return true; }
  void draw() override;
  void resize(int screen_w, int screen_h) override;
  void on_hover_changed() override;
  void on_click(const MouseState& m) override;
  void set_enabled(bool on) override;

  // The block of the style entry the frame is drawn from now: 0 normal, 1
  // disabled, 2 mouse over, 3 pressed or selected.
  int frame_block() const;

  int32_t tag;
  int32_t action;
  // Drawn pressed (the menus mark the current speed and the pause this way).
  bool selected = false;
  GUIText* label = nullptr;
  int atlas = 0;
  const StyleEntry* style_entry = nullptr;

 private:
  void draw_frame(int block) const;
};
