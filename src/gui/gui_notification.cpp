#include "gui/gui_notification.h"

#include <algorithm>

#include "core/log.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "gui/gui.h"
#include "gui/gui_text.h"
#include "render/opengl.h"

GUINotification* g_notification = nullptr;

namespace {
constexpr int kIconPixels = 57;
constexpr float kRow = 0.1f;
}  // namespace

GUINotification::GUINotification(float x, float y, float w, float h) : GUIElement(x, y, w, h) {
  element_type = kNotificationElement;
  // In float, as the rows are: 0.5 holds exactly five rows of 0.1.
  max_rows = static_cast<int32_t>(h / kRow + 1e-4f);
  g_notification = this;
  ImageData icons;
  if (TextureLoader::load_image("SYSTEM/SCREEN/ICONS.PNG", icons) && icons.height > 0) {
    icon_step = static_cast<float>(kIconPixels) / static_cast<float>(icons.height);
    TextureLoader::upload_image(icons, icons_texture.id());
  } else {
    tracked_free(&icons.pixels);
    Log::error(this, L"Notification: Unable to load \"SYSTEM/SCREEN/ICONS.PNG\"; messages show without icons");
  }
  TextureLoader::load_texture("SYSTEM/SCREEN/BLACK.PNG", black_texture.id());
}

GUINotification::~GUINotification() {
  for (NotificationRecord& record : records) tracked_delete(&record.text);
  if (g_notification == this) g_notification = nullptr;
}

void GUINotification::notify(int icon, uint32_t text_id) { notify_text(icon, localized_text(text_id)); }

void GUINotification::notify_text(int icon, const std::wstring& text) {
  auto* line = new GUIText(x + kRow, y, w - kRow, kRow, 2, 2, kAlignCenter, kAnchorMiddle);
  line->set_text(text);
  records.push_back({Utils::time_ms(), icon, line});
}

// The panel and icons take the element's y as a GL height (upward), the
// texts as a view position (downward); the two agree for an element at y
// 0.5, where the controller puts it.
void GUINotification::draw() {
  const uint64_t now = Utils::time_ms();
  auto live = [&](const NotificationRecord& record) { return record.time + kLifeMs >= now; };
  int n = 0;
  for (NotificationRecord& record : records) {
    if (live(record)) {
      ++n;
    } else if (record.text->visible) {
      record.text->set_visible(false);
    }
  }
  if (n == 0 || g_opengl == nullptr) return;
  OpenGL& gl = *g_opengl;
  const int m = std::min(n, max_rows);
  const float d = static_cast<float>(max_rows - m) * kRow;
  gl.set_alpha(0.8f);
  gl.draw_quad_checked(black_texture.get(), x, 0, x + w, y - d, 0, 0, 1, 1);
  gl.set_alpha(1);
  float row = y + d;
  float gl_top = y - d;
  for (NotificationRecord& record : records) {
    if (!live(record)) {
      record.text->set_visible(false);
      continue;
    }
    // Moving a text lays it out again: only when its row changed.
    GUIText& text = *record.text;
    if (text.x != x + kRow || text.y != row || text.w != w - kRow || text.h != kRow) {
      text.set_rect(x + kRow, row, w - kRow, kRow);
    }
    if (icon_step > 0) {
      gl.draw_quad_checked(icons_texture.get(), x, gl_top, x + kRow, gl_top - kRow, 0,
                           static_cast<float>(record.icon + 1) * icon_step, 1,
                           static_cast<float>(record.icon) * icon_step);
    }
    row += kRow;
    gl_top -= kRow;
  }
}
