// The corner list of short messages with an icon each ("saved" after a
// save): each shows for ten seconds over a dark panel, newest at the bottom.
#pragma once

#include <cstdint>
#include <deque>

#include "gui/gui_element.h"
#include "render/texture_loader.h"

class GUIText;

struct NotificationRecord {
  uint64_t time = 0;  // engine clock (ms) when added
  int32_t icon = 0;   // row of the icon strip
  GUIText* text = nullptr;  // owned; listed with the manager, which draws it
};

class GUINotification : public GUIElement {
 public:
  // How long a message shows.
  static constexpr uint64_t kLifeMs = 10000;

  GUINotification(float x, float y, float w, float h);
  ~GUINotification() override;

  bool init() override { return true; }
  // Adds a message with the localized text `text_id` and icon row `icon`.
  void notify(int icon, uint32_t text_id);
  // As notify, with the text given.
  void notify_text(int icon, const std::wstring& text);
  // Hides expired messages, then draws the panel and the live messages'
  // icons and places their texts.
  void draw() override;
  void resize(int screen_w, int screen_h) override { (void)screen_w, (void)screen_h; }

  // Records are never removed, only hidden once expired.
  std::deque<NotificationRecord> records;
  int32_t max_rows = 0;
  OwnedTexture black_texture;
  OwnedTexture icons_texture;
  // Height of one 57-pixel icon in texture units; 0 without an icon image.
  float icon_step = 0;
};

// The most recently made notification element.
extern GUINotification* g_notification;
