// The game controller: owns every subsystem, starts them in a fixed order,
// runs the input thread and the per-frame work, and tears down in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/uniobj.h"

class FS;
class GUIElement;
class Localization;
class Log;
class Stream;

// Which keys a pass over the settings files takes (see Game::load_settings).
enum class SettingsScope { LanguageOnly, All };
// The two settings files: GAME.INI holds the user's settings and is written
// back, SYSTEM.INI the game's fixed layout and is only read.
enum class SettingsFile { Game, System };

class Game : private UniObj {
 public:
  Game();
  ~Game() override;

  // Start-up; false at the first failure (and after printing the usage for
  // --help), after which the entry destroys the game and exits with 1.
  bool init() override;

  // ---- settings files ----
  // Every setting to its reset value; run once by the constructor.
  void reset_settings();
  // Reads GAME.INI through the file system, taking only `language` with
  // LanguageOnly, then (with All) SYSTEM.INI. Missing files keep the current
  // values; so does a number value without digits or out of its range.
  void load_settings(SettingsScope scope);
  // Applies the key=value lines of one settings file from `stream` (open).
  void read_settings(Stream* stream, SettingsFile file, SettingsScope scope);
  // Replaces "./GAME.INI" with the current settings, unless the window title
  // is empty. Main thread.
  void save_settings();
  // The GAME.INI text that save_settings writes.
  std::string settings_text() const;
  // Stores the language, mounts its package and replaces the localization
  // table by "Locales/<language>.loc". Main thread.
  void set_language(const std::string& code);

  // ---- setters used by the menus and the window (main thread, except the
  // mute toggle of the input thread) ----
  void set_mute(bool on);
  void set_subtitles(bool on);
  void set_fullscreen(bool on);
  // Ignored for a width of 0; outside full screen the size becomes the
  // window size setting.
  void on_resize(int width, int height);

  // ---- settings (reset values in reset_settings) ----
  // Flags that other threads read are atomics; strings and sizes are written
  // on the main thread only.
  std::string game_name;
  std::wstring window_title;
  std::string start_scene;
  std::string playlist_file;
  std::string language;
  int32_t window_width = 0;
  int32_t window_height = 0;
  int32_t volume_bgm = 0;
  int32_t volume_se = 0;
  int32_t volume_voice = 0;
  std::atomic<bool> full_select{false};
  std::atomic<bool> full_screen{false};
  std::atomic<bool> mute{false};
  std::atomic<bool> subtitles_off{false};
  std::atomic<bool> progress_off{false};
  std::string main_menu_file;
  std::string game_menu_file;
  std::string console_font;
  std::string subtitle_font;
  std::string gui_font;
  int32_t console_font_size = 0;
  int32_t subtitle_font_size = 0;
  int32_t gui_font_size = 0;
  int32_t game_width = 0;
  int32_t game_height = 0;
  // The update server's base address (empty: no update check), an optional CA
  // bundle for its certificate, and an optional Ed25519 public key (hex) that
  // downloaded archives must be signed with. SYSTEM.INI only.
  std::string update_url;
  std::string update_ca_file;
  std::string update_public_key;

  // ---- flags and counters ----
  std::atomic<bool> quit_requested{false};
  std::atomic<bool> end_reached{false};
  std::atomic<bool> auto_select{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> allow_skip{true};
  std::atomic<bool> input_running{false};
  std::atomic<bool> show_help{false};
  std::atomic<int32_t> play_mode{0};
  std::atomic<int32_t> speed{1};

  // ---- interface (not owned) ----
  // The text history list of the in-game menu (or of the main menu when the
  // in-game menu has none); the scene's subtitles are added to it on the
  // thread that runs the scene clock, serialised with drawing by the
  // controller's render lock.
  GUIElement* history_list = nullptr;

  Log* log() const { return log_; }
  FS* fs() const { return fs_; }
  Localization* localization() const { return localization_; }

 private:
  // Options, the log, the file system, the two settings passes around the
  // command line and the language: the first steps of init.
  bool configure();

  Log* log_ = nullptr;
  FS* fs_ = nullptr;
  Localization* localization_ = nullptr;
  // Set once GAME.INI has been read in full: only then may the destructor
  // write it back, or a failed start would replace the user's file with the
  // reset values.
  bool settings_loaded_ = false;
};

// The one controller, set by its constructor and cleared by its destructor.
extern Game* g_game;
