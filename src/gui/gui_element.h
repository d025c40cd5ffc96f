// The base of every widget drawn over the scene: position and size in view
// units, the pixel rectangle derived from them, the state flags, the cached
// display list, the callback, and the shared hover, press and click logic
// that every element runs on the pointer. Main thread only, except where a
// field says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/uniobj.h"
#include "gui/display_list.h"
#include "render/interface.h"

// What an element's creator hands it to be called back with: four machine
// words, the first pointing to the creator by convention, the rest zero
// unless the creator gives them a meaning.
struct GUICallbackContext {
  uintptr_t words[4] = {};

  void* owner() const { return reinterpret_cast<void*>(words[0]); }
};

// Answers whether the element's action was accepted.
using GUICallbackFn = bool (*)(int action, const GUICallbackContext* context);

struct GUICallback {
  // Accepts every action; the callback of an element made without one.
  static bool accept(int action, const GUICallbackContext* context);

  GUICallback() = default;
  GUICallback(GUICallbackFn fn, const void* owner) : fn(fn) {
    context.words[0] = reinterpret_cast<uintptr_t>(owner);
  }

  bool operator()(int action) const { return fn != nullptr ? fn(action, &context) : true; }

  GUICallbackFn fn = &GUICallback::accept;
  GUICallbackContext context;
};

// The classes of elements, as the menus test them. Credits and notices have
// no code of their own in the menus' sense; theirs are chosen not to collide.
enum GUIElementType : int32_t {
  kTextElement = 0,
  kButtonElement = 1,
  kCheckBoxElement = 2,
  kTrackBarElement = 3,
  kSavesListElement = 4,
  kRoutesElement = 5,
  kHistoryListElement = 6,
  kListBoxElement = 7,
  kNotificationElement = 9,
  kSelectElement = 10,
  kReplaysListElement = 11,
  kCreditsElement = 12,
  kNoticeElement = 13,
};

class GUIElement : public UniObj {
 public:
  // Registers with the object registry, takes the next id and the manager's
  // screen size, and appends itself to the manager's element list.
  GUIElement(float x, float y, float w, float h);
  // Leaves the manager's list (when a manager exists).
  ~GUIElement() override;

  bool init() override = 0;
  virtual void draw() = 0;
  // The window (screen) size changed.
  virtual void resize(int screen_w, int screen_h) = 0;
  // The operations below do nothing unless a class gives them a meaning.
  virtual void clear() {}
  virtual void set_text(const std::wstring& text) { (void)text; }
  // The id of the added line, -1 when the element keeps no lines.
  virtual int add_text(const std::wstring& text, uint32_t color) {
    (void)text;
    (void)color;
    return -1;
  }
  // Hover, the press capture and clicks (see the source for the rules).
  virtual void process_mouse(const MouseState& m);
  virtual void on_hover_changed() {}
  virtual void on_click(const MouseState& m) { (void)m; }
  virtual void set_enabled(bool on);
  virtual void set_visible(bool on);

  // Pixel rectangle from the view rectangle and screen_w x screen_h.
  void update_pixel_rect();

  // The id of the element holding the current press, -1 when none.
  static int capture;

  int32_t element_type = kListBoxElement;
  float x, y, w, h;
  int px_x = 0, px_y = 0, px_w = 0, px_h = 0;
  int screen_w = 0, screen_h = 0;
  bool mouse_over = false;
  bool pressed = false;
  bool enabled = true;
  bool visible = true;
  // Cleared from any thread by texts that receive lines from the log.
  std::atomic<bool> list_valid{false};
  bool interactive = true;
  int id;
  float rel_x = 0, rel_y = 0;
  DisplayList display_list;
  GUICallback callback;
  // Normal, disabled and mouse-over colours, RGBA with red in the lowest
  // byte.
  uint32_t colors[3] = {0xFFFFFFFF, 0xFFD3D3D3, 0xFF0000FF};

 protected:
  // Shared by copies taken before calling out to a callback, which may
  // destroy the element: alive() of a copy turns false with the element.
  class LifeToken {
   public:
    LifeToken() : alive_(std::make_shared<bool>(true)) {}
    bool alive() const { return *alive_; }

   private:
    friend class GUIElement;
    std::shared_ptr<bool> alive_;
  };
  LifeToken life_token() const { return life_; }

 private:
  LifeToken life_;
};
