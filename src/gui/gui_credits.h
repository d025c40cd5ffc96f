// The credits roll: two texts rising 30 pixels a second over the whole view;
// the second stops once it is centred while the first rolls on out of view.
#pragma once

#include <cstdint>
#include <string>

#include "gui/gui_element.h"

class GUIText;

class GUICredits : public GUIElement {
 public:
  GUICredits(const std::wstring& first, const std::wstring& second);
  ~GUICredits() override;

  bool init() override { return true; }
  void draw() override;
  void resize(int screen_w, int screen_h) override;
  // Starts the roll again from the bottom edge.
  void restart();

  // Milliseconds of the engine clock at the last draw.
  uint64_t last_time = 0;
  // Top of the first text in thousandths of a pixel.
  int64_t position = 0;
  GUIText* first_text = nullptr;
  GUIText* second_text = nullptr;
};
