// Shared pieces of the GUI tests: a window and renderer (which makes the GUI
// manager) over a fresh game directory, a generated style whose atlas gives
// every piece and state its own colour, and pixels read back in view units.
#pragma once

#include <functional>
#include <vector>
#include <string>

#include "support/render_fixture.h"

namespace guitest {

using rendertest::Pixel;

// Colours of the generated atlas: the centre piece of each button state (and
// each check box state, unchecked), the frame around it, the checked box,
// the empty and the filled track bar.
inline constexpr Pixel kStateColor[4] = {
    {255, 0, 0, 255}, {128, 128, 128, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
inline constexpr Pixel kFrameColor = {255, 255, 0, 255};
inline constexpr Pixel kCheckedColor = {0, 255, 255, 255};
inline constexpr Pixel kEmptyBarColor = {100, 100, 100, 255};
inline constexpr Pixel kFilledBarColor = {0, 200, 0, 255};

// The ".STL" text of the generated style: a "ButtonStd" button, a "Box"
// check box, a "Bar" track bar and a "Frames" saves-list frame over a
// 128 x 64 atlas.
std::string test_style_text();
// The generated atlas as PNG bytes.
std::string test_atlas_png();

// A PNG of side x side pixels in four quarters of one colour each: the top
// row left and right, then the bottom row (a choice sheet's layout).
std::string quarters_png(int side, const Pixel& top_left, const Pixel& top_right, const Pixel& bottom_left,
                         const Pixel& bottom_right);

// A pointer frame at (x, y) inside the window; `clicked` marks a press since
// the last frame, `left` the button held.
MouseState pointer_at(float x, float y, bool clicked, bool left);

// A run of the qvtool program built with the tests, in the working
// directory: its exit status and what it printed (both streams).
struct ToolRun {
  int status;
  std::string output;
};
ToolRun qvtool(const std::vector<std::string>& args);

// Channels within `tolerance` of each other.
bool near(const Pixel& a, const Pixel& b, int tolerance = 12);
std::string describe(const Pixel& p);

class GUITest : public rendertest::RenderTest {
 protected:
  // A square window and logical resolution of `size` pixels: view units map
  // onto both the same way.
  void open_gui(int size = 128);
  // Writes "SYSTEM/STYLES/" + name + ".PNG" and ".STL".
  void write_style(const std::string& name, const std::string& stl, const std::string& png);
  // Runs `draw` inside the view target, over a clear or filled view.
  void draw_view(const std::function<void()>& draw);
  // The view target's pixel at view units (y down from the top).
  Pixel view_pixel(float x, float y);
  // Pixels of the view target with some alpha, in rows y0 <= row < y1
  // counted from the top and columns x0 <= column < x1.
  int lit_pixels(int y0 = 0, int y1 = -1, int x0 = 0, int x1 = -1);
  int size_ = 128;
};

}  // namespace guitest
