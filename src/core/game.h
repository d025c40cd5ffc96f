// The game controller: owns every subsystem, starts them in a fixed order,
// runs the input thread and the per-frame work, and tears down in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/uniobj.h"

class Log;

class Game : private UniObj {
 public:
  Game();
  ~Game() override;

  // Start-up; false at the first failure (and after printing the usage for
  // --help), after which the entry destroys the game and exits with 1.
  bool init() override;

  void reset_settings();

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

  Log* log() const { return log_; }

 private:
  // Options, the log and --help: the first steps of init.
  bool configure();

  Log* log_ = nullptr;
};

// The one controller, set by its constructor and cleared by its destructor.
extern Game* g_game;
