/*
 * Drives the GUI manager g_gui through the shared GUITest fixture. open_gui brings the manager up.
 * FakeClient stands in for the game side: it reports a loaded scene or an open dialog, and it
 * receives pointer heights. Counter elements record the pointer frames, draws and resizes they
 * get. The tests rely on elements registering with the manager when they are built, so each test
 * deletes its own elements with tracked_delete. Each test also detaches its client with
 * attach_client(nullptr) before the client goes out of scope.
 */
#include "gui/gui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "gui/gui_button.h"
#include "gui/gui_text.h"
#include "gui_fixture.h"
#include "render/opengl.h"
#include "render/opengl_font.h"

namespace {

using guitest::GUITest;

class FakeClient : public GUIClient {
 public:
  bool scene_loaded() const override { return scene; }
  bool dialog_open() const override { return dialog; }
  void on_pointer_move(float y) override { heights.push_back(y); }
  bool scene = false;
  bool dialog = false;
  std::vector<float> heights;
};

// An element that counts the pointer frames it gets.
class Counter : public GUIElement {
 public:
  // Covers the whole screen from (0,0) to (1,1), so every pointer position lies inside it.
  Counter() : GUIElement(0, 0, 1, 1) {}
  bool init() override { return true; }
  void draw() override { ++draws; }
  void resize(int w, int h) override { sizes.push_back({w, h}); }
  void process_mouse(const MouseState& m) override {
    ++frames;
    GUIElement::process_mouse(m);
  }
  int frames = 0;
  int draws = 0;
  std::vector<std::pair<int, int>> sizes;
};

// Takes x, y and two flags; the tests pass true,true for a press frame and false,false for the
// release frame that completes a click.
constexpr auto* at = &guitest::pointer_at;

int clicks_of_a = 0;
int clicks_of_b = 0;
// The callbacks are plain functions, so they count clicks in globals; LaterElementWinsThePress
// resets both before use.
bool count_a(int, const GUICallbackContext*) {
  ++clicks_of_a;
  return true;
}
bool count_b(int, const GUICallbackContext*) {
  ++clicks_of_b;
  return true;
}

// The four built-in texts exist after open_gui but are not in the element list, so the list holds
// only what a test creates.
TEST_F(GUITest, BuiltInTextsStayOutOfTheElementList) {
  open_gui();
  EXPECT_TRUE(g_gui->elements().empty());
  for (GUIText* text : {g_gui->subtitle_text, g_gui->console_text, g_gui->variables_text, g_gui->status_text}) {
    ASSERT_NE(text, nullptr);
  }
  EXPECT_EQ(g_gui->subtitle_text->max_lines(), 3);
  EXPECT_EQ(g_gui->subtitle_text->font_slot(), 3);
  EXPECT_EQ(g_gui->console_text->font_slot(), 1);
  EXPECT_FLOAT_EQ(g_gui->console_text->w, 1);
  EXPECT_EQ(g_gui->status_text->default_color(), 0xFF007F00u);
  for (OpenGLFont* font : g_fonts) EXPECT_NE(font, nullptr);
  EXPECT_EQ(g_fonts[2]->size(), g_fonts[0]->size() + 4);
  EXPECT_EQ(g_gui->screen_w(), 128) << "the window's size after the first resize";
}

// A missing subtitle font must make OpenGL::init fail as a whole: no manager, no font left in
// g_fonts, and only the logged error remains.
TEST_F(GUITest, RendererFailsToStartWhenAFontCannotBeCreated) {
  game_->subtitle_font = "SYSTEM/FONTS/MISSING.TTF";
  open_window(64, 64);
  rendertest::LogCapture log;
  gl_ = new OpenGL();
  EXPECT_FALSE(gl_->init());
  EXPECT_EQ(g_gui, nullptr);
  for (OpenGLFont* font : g_fonts) EXPECT_EQ(font, nullptr) << "no font stays behind";
  EXPECT_NE(log.text().find("Unable to open font!"), std::string::npos) << log.text();
}

TEST_F(GUITest, StatusLineShowsTheVersionBeforeAScene) {
  open_gui();
  FakeClient client;
  g_gui->attach_client(&client);
  struct Case {
    bool debug;
    bool scene;
    const wchar_t* status;
  };
  // Outside a scene the status starts with the version; inside one it is empty. The debug overlay
  // appends the fps count, so with a scene the line begins with the space.
  const Case cases[] = {
      {false, false, L"1.0.0.7503"},
      {false, true, L""},
      {true, false, L"1.0.0.7503 (50fps)"},
      {true, true, L" (50fps)"},
  };
  for (const Case& c : cases) {
    g_gui->debug_overlay = c.debug;
    client.scene = c.scene;
    g_gui->show_fps(50);
    const std::vector<std::wstring> shown = g_gui->status_text->shown_texts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], c.status) << c.debug << c.scene;
  }
  g_gui->attach_client(nullptr);
}

