// The game controller: owns every subsystem, starts them in a fixed order,
// runs the input thread and the per-frame work, drives the scene flow and
// tears down in order.
//
// Threads:
// - the main thread runs start-up, the window loop (frame, render, the
//   window's and the GUI's callbacks, menu actions), the queued commands and
//   the teardown. Every GUI element, menu and GL object is touched here only,
//   and every script is destroyed here;
// - the input thread (start_input_thread) runs poll_input every 10 ms: the
//   key-state block, the dialog answers and the scene update. What it decides
//   for the interface it posts to the main thread as commands;
// - the update thread (start_update_thread) runs the update check once and
//   posts a quit when an update was applied.
//
// Locks:
// - scene_lock_ guards current_script and next_script, every switch between
//   scenes, and the route tree and variables while a scene changes. It is
//   recursive because the scene operations nest (a skip loads, switches and
//   releases) and menu pages that hold the scene call back into the
//   controller while a scene operation runs on the same thread.
// - render_lock_ guards what the scene clock's step changes (the variables,
//   the history list, the subtitles, the choice controls) against drawing a
//   frame and against the pointer's dispatch to the GUI. The main thread
//   holds it for the whole of render and only tries scene_lock_ under it, so
//   drawing never waits for a scene switch. Everybody else takes it after
//   scene_lock_: the input thread around the clock step alone, the pointer's
//   dispatch (process_pointer) for the whole of it, since the elements'
//   callbacks start games and load saves. Recursive, because those
//   callbacks clear the history list under it once more. Nobody waits for
//   scene_lock_ while holding render_lock_ alone.
// - command_lock_ guards the command queue only; it is a leaf, and commands
//   run without it, so a command may post further commands.
// - checker_lock_ guards the lifetime of update_checker between the update
//   thread, which destroys it, and the main thread's progress bar; a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/uniobj.h"

class FS;
class GameSeams;
class GUIElement;
class GUIMenu;
class GUINotice;
class GUINotification;
class Interface;
class Localization;
class Log;
class OpenGL;
class RoutesTree;
class Script;
class Sound;
class Stream;
class UpdateChecker;
class Variables;
struct KeyState;
struct MouseState;
struct SaveEntry;

// Which keys a pass over the settings files takes (see Game::load_settings).
enum class SettingsScope { LanguageOnly, All };
// The two settings files: GAME.INI holds the user's settings and is written
// back, SYSTEM.INI the game's fixed layout and is only read.
enum class SettingsFile { Game, System };

// Work for the main thread, posted by any thread and run once per frame in
// posting order. Kinds 0 to 6 are the controller's public commands; the
// others carry what the input and update threads decide for the interface,
// which only the main thread may touch.
enum class GameCommandKind : int32_t {
  CloseDialog = 0,     // object: the dialog; shows the choices again, deletes it
  ReleaseScript = 1,   // script: deleted
  AskQuit = 2,
  AskMainMenu = 3,
  Save = 4,            // script: the scene saved (only in normal play)
  SkipScene = 5,
  SkipToChoice = 6,
  EnableMenus = 7,     // both menus take the pointer again after a dialog
  ShowMainMenu = 8,    // the main menu becomes the active menu
  DeleteSave = 9,      // the hovered save of the active menu's saves list
  MenuEscape = 10,     // the active menu goes back to its start page
  ScrollUp = 11,       // the active menu's list (Page Up)
  ScrollDown = 12,     // the active menu's list (Page Down)
  Quit = 13,           // an applied update ends the game
};

struct GameCommand {
  GameCommandKind kind;
  void* object = nullptr;
  Script* script = nullptr;
};

class Game : private UniObj {
 public:
  // Results of next_scene.
  static constexpr int kSceneLoaded = 0;
  static constexpr int kNoScene = 2;
  static constexpr int kRouteEnd = 3;
  // Play modes.
  static constexpr int32_t kPlayNormal = 0;
  static constexpr int32_t kPlayPlaylist = 1;
  static constexpr int32_t kPlayReplay = 2;
  // What the open dialog asks.
  static constexpr int32_t kNoDialog = 0;
  static constexpr int32_t kQuitDialog = 1;
  static constexpr int32_t kMainMenuDialog = 2;
  static constexpr int32_t kDeleteSaveDialog = 3;

  // The parenthesised credit after the window title in the caption.
  static constexpr const wchar_t* kCaptionCredit = L"(Quorvel engine)";
  // The next scene is chosen and preloaded when this much playing time
  // (times the speed in scene time) is left.
  static constexpr int64_t kPreloadMs = 3000;
  // Key repeat guard: a key acts again only this long after it last acted.
  static constexpr int64_t kKeyGuardMs = 300;
  // The input thread's period.
  static constexpr int kInputPeriodMs = 10;

