// The yes/no dialog and the notification corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/localization.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "gui/gui.h"
#include "gui/gui_button.h"
#include "gui/gui_notice.h"
#include "gui/gui_notification.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "gui_fixture.h"
#include "render/opengl.h"
#include "storage/stream.h"

namespace {

using guitest::describe;
using guitest::near;
using guitest::Pixel;

// The fixture's pointer_at under a short name, always inside the window.
constexpr auto* at = &guitest::pointer_at;

// One press frame, then a release frame at the same point, both through the manager, which
// dispatches them to the elements.
void click(float x, float y) {
  g_gui->process_mouse(at(x, y, true, true));
  g_gui->process_mouse(at(x, y, false, false));
}

// TRANSPARENT.PNG, a 2 x 2 black image at alpha 128, is put in place before open_gui. The dimming
// test expects white under it to come out near 127.
class NoticeTest : public guitest::GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    rendertest::put_file("SYSTEM/SCREEN/TRANSPARENT.PNG", rendertest::solid_png(2, 2, {0, 0, 0, 128}));
    open_gui();
    write_style("MAIN", guitest::test_style_text(), guitest::test_atlas_png());
    style_ = g_gui->get_style("MAIN");
    ASSERT_NE(style_, nullptr);
  }
  GUIStyle* style_ = nullptr;
};

TEST_F(NoticeTest, ButtonsAnswerWithCodesFromTheSharedCounter) {
  // action_base is a counter shared by all notices; each notice takes two codes from it.
  const int32_t base = action_base;
  auto* first = new GUINotice(style_, L"Quit?");
  auto* second = new GUINotice(style_, L"Really?");
  EXPECT_EQ(first->yes_action, base);
  EXPECT_EQ(first->no_action, base + 1);
  EXPECT_EQ(second->yes_action, base + 2);
  EXPECT_EQ(second->no_action, base + 3);
  EXPECT_EQ(action_base, base + 4);
  const auto& listed = g_gui->elements();
  // The notice itself is not in the manager's list, but its buttons are.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), first), 0) << "the controller draws the notice";
  EXPECT_EQ(std::count(listed.begin(), listed.end(), first->yes_button), 1) << "the manager dispatches to the buttons";
  // The second notice goes first, so only the first notice's buttons remain to receive the clicks.
  tracked_delete(&second);

  EXPECT_EQ(first->answer, 0);
  // The yes button is hit at x 0.3 and sets answer 1; the no button at x 0.6 sets 2.
  click(0.3f, 0.85f);
  EXPECT_EQ(first->answer, 1);
  // Unlike a refusing callback, which disables a button, the notice accepts its answers, so both
  // buttons stay enabled.
  EXPECT_TRUE(first->yes_button->enabled && first->no_button->enabled) << "answers are accepted";
  click(0.6f, 0.85f);
  EXPECT_EQ(first->answer, 2);
  tracked_delete(&first);
  EXPECT_TRUE(g_gui->elements().empty()) << "the buttons go with their notice";
}

TEST_F(NoticeTest, ButtonsAndNotificationsShowLocalizedTexts) {
  Localization* texts = new Localization();
  Stream* loc = new Stream();
  loc->write_string("1000004:Yes\n1000005:No\n1000011:Game saved\n");
  // Writing left the position at the end, so the stream is sought back to the start before it is
  // read.
  loc->seek(0, kSeekSet);
  texts->read(loc);
  // The stream can go once it has been read; the Localization itself is kept until the end, so the
  // lookups below find the texts.
  tracked_delete(&loc);
  auto* notice = new GUINotice(style_, L"Quit?");
  EXPECT_EQ(notice->yes_button->label->shown_texts(), std::vector<std::wstring>{L"Yes"});
  EXPECT_EQ(notice->no_button->label->shown_texts(), std::vector<std::wstring>{L"No"});
  EXPECT_EQ(notice->message->shown_texts(), std::vector<std::wstring>{L"Quit?"});
  tracked_delete(&notice);
  auto* corner = new GUINotification(0.7f, 0.5f, 0.3f, 0.5f);
  // The code 1000011 is looked up in the loaded texts; the 0 is the icon index.
  corner->notify(0, 1000011);
  EXPECT_EQ(corner->records[0].text->shown_texts(), std::vector<std::wstring>{L"Game saved"});
  tracked_delete(&corner);
  tracked_delete(&texts);
}

