/*
 * Builds and draws the modal yes/no dialog: a full-view element with a centred message and two
 * buttons that share one callback. Each notice takes two action codes from the global counter, and
 * the callback turns the pressed button's code into the answer 1 or 2. The destructor deletes the
 * message and both buttons.
 */
#include "gui/gui_notice.h"

#include "core/log.h"
#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_button.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "render/opengl.h"

int32_t action_base = 300;

namespace {
constexpr uint32_t kYesText = 1000004;
constexpr uint32_t kNoText = 1000005;
}  // namespace

GUINotice::GUINotice(GUIStyle* style, const std::wstring& text) : GUIElement(0, 0, 1, 1) {
  element_type = kNoticeElement;
  TextureLoader::load_texture("SYSTEM/SCREEN/TRANSPARENT.PNG", background.id());
  message = new GUIText(0.25f, 0.25f, 0.5f, 0.5f, 4, 0, kAlignCenter, kAnchorMiddle);
  message->set_text(text);
  // Yes takes the lower code. The first notice gets 300 and 301, the next 302 and 303.
  yes_action = action_base++;
  no_action = action_base++;

  const StyleEntry* entry = style != nullptr ? style->get_entry("ButtonStd") : nullptr;
  if (entry == nullptr) {
    Log::error(this, L"Notice: the style has no \"ButtonStd\" entry; the buttons are drawn without frames");
  }
  const int atlas = style != nullptr ? style->atlas_texture.get() : -1;
  const GUICallback answer_callback(&GUINotice::on_answer, this);
  yes_button = new GUIButton(0.25f, 0.8f, 0.24f, 0.1f, 0, yes_action, localized_text(kYesText), entry, atlas,
                             answer_callback);
  no_button = new GUIButton(0.51f, 0.8f, 0.24f, 0.1f, 0, no_action, localized_text(kNoText), entry, atlas,
                            answer_callback);
  yes_button->set_visible(true);
  // Taken out of the manager's list, so the controller draws the dialog itself after the manager's
  // pass.
  if (g_gui != nullptr) {
    g_gui->remove_element(this);
    g_gui->remove_element(message);
  }
}

GUINotice::~GUINotice() {
  tracked_delete(&message);
  tracked_delete(&yes_button);
  tracked_delete(&no_button);
}

bool GUINotice::on_answer(int action, const GUICallbackContext* context) {
  auto* notice = static_cast<GUINotice*>(context->owner());
  // A code matching neither button leaves the answer unchanged.
  if (action == notice->yes_action) {
    notice->answer = 1;
  } else if (action == notice->no_action) {
    notice->answer = 2;
  }
  return true;
}

void GUINotice::draw() {
  if (!visible) return;
  if (g_opengl != nullptr) g_opengl->draw_texture_checked(background.get());
  message->draw();
  yes_button->draw();
  no_button->draw();
}
