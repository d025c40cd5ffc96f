// The modal yes/no dialog: a question in the middle of a dimmed view and two
// styled buttons. The controller polls `answer` from its input thread and
// deletes the notice through its command queue once answered.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "gui/gui_element.h"
#include "render/texture_loader.h"

class GUIButton;
class GUIStyle;
class GUIText;

// The next free action code of menus and dialogs, so that every element of
// the interface reports a code of its own. Main thread.
extern int32_t action_base;

class GUINotice : public GUIElement {
 public:
  // The buttons take the style's "ButtonStd" entry and atlas; without them
  // (logged) they are bare labels, so the question can still be answered.
  GUINotice(GUIStyle* style, const std::wstring& text);
  ~GUINotice() override;

  bool init() override { return true; }
  // The controller draws the open dialog after the manager's pass.
  void draw() override;
  void resize(int screen_w, int screen_h) override { (void)screen_w, (void)screen_h; }
  void process_mouse(const MouseState& m) override { (void)m; }

  // 0 no answer yet, 1 yes, 2 no. Read by the controller's input thread.
  std::atomic<int32_t> answer{0};
  GUIText* message = nullptr;
  GUIButton* yes_button = nullptr;
  GUIButton* no_button = nullptr;
  OwnedTexture background;
  int32_t yes_action = 0;
  int32_t no_action = 0;

 private:
  // The buttons' callback; the context's first word is the notice. Accepts
  // every action, so the buttons stay enabled.
  static bool on_answer(int action, const GUICallbackContext* context);
};