  Game();
  // Saves the settings, stops both threads, drains the commands once more and
  // destroys the subsystems in the fixed order. With --help nothing is torn
  // down (start-up stopped after the usage text).
  ~Game() override;

  // Start-up: the steps below in order; false at the first failure (and
  // after printing the usage for --help), after which the entry destroys the
  // game and exits with 1.
  bool init() override;

  // ---- start-up steps (public so that tests can run part of start-up) ----
  // Options, the log, the file system, the two settings passes around the
  // command line and the language.
  bool configure();
  // The window and the renderer (which makes the GUI manager).
  bool init_interface();
  // The sound system with the volumes, the mute and the system sounds.
  bool init_sound();
  // The variables from "./GlobalFlags.dat", the notification element, the
  // route tree and the history.
  bool init_story();
  // Both menus; then a start scene, a playlist or the main menu.
  bool create_menus();
  void start_input_thread();
  void start_update_thread();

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

  // ---- the frame (main thread) ----
  // Runs the queued commands, then draws until a frame was drawn.
  void frame();
  // One frame; false when the scene is not ready to be drawn yet. With
  // `wait_for_scene` clear, a scene that is not ready keeps its previous
  // picture instead.
  bool render(bool wait_for_scene = true);
  // Any thread.
  void post_command(GameCommandKind kind, void* object = nullptr, Script* script = nullptr);
  // Runs every queued command, including those posted meanwhile. Main thread.
  void drain_commands();
  // Saves the settings and the global flags and ends the program.
  void quit();

  // The window's pointer state to the GUI manager, whose elements and
  // callbacks then run serialised with the scene clock. Main thread.
  void process_pointer(const MouseState& mouse);

  // ---- input (input thread) ----
  // One pass over the key-state block: Escape and dialogs, the shortcuts,
  // the scene update, Page Up and Page Down.
  void poll_input();
  // Escape and the open dialog; false when the player confirmed quitting.
  bool handle_escape();

  // ---- operations for the menus, the window and the scripts (main thread,
  // except where noted) ----
  // Sound system and setting; also the input thread.
  void set_mute(bool on);
  void set_subtitles(bool on);
  void set_choices_shown(bool shown);
  void set_fullscreen(bool on);
  bool skip_allowed() const;
  void set_paused(bool on);
  // Holds the scene paused, or restores the user's pause state.
  void hold_pause(bool hold);
  // 1, 2, 4 or 8; nothing without a scene.
  void set_speed(int value);
  // The pointer's height while a scene is loaded: the in-game menu.
  void on_pointer_move(float y);
  // Ignored for a width of 0; outside full screen the size becomes the
  // window size setting.
  void on_resize(int width, int height);
  void request_save();
  void request_skip_scene();
  void request_skip_to_choice();
  void ask_quit();
  void ask_main_menu();
  void ask_delete_save();
  // Hands the current scene to the command queue for deletion. Scene lock.
  void release_scene();
  // The dialog is open (any thread).
  bool dialog_open() const { return dialog.load() != nullptr; }
  // A scene script is loaded (any thread).
  bool scene_loaded() const { return current_script.load() != nullptr; }
  // The loaded scene's clock runs. Main thread.
  bool scene_running() const;

  // ---- scene flow ----
  // Mode 0 a new game (or the --scene start scene), 1 the playlist or chosen
  // path, 2 the replay `replay`. Main thread.
  bool start_game(int mode, int replay);
  // Speed 1, no auto choice, not ended or paused, the history emptied; the
  // caller holds the scene lock.
  void reset_play_state(int mode);
  void begin_play();
  // Creates next_script from "Script/" + name + ".BRS"; `name` becomes that
  // path.
  void load_scene(std::string& name);
  bool load_scene_by_file(const std::string& name);
  int next_scene(bool release_current, bool start);
  void switch_to_preloaded(bool start);
  // Input thread: advances the scene, switches and preloads; false when the
  // next scene could not be found.
  bool update_scene();
  void return_to_main_menu();
  void skip_scene();
  void skip_to_choice();

  // ---- save games (main thread) ----
  // A new save of the current scene; needs the renderer for its picture.
  void save_game();
  // False while a dialog is open; otherwise true, also when the save could
  // not be loaded (then nothing changed but the game's play state).
  bool load_save(const SaveEntry& entry);
  // Loads the most recent save, when there is one.
  void continue_game();
  bool has_saves() const;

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
  std::atomic<int32_t> play_mode{kPlayNormal};
  std::atomic<int32_t> speed{1};

