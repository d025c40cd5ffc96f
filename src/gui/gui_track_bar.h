// A horizontal slider from 0 to 100 with its number on the right: a strip
// from a style's atlas whose filled part is clipped by a stencil mask.
// Dragging starts with the left button held over the bar and reports the
// level to the callback every frame until the button is released.
#pragma once

#include <atomic>

#include "gui/gui_element.h"

class GUIText;
struct StyleEntry;

class GUITrackBar : public GUIElement {
 public:
  GUITrackBar(float x, float y, float w, float h, int action, const GUICallback& callback);
  // The number moves right of the bar.
  GUITrackBar(float x, float y, float w, float h, int action, const StyleEntry* entry, int atlas,
              const GUICallback& callback);
  ~GUITrackBar() override;

  bool init() override { return true; }
  void draw() override;
  void resize(int screen_w, int screen_h) override;
  void set_text(const std::wstring& text) override;
  void process_mouse(const MouseState& m) override;
  void on_click(const MouseState& m) override;
  // A track bar keeps its look and keeps dragging when switched off.
  void set_enabled(bool on) override { (void)on; }

  // Some track bar is being dragged. Main thread.
  static std::atomic<bool> dragging_any;

  int32_t action;
  int32_t level = 0;
  GUIText* label = nullptr;
  bool dragging = false;
  int atlas = 0;
  const StyleEntry* style_entry = nullptr;
};