TEST_F(GUITest, LogLinesReachTheConsoleOnlyWithTheDebugOverlay) {
  open_gui();
  {
    rendertest::LogCapture log;
    // Logged while debug_overlay is still off, so nothing may reach the console.
    Log::error(nullptr, L"hidden error");
  }
  EXPECT_EQ(g_gui->console_text->added_count(), 0);

  g_gui->debug_overlay = true;
  rendertest::LogCapture log;
  Log::error(nullptr, L"an error");
  Log::success(nullptr, L"a success");
  Log::info(nullptr, L"some information");
  // Level 7 is none of the known levels, so it adds no line.
  g_gui->log_to_console(7, L"unknown level");
  EXPECT_EQ(g_gui->console_text->shown_texts(),
            (std::vector<std::wstring>{L"an error", L"a success", L"some information"}));
  ASSERT_TRUE(g_gui->console_text->update_layout());
  const std::vector<LayoutLine>& lines = g_gui->console_text->layout_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].color, 0xFF0000FFu);
  EXPECT_EQ(lines[1].color, 0xFF007F00u);
  EXPECT_EQ(lines[2].color, 0xFFFF0000u);

  // Shown in the variables text and also written to the log with a "Variables: " prefix.
  VariablesOverlay::show(L"FEELING = 2");
  EXPECT_EQ(g_gui->variables_text->shown_texts(), std::vector<std::wstring>{L"FEELING = 2"});
  EXPECT_NE(log.text().find("Variables: FEELING = 2"), std::string::npos);
}

// The line logged before open_gui is held back and delivered once the manager exists, ahead of
// later lines; open_gui is expected to take debug_overlay from the log's switch.
TEST_F(GUITest, LinesLoggedBeforeTheManagerReachItsConsoleWithTheDebugSwitch) {
  rendertest::LogCapture log;
  Log::error(nullptr, L"logged before the GUI");
  open_gui();
  EXPECT_TRUE(g_gui->debug_overlay) << "from the log's debug switch";
  Log::info(nullptr, L"logged after the GUI");
  const std::vector<std::wstring> shown = g_gui->console_text->shown_texts();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), L"logged after the GUI");
  EXPECT_NE(std::find(shown.begin(), shown.end(), L"logged before the GUI"), shown.end())
      << "the queued line arrives ahead of the next one";
}

TEST_F(GUITest, SubtitlesAreShownAndHiddenById) {
  open_gui();
  const int first = g_gui->show_subtitle(L"first");
  const int second = g_gui->show_subtitle(L"second");
  EXPECT_NE(first, second);
  // -1 matches no subtitle id, so both subtitles stay shown.
  g_gui->hide_subtitle(-1);
  EXPECT_EQ(g_gui->subtitle_text->shown_texts().size(), 2u);
  g_gui->hide_subtitle(first);
  EXPECT_EQ(g_gui->subtitle_text->shown_texts(), std::vector<std::wstring>{L"second"});
}

// Counter is built after open_gui, so the 200 x 100 resize reaches it, while the built-in texts
// keep the 128 of the logical resolution.
TEST_F(GUITest, ResizeReachesElementsAndTheTexts) {
  open_gui();
  Counter* counter = new Counter();
  g_gui->resize(200, 100);
  EXPECT_EQ(g_gui->screen_w(), 200);
  ASSERT_EQ(counter->sizes.size(), 1u);
  EXPECT_EQ(counter->sizes[0], (std::pair<int, int>{200, 100}));
  EXPECT_EQ(g_gui->subtitle_text->screen_w, 128) << "texts keep the logical resolution";
  Counter* later = new Counter();
  EXPECT_EQ(later->screen_w, 200) << "new elements take the manager's size";
  tracked_delete(&later);
  tracked_delete(&counter);
}

