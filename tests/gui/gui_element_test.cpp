/*
 * Tests the base element's pointer handling: a click needs a press and release over the same
 * element, and one static capture, shared by all elements and holding the id of the element under
 * a held press, admits a single holder. The capture is freed when the pointer leaves, the element
 * is hidden or it is deleted. Probe counts the hover changes and clicks the base logic calls.
 * Because the capture is static, every case uses a fresh Probe and checks that the capture is -1
 * afterwards, so one case cannot leak into the next. Pixel truncation, list invalidation and the
 * default colours and callback are checked last.
 */
#include "gui/gui_element.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory_manager.h"

namespace {

// An element that counts what the shared pointer logic calls on it.
class Probe : public GUIElement {
 public:
  Probe(float x, float y, float w, float h) : GUIElement(x, y, w, h) {}
  bool init() override { return true; }
  void draw() override {}
  void resize(int, int) override {}
  // Counts every change of mouse_over, both entering and leaving.
  void on_hover_changed() override { ++hovers; }
  void on_click(const MouseState&) override { ++clicks; }
  int hovers = 0;
  int clicks = 0;
};

// Unlike the fixture's pointer_at, this can put the pointer outside the window: inside = false.
MouseState at(float x, float y, bool clicked, bool left, bool inside = true) {
  MouseState m;
  m.x = x;
  m.y = y;
  m.inside = inside ? 1 : 0;
  m.clicked = clicked ? 1 : 0;
  m.left = left ? 1 : 0;
  return m;
}

// `clicks` is the on_click count expected, `over_at_end` the mouse_over after the last frame, and
// `enabled` the element's state before the first frame.
struct PointerCase {
  const char* name;
  std::vector<MouseState> frames;
  int clicks;
  bool over_at_end;
  bool enabled = true;
};

// The element spans x and y 0.25..0.75 (exact in binary, so the edges are
// hit exactly); the left and top edges lie outside it, the right and bottom
// edges inside.
TEST(GUIElement, PressAndReleaseOverTheSameElementClick) {
  const PointerCase cases[] = {
      {"press and release over", {at(0.5f, 0.5f, true, true), at(0.5f, 0.5f, false, false)}, 1, true},
      {"held over several frames", {at(0.5f, 0.5f, true, true), at(0.6f, 0.6f, false, true), at(0.6f, 0.6f, false, false)}, 1, true},
      {"moving off before the release cancels",
       {at(0.5f, 0.5f, true, true), at(0.9f, 0.5f, false, true), at(0.9f, 0.5f, false, false)}, 0, false},
      {"coming back while held does not resume",
       {at(0.5f, 0.5f, true, true), at(0.9f, 0.5f, false, true), at(0.5f, 0.5f, false, true), at(0.5f, 0.5f, false, false)},
       0, true},
      {"a press that started elsewhere does not click",
       {at(0.1f, 0.1f, true, true), at(0.5f, 0.5f, false, true), at(0.5f, 0.5f, false, false)}, 0, true},
      {"the left edge is outside", {at(0.25f, 0.5f, true, true), at(0.25f, 0.5f, false, false)}, 0, false},
      {"the top edge is outside", {at(0.5f, 0.25f, true, true), at(0.5f, 0.25f, false, false)}, 0, false},
      {"the right edge is inside", {at(0.75f, 0.5f, true, true), at(0.75f, 0.5f, false, false)}, 1, true},
      {"the bottom edge is inside", {at(0.5f, 0.75f, true, true), at(0.5f, 0.75f, false, false)}, 1, true},
      {"a pointer outside the window is over nothing",
       {at(0.5f, 0.5f, true, true, false), at(0.5f, 0.5f, false, false, false)}, 0, false},
      {"a disabled element tracks hover but never clicks",
       {at(0.5f, 0.5f, true, true), at(0.5f, 0.5f, false, false)}, 0, true, false},
  };
  for (const PointerCase& c : cases) {
    // A fresh probe per case, spanning 0.25 to 0.75 on both axes.
    Probe* probe = new Probe(0.25f, 0.25f, 0.5f, 0.5f);
    probe->enabled = c.enabled;
    for (const MouseState& m : c.frames) probe->process_mouse(m);
    EXPECT_EQ(probe->clicks, c.clicks) << c.name;
    EXPECT_EQ(probe->mouse_over, c.over_at_end) << c.name;
    EXPECT_FALSE(probe->pressed) << c.name;
    EXPECT_EQ(GUIElement::capture, -1) << c.name << ": the capture is free afterwards";
    tracked_delete(&probe);
  }
}

TEST(GUIElement, CaptureIsTakenByThePressAndLeftWhenThePointerLeaves) {
  Probe* probe = new Probe(0.2f, 0.2f, 0.4f, 0.4f);
  probe->process_mouse(at(0.4f, 0.4f, true, true));
  // The press takes the capture with the element's own id.
  EXPECT_EQ(GUIElement::capture, probe->id);
  EXPECT_TRUE(probe->pressed);
  EXPECT_FALSE(probe->list_valid) << "the pressed look needs a new display list";
  probe->process_mouse(at(0.9f, 0.4f, false, true));
  EXPECT_EQ(GUIElement::capture, -1) << "released as soon as the pointer leaves";
  // One change entering under the press, one leaving.
  EXPECT_EQ(probe->hovers, 2);
  tracked_delete(&probe);
}

TEST(GUIElement, OneCaptureAdmitsOneHolderAtATime) {
  Probe* older = new Probe(0.2f, 0.2f, 0.4f, 0.4f);
  // The two probes overlap, and (0.5, 0.5) lies in both.
  Probe* newer = new Probe(0.3f, 0.3f, 0.4f, 0.4f);
  // Ids grow with creation, so the newer element has the larger id.
  EXPECT_GT(newer->id, older->id);
  // Dispatched newest first, as the manager does.
  for (const MouseState& m : {at(0.5f, 0.5f, true, true), at(0.5f, 0.5f, false, false)}) {
    // The newer element sees each frame first and takes the capture, so the older one never
    // clicks.
    newer->process_mouse(m);
    older->process_mouse(m);
  }
  EXPECT_EQ(newer->clicks, 1);
  EXPECT_EQ(older->clicks, 0);
  tracked_delete(&newer);
  tracked_delete(&older);
}

TEST(GUIElement, ElementsGoingAwayOrHiddenFreeTheCapture) {
  Probe* probe = new Probe(0.2f, 0.2f, 0.4f, 0.4f);
  probe->process_mouse(at(0.4f, 0.4f, true, true));
  probe->set_visible(false);
  // The next frame, with the button still held, finds the element hidden, and the capture is free.
  probe->process_mouse(at(0.4f, 0.4f, false, true));
  EXPECT_EQ(GUIElement::capture, -1) << "a hidden element cannot keep the press";
  probe->set_visible(true);
  probe->process_mouse(at(0.4f, 0.4f, true, true));
  // Shown again, a new press takes the capture again, so the delete below can be checked.
  ASSERT_EQ(GUIElement::capture, probe->id);
  tracked_delete(&probe);
  EXPECT_EQ(GUIElement::capture, -1) << "nor can a destroyed one";
}

TEST(GUIElement, PixelRectangleIsTruncatedAndStateChangesInvalidateTheList) {
  Probe* probe = new Probe(0.25f, 0.1f, 0.33f, 0.5f);
  probe->screen_w = 1000;
  probe->screen_h = 333;
  probe->update_pixel_rect();
  // 0.25 x 1000 = 250, 0.1 x 333 = 33.3 becomes 33, 0.33 x 1000 = 330, and 0.5 x 333 = 166.5
  // becomes 166: every value truncated.
  EXPECT_EQ(probe->px_x, 250);
  EXPECT_EQ(probe->px_y, 33);
  EXPECT_EQ(probe->px_w, 330);
  EXPECT_EQ(probe->px_h, 166);
  // list_valid is set again before each change, so each change is shown to clear it on its own.
  probe->list_valid = true;
  probe->set_enabled(false);
  EXPECT_FALSE(probe->list_valid);
  probe->list_valid = true;
  probe->set_visible(false);
  EXPECT_FALSE(probe->list_valid);
  // The default colours: index 0 normal, 1 disabled, 2 mouse-over.
  EXPECT_EQ(probe->colors[0], 0xFFFFFFFFu);
  EXPECT_EQ(probe->colors[1], 0xFFD3D3D3u);
  EXPECT_EQ(probe->colors[2], 0xFF0000FFu);
  EXPECT_TRUE(probe->callback(5)) << "the default callback accepts";
  tracked_delete(&probe);
}

}  // namespace