TEST_F(NoticeTest, NoticeDimsTheViewUnderItsQuestionAndButtons) {
  auto* notice = new GUINotice(style_, L"Quit?");
  // A 1 x 1 white texture drawn over the whole view, so the dimming shows as grey.
  const int white = make_texture(1, 1, {255, 255, 255, 255});
  draw_view([&] {
    gl_->draw_texture(white);
    notice->draw();
  });
  const Pixel dimmed = view_pixel(0.05f, 0.05f);
  EXPECT_TRUE(near(dimmed, {127, 127, 127, 255}, 8)) << describe(dimmed);
  // Each button's frame and centre, from the "ButtonStd" entry.
  for (const float x : {0.26f, 0.52f}) {
    const Pixel frame = view_pixel(x, 0.81f);
    EXPECT_TRUE(near(frame, guitest::kFrameColor)) << x << ": " << describe(frame);
  }
  // Some pixels are lit in rows 40 to 87 of the 128-pixel view.
  EXPECT_GT(lit_pixels(40, 88), 0);
  tracked_delete(&notice);
}

TEST_F(NoticeTest, StyleWithoutButtonStdGivesBareButtons) {
  // A style of check boxes only, and no style at all.
  write_style("PLAIN", "W\t128\nH\t64\nCheckBox\tBox\t0\t0\t8\n0\t24\t8\t8\n0\t24\t8\t8\n0\t24\t8\t8\n0\t24\t8\t8\n",
              guitest::test_atlas_png());
  GUIStyle* plain = g_gui->get_style("PLAIN");
  ASSERT_NE(plain, nullptr);
  // The same checks run once with a style lacking the entry and once with no style at all.
  for (GUIStyle* style : {plain, static_cast<GUIStyle*>(nullptr)}) {
    // A fresh capture for each pass, so each pass's log message is checked on its own.
    rendertest::LogCapture log;
    auto* notice = new GUINotice(style, L"Quit?");
    EXPECT_EQ(notice->yes_button->style_entry, nullptr);
    EXPECT_NE(log.text().find("Notice: the style has no \"ButtonStd\" entry"), std::string::npos) << log.text();
    draw_view([&] { notice->draw(); });
    EXPECT_FALSE(near(view_pixel(0.26f, 0.81f), guitest::kFrameColor)) << "no frame over the dimming";
    click(0.3f, 0.85f);
    EXPECT_EQ(notice->answer, 1) << "the question can still be answered";
    click(0.6f, 0.85f);
    EXPECT_EQ(notice->answer, 2);
    tracked_delete(&notice);
  }
}

// ICONS.PNG is 4 pixels wide and 114 rows high, red for rows 0 to 56 and green for rows 57 to 113.
// It is put in place before open_gui.
class NotificationTest : public guitest::GUITest {
 protected:
  void SetUp() override {
    GUITest::SetUp();
    // Two icons of 57 pixels: red, then green.
    std::vector<uint8_t> icons;
    for (int row = 0; row < 114; ++row) {
      for (int col = 0; col < 4; ++col) icons.insert(icons.end(), {uint8_t(row < 57 ? 255 : 0), uint8_t(row < 57 ? 0 : 255), 0, 255});
    }
    rendertest::put_file("SYSTEM/SCREEN/ICONS.PNG", rendertest::png_file(4, 114, icons));
    open_gui();
  }
};