TEST_F(GUITest, LaterElementWinsThePress) {
  open_gui();
  FakeClient client;
  g_gui->attach_client(&client);
  clicks_of_a = clicks_of_b = 0;
  GUIButton* a = new GUIButton(0.1f, 0.1f, 0.5f, 0.5f, 0, 1, L"", GUICallback(&count_a, nullptr));
  GUIButton* b = new GUIButton(0.3f, 0.3f, 0.5f, 0.5f, 0, 2, L"", GUICallback(&count_b, nullptr));
  // a spans 0.1 to 0.6 and b spans 0.3 to 0.8 on both axes, so (0.4, 0.4) lies in both and the
  // later-made b takes the click.
  for (const MouseState& m : {at(0.4f, 0.4f, true, true), at(0.4f, 0.4f, false, false)}) g_gui->process_mouse(m);
  EXPECT_EQ(clicks_of_a, 0);
  EXPECT_EQ(clicks_of_b, 1);
  // Where only the older one lies, it gets the click.
  for (const MouseState& m : {at(0.2f, 0.2f, true, true), at(0.2f, 0.2f, false, false)}) g_gui->process_mouse(m);
  EXPECT_EQ(clicks_of_a, 1);
  EXPECT_TRUE(client.heights.empty()) << "the pointer height goes to the controller only during a scene";
  // Only once the client reports a scene does the pointer's y (0.7 here) reach on_pointer_move.
  client.scene = true;
  g_gui->process_mouse(at(0.2f, 0.7f, false, false));
  EXPECT_EQ(client.heights, std::vector<float>{0.7f});
  g_gui->attach_client(nullptr);
  tracked_delete(&b);
  tracked_delete(&a);
}

// A dialog whose "close" button deletes the dialog, buttons and all, from
// inside the click.
struct Dialog {
  GUIButton* close = nullptr;
  GUIButton* other = nullptr;
};
Dialog* open_dialog = nullptr;
// Runs inside the manager's dispatch of the release frame and deletes both buttons and the dialog,
// so the manager must stop walking its elements once this returns.
bool close_dialog(int, const GUICallbackContext* context) {
  auto* dialog = static_cast<Dialog*>(context->owner());
  tracked_delete(&dialog->close);
  tracked_delete(&dialog->other);
  delete dialog;
  open_dialog = nullptr;
  return false;  // a refusal would disable the button, which is gone
}

TEST_F(GUITest, CallbackThatDestroysItsDialogEndsTheDispatch) {
  open_gui();
  Counter* behind = new Counter();
  open_dialog = new Dialog();
  open_dialog->close = new GUIButton(0.2f, 0.2f, 0.3f, 0.3f, 0, 1, L"x", GUICallback(&close_dialog, open_dialog));
  open_dialog->other = new GUIButton(0.6f, 0.6f, 0.3f, 0.3f, 0, 2, L"y", GUICallback());
  // The close button spans 0.2 to 0.5, so (0.3, 0.3) lies on it. behind sees the press frame but
  // not the release frame whose dispatch ends with the deletion. From the next frame on, behind
  // gets the pointer again, with no capture left.
  g_gui->process_mouse(at(0.3f, 0.3f, true, true));
  EXPECT_EQ(behind->frames, 1);
  g_gui->process_mouse(at(0.3f, 0.3f, false, false));
  EXPECT_EQ(open_dialog, nullptr);
  EXPECT_EQ(behind->frames, 1) << "the element behind the dialog gets no pointer in that frame";
  EXPECT_EQ(g_gui->elements().size(), 1u);
  EXPECT_EQ(GUIElement::capture, -1);
  g_gui->process_mouse(at(0.3f, 0.3f, false, false));
  EXPECT_EQ(behind->frames, 2);
  tracked_delete(&behind);
}

// Counter draws nothing visible, so lit pixels come only from the subtitle: some when nothing
// blocks it, none while the client reports a dialog, and none with subtitles_visible off.
TEST_F(GUITest, DrawPassDrawsVisibleElementsAndTheSubtitleUnlessADialogIsOpen) {
  open_gui();
  FakeClient client;
  g_gui->attach_client(&client);
  Counter* shown = new Counter();
  Counter* hidden = new Counter();
  hidden->set_visible(false);
  g_gui->show_subtitle(L"WWWW");
  auto subtitle_pixels = [&] {
    draw_view([] { g_gui->draw(); });
    return lit_pixels();
  };
  EXPECT_GT(subtitle_pixels(), 0);
  EXPECT_EQ(shown->draws, 1);
  EXPECT_EQ(hidden->draws, 0);
  client.dialog = true;
  EXPECT_EQ(subtitle_pixels(), 0);
  client.dialog = false;
  g_gui->subtitles_visible = false;
  EXPECT_EQ(subtitle_pixels(), 0);
  g_gui->attach_client(nullptr);
  tracked_delete(&hidden);
  tracked_delete(&shown);
}

// Two elements are never deleted by the test. Deleting gl_ tears down g_gui, and the drop in
// MemoryManager's live entries shows that the manager deleted them.
TEST_F(GUITest, ManagerDeletesTheElementsLeftInItsList) {
  open_gui();
  new Counter();
  new GUIButton(0, 0, 0.5f, 0.5f, 0, 1, L"left behind", GUICallback());
  const size_t live = MemoryManager::live_entries();
  tracked_delete(&gl_);
  EXPECT_EQ(g_gui, nullptr);
  EXPECT_LT(MemoryManager::live_entries(), live);
}

}  // namespace
