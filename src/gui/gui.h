// The GUI manager: the list of live elements, the pointer dispatch and the
// drawing pass over the scene, the style cache, the four fonts and the four
// built-in texts (subtitles, log console, variables overlay, status line).
// Created and owned by the renderer; reached through g_gui.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "core/log.h"
#include "core/uniobj.h"
#include "render/interface.h"
#include "routes/variables_overlay.h"

class GUIElement;
class GUIStyle;
class GUIText;

// What the manager asks of the game controller, which attaches itself. Main
// thread only.
class GUIClient {
 public:
  // A scene script is loaded (and so running or paused).
  virtual bool scene_loaded() const = 0;
  // A yes/no dialog is open: the subtitle line is not drawn.
  virtual bool dialog_open() const = 0;
  // The pointer's height in view units, before the elements get the pointer,
  // while a scene is loaded (the in-game menu follows it).
  virtual void on_pointer_move(float y) = 0;

 protected:
  ~GUIClient() = default;
};

// The localized interface text of `id`; empty for unknown ids and while no
// localization table exists. Any thread.
std::wstring localized_text(uint32_t id);

class GUI : private UniObj, public LogConsole, public VariablesOverlay {
 public:
  // The engine version the status line shows while no scene is loaded.
  static constexpr const wchar_t* kVersion = L"1.0.0.7503";

  // Publishes g_gui, creates the four fonts (throws std::runtime_error with
  // the font's reason, leaving nothing behind), the four built-in texts, and
  // takes the log console's hand-over and the variables overlay.
  GUI();
  // Detaches from the log, then deletes the texts, the fonts, every element
  // still listed and every cached style.
  ~GUI() override;
  bool init() override { return true; }

  // Once per frame from the window loop.
  void process_mouse(const MouseState& m);
  // Inside the view render target.
  void draw();
  // The window size: every element, then the subtitle, console and
  // variables texts (the status line keeps its size).
  void resize(int w, int h);
  int screen_w() const { return screen_w_; }
  int screen_h() const { return screen_h_; }

  void add_element(GUIElement* element);
  // By identity; nothing when the element is not listed.
  void remove_element(GUIElement* element);
  const std::deque<GUIElement*>& elements() const { return elements_; }

  // A line on the subtitle text; its id for hide_subtitle.
  int show_subtitle(const std::wstring& text);
  // Nothing for -1.
  void hide_subtitle(int id);
  // The log's hand-over, from any thread under the log lock.
  void notify(LogLevel level, const std::wstring& text) override;
  void log_to_console(int level, const std::wstring& text);
  // Adds `text` to `console` in the colour of the log level (red errors,
  // dark green successes, blue information); other levels are ignored. Any
  // thread: the text takes its own line lock.
  static void console_line(GUIText& console, int level, const std::wstring& text);
  // Once a second from the window loop.
  void show_fps(int frames);
  // A line on the variables overlay, also logged as "Variables: " + text.
  // Any thread; flags and variables reach it through VariablesOverlay.
  void show_variables(const std::wstring& text) override;

  // The style of that name, loaded on first use and cached; null when it
  // does not load (not cached, so a later call tries again).
  GUIStyle* get_style(const std::string& name);

  void attach_client(GUIClient* client) { client_ = client; }

  GUIText* subtitle_text = nullptr;
  GUIText* console_text = nullptr;
  GUIText* variables_text = nullptr;
  GUIText* status_text = nullptr;
  // Console, variables overlay, log lines on the console and the frame rate.
  // Read by the log's hand-over on any thread.
  std::atomic<bool> debug_overlay{false};
  // From the subtitles-off setting at start; the controller keeps it up to
  // date (menus, dialogs).
  std::atomic<bool> subtitles_visible{true};

 private:
  bool scene_loaded() const { return client_ != nullptr && client_->scene_loaded(); }

  std::map<std::string, GUIStyle*> styles_;  // owned
  std::deque<GUIElement*> elements_;         // not owned
  int screen_w_ = 0;
  int screen_h_ = 0;
  GUIClient* client_ = nullptr;  // not owned
};

// The one manager, set by its constructor and cleared by its destructor.
extern GUI* g_gui;