TEST_F(NotificationTest, MessagesShowForTenSecondsStackedFromTheBottom) {
  auto* corner = new GUINotification(0.7f, 0.5f, 0.3f, 0.5f);
  EXPECT_EQ(g_notification, corner);
  EXPECT_EQ(corner->element_type, kNotificationElement);
  EXPECT_EQ(corner->max_rows, 5);
  // Each icon is 57 of the image's 114 rows: 0.5.
  EXPECT_FLOAT_EQ(corner->icon_step, 0.5f);
  // The icons alternate red, green, red, as i % 2 gives 0, 1, 0.
  for (int i = 0; i < 3; ++i) corner->notify_text(i % 2, L"saved " + std::to_wstring(i));
  draw_view([&] { g_gui->draw(); });
  // Three live rows: d = 0.2, so the texts start at 0.7 and the panel covers
  // GL heights 0 to 0.3 (the view's bottom 30%).
  EXPECT_FLOAT_EQ(corner->records[0].text->y, 0.7f);
  EXPECT_FLOAT_EQ(corner->records[1].text->y, 0.8f);
  EXPECT_FLOAT_EQ(corner->records[2].text->y, 0.9f);
  // Row 0's icon is red, and row 1's, at y 0.85, is green.
  EXPECT_TRUE(near(view_pixel(0.75f, 0.75f), {255, 0, 0, 255}, 24)) << describe(view_pixel(0.75f, 0.75f));
  EXPECT_TRUE(near(view_pixel(0.75f, 0.85f), {0, 255, 0, 255}, 24)) << describe(view_pixel(0.75f, 0.85f));
  EXPECT_EQ(view_pixel(0.75f, 0.65f)[3], 0) << "no panel above the live rows";
  // A second draw, and no text moves.
  draw_view([&] { corner->draw(); });
  for (const NotificationRecord& record : corner->records) {
    EXPECT_TRUE(record.text->list_valid) << "a text that stays in its row keeps its layout";
  }

  // Added 10 s ago: still shown; a millisecond older: hidden for good.
  const uint64_t now = Utils::time_ms();
  // 9.5 s old, so it is still shown; record 1, 10.001 s old, is hidden.
  corner->records[0].time = now - 10000 + 500;
  corner->records[1].time = now - 10001;
  draw_view([&] { g_gui->draw(); });
  EXPECT_TRUE(corner->records[0].text->visible);
  EXPECT_FALSE(corner->records[1].text->visible);
  // With record 1 gone, the two rows left start at 0.8: record 0 at 0.8, record 2 at 0.9.
  EXPECT_FLOAT_EQ(corner->records[2].text->y, 0.9f) << "two live rows: from 0.8";
  EXPECT_FLOAT_EQ(corner->records[0].text->y, 0.8f);
  tracked_delete(&corner);
  // Deleting the corner clears the global pointer.
  EXPECT_EQ(g_notification, nullptr);
}

TEST_F(NotificationTest, MoreMessagesThanRowsFallBelowTheElement) {
  auto* corner = new GUINotification(0.7f, 0.5f, 0.3f, 0.5f);
  // Seven messages, two more than max_rows of 5.
  for (int i = 0; i < 7; ++i) corner->notify_text(0, L"m");
  draw_view([&] { corner->draw(); });
  EXPECT_FLOAT_EQ(corner->records[0].text->y, 0.5f);
  // 0.5 + 6 x 0.1 = 1.1, below the element's bottom edge at 1.0.
  EXPECT_FLOAT_EQ(corner->records[6].text->y, 1.1f);
  tracked_delete(&corner);
}

TEST_F(NotificationTest, MissingIconImageIsLoggedAndMessagesShowWithoutIcons) {
  // Replaces the icons with bytes that are not an image, before the corner is made.
  rendertest::put_file("SYSTEM/SCREEN/ICONS.PNG", "not a picture");
  rendertest::LogCapture log;
  auto* corner = new GUINotification(0.7f, 0.5f, 0.3f, 0.5f);
  // With no icons, the icon step is 0.
  EXPECT_EQ(corner->icon_step, 0.0f);
  EXPECT_NE(log.text().find("Notification: Unable to load \"SYSTEM/SCREEN/ICONS.PNG\""), std::string::npos);
  corner->notify(0, 1000011);
  draw_view([&] { g_gui->draw(); });
  // The one live row starts at 0.9, where a red icon would show at 0.95; a red channel of 0 means
  // nothing was drawn there.
  EXPECT_EQ(view_pixel(0.75f, 0.95f)[0], 0) << "no icon";
  tracked_delete(&corner);
}

}  // namespace