  // ---- scene and interface state ----
  // Written under scene_lock_; read without it by the main thread, which is
  // the only one that destroys scripts, and by the GUI's queries.
  std::atomic<Script*> current_script{nullptr};
  std::atomic<Script*> next_script{nullptr};
  GUIMenu* main_menu = nullptr;
  GUIMenu* game_menu = nullptr;
  // One of the two menus or none; written on the main thread, read by the
  // input thread to decide what a key does.
  std::atomic<GUIMenu*> active_menu{nullptr};
  // The open yes/no dialog: made on the main thread; the input thread takes
  // it out once answered and hands it back for deletion (CloseDialog).
  std::atomic<GUINotice*> dialog{nullptr};
  std::atomic<int32_t> dialog_kind{kNoDialog};
  GUINotification* notifications = nullptr;
  // The text history list of the in-game menu (or of the main menu when the
  // in-game menu has none); the scene's subtitles are added to it on the
  // thread that runs the scene clock, serialised with drawing by the
  // controller's render lock.
  GUIElement* history_list = nullptr;
  // The window's key-state block, handed over when the window is created.
  KeyState* key_state = nullptr;
  // The most recent save (owned by the saves list), looked up at start-up and
  // by the continue action.
  SaveEntry* latest_save = nullptr;

  Log* log() const { return log_; }
  FS* fs() const { return fs_; }
  Interface* window() const { return interface_; }
  OpenGL* renderer() const { return opengl_; }
  Sound* sound() const { return sound_; }
  Variables* variables() const { return variables_; }
  RoutesTree* routes() const { return routes_; }
  Localization* localization() const { return localization_; }
  GameSeams* seams() const { return seams_.get(); }
  // Passes of the input thread so far; tests wait on it.
  uint64_t input_passes() const { return input_passes_; }

 private:
  // The menu part of return_to_main_menu. Main thread.
  void show_main_menu();
  // Deletes a script on the main thread, or hands it to the command queue
  // from any other thread.
  void discard_script(Script* script);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void run_command(const GameCommand& command);
  // The F5 or menu save while draining commands.
  void save_from_command();
  void open_dialog(uint32_t text_id, int32_t kind);
  void close_dialog_menus();
  void enable_menus(bool on);
  void input_loop(std::stop_token stop);
  void update_loop(std::stop_token stop);
  // The choice state and remaining time of the current scene allow choosing
  // the next one. Scene lock.
  bool time_to_preload(const Script& script) const;
  // commit_next with the play mode's normal flag, recording history.
  void commit_next();
  // The scene part of skip_to_choice's loop.
  bool at_decision_point() const;
  uint32_t current_node_kind() const;
  // Space, F5 and the Ctrl shortcuts while a scene plays; at most one a
  // pass. Input thread.
  bool shortcut(int64_t now);
  // One clock step of `script` under the render lock, so that what it adds
  // to the interface (subtitles, the history) is not drawn half-made.
  void step_scene(Script* script);
  // The answer yes of the delete dialog. Main thread.
  void delete_hovered_save();

  Log* log_ = nullptr;
  FS* fs_ = nullptr;
  Interface* interface_ = nullptr;
  OpenGL* opengl_ = nullptr;
  Sound* sound_ = nullptr;
  Variables* variables_ = nullptr;
  RoutesTree* routes_ = nullptr;
  Localization* localization_ = nullptr;
  std::unique_ptr<GameSeams> seams_;

  mutable std::recursive_mutex scene_lock_;
  std::recursive_mutex render_lock_;
  std::mutex command_lock_;
  std::deque<GameCommand> commands_;  // command_lock_

  std::mutex checker_lock_;
  UpdateChecker* update_checker_ = nullptr;  // checker_lock_; owned by the update thread

  // The scene whose next scene could not be found; the lookup is not
  // repeated for it on every pass. Scene lock.
  const Script* next_missing_ = nullptr;
  std::thread::id main_thread_;
  std::atomic<uint64_t> input_passes_{0};
  // Set once GAME.INI has been read in full: only then may the destructor
  // write it back, or a failed start would replace the user's file with the
  // reset values.
  bool settings_loaded_ = false;

  // Last: stopped and joined by the destructor before anything they use goes.
  std::jthread input_thread_;
  std::jthread update_thread_;
};

// The one controller, set by its constructor and cleared by its destructor.
extern Game* g_game;
