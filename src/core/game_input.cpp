// The controller's input and frame: the input thread's pass over the
// key-state block and the open dialog, the command queue the other threads
// feed the main thread with, drawing a frame, and the operations the menus,
// the window and the scripts call.
#include <chrono>
#include <thread>

#include "core/game.h"
#include "core/localization.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "gui/gui.h"
#include "gui/gui_list_meta.h"
#include "gui/gui_menu.h"
#include "gui/gui_notice.h"
#include "gui/gui_notification.h"
#include "media/sound.h"
#include "render/interface.h"
#include "render/opengl.h"
#include "routes/routes_tree.h"
#include "script/script.h"
#include "update/update_checker.h"

namespace {

// Key indices (USB HID usages) of the key-state block.
constexpr int kKeyA = 4;
constexpr int kKeyM = 16;
constexpr int kKeyDigit1 = 30;  // 1 to 4 follow
constexpr int kKeyEscape = 41;
constexpr int kKeySpace = 44;
constexpr int kKeyF5 = 62;
constexpr int kKeyPageUp = 75;
constexpr int kKeyPageDown = 78;
constexpr int kKeyLeftCtrl = 224;
constexpr int kKeyRightCtrl = 228;
// key_released is cleared below the modifier keys after every pass.
constexpr int kClearedKeys = 232;

// Localized questions of the dialogs and the note after a save.
constexpr uint32_t kQuitText = 1000001;
constexpr uint32_t kMainMenuText = 1000002;
constexpr uint32_t kDeleteSaveText = 1000003;

// How long a frame waits for a scene that is not ready to be drawn before it
// shows the previous picture once; the window stays responsive meanwhile.
constexpr auto kSceneWaitLimit = std::chrono::milliseconds(1000);

int64_t now_ms() { return static_cast<int64_t>(Utils::time_ms()); }

// Released since the last pass, and not within the repeat guard of its last
// use.
bool tapped(const KeyState& keys, int key, int64_t now) {
  return keys.key_released[key] != 0 && now > keys.key_time[key] + (Game::kKeyGuardMs - 1);
}

}  // namespace

// ---- input thread ---------------------------------------------------------------

void Game::poll_input() {
  if (!handle_escape()) {
    quit_requested = true;
    return;
  }
  KeyState* keys = key_state;
  const int64_t now = now_ms();
  if (keys != nullptr && active_menu.load() == nullptr && !dialog_open()) shortcut(now);

  if (!update_scene()) return;

  if (keys == nullptr) return;
  if (active_menu.load() != nullptr) {
    // Whether the menu shows a list is the main thread's to see.
    if (tapped(*keys, kKeyPageUp, now)) {
      keys->key_time[kKeyPageUp] = now;
      post_command(GameCommandKind::ScrollUp);
    } else if (tapped(*keys, kKeyPageDown, now)) {
      keys->key_time[kKeyPageDown] = now;
      post_command(GameCommandKind::ScrollDown);
    }
  }
  for (int key = 0; key < kClearedKeys; ++key) keys->key_released[key] = 0;
}

bool Game::shortcut(int64_t now) {
  KeyState& keys = *key_state;
  std::lock_guard scene(scene_lock_);
  Script* script = current_script;
  if (script == nullptr) return false;
  const auto take = [&](int key) {
    if (!tapped(keys, key, now)) return false;
    keys.key_time[key] = now;
    return true;
  };
  if (take(kKeySpace)) {
    const bool pause = script->running();
    script->pause(pause);
    paused = pause;
    return true;
  }
  if (take(kKeyF5)) {
    request_save();
    return true;
  }
  if (keys.key_down[kKeyLeftCtrl] == 0 && keys.key_down[kKeyRightCtrl] == 0) return false;
  for (int digit = 0; digit < 4; ++digit) {
    if (!take(kKeyDigit1 + digit)) continue;
    script->set_speed(1 << digit);
    speed = 1 << digit;
    return true;
  }
  if (take(kKeyM)) {
    set_mute(sound_ != nullptr ? !sound_->muted() : !mute);
    return true;
  }
  if (take(kKeyA)) {
    auto_select = !auto_select;
    return true;
  }
  return false;
}

bool Game::handle_escape() {
  KeyState* keys = key_state;
  const int64_t now = now_ms();
  const bool escape = keys != nullptr && tapped(*keys, kKeyEscape, now);

  GUINotice* open = dialog;
  if (open != nullptr) {
    const int32_t answer = open->answer;
    if (answer == 0 && !escape) return true;
    // Taken out here, deleted on the main thread after the frame in progress.
    if (!dialog.compare_exchange_strong(open, nullptr)) return true;
    const int32_t kind = dialog_kind.exchange(kNoDialog);
    post_command(GameCommandKind::CloseDialog, open);
    post_command(GameCommandKind::EnableMenus);
    if (answer == 1) {
      switch (kind) {
        case kQuitDialog:
          return false;
        case kMainMenuDialog: {
          std::lock_guard scene(scene_lock_);
          release_scene();
          return_to_main_menu();
          break;
        }
        case kDeleteSaveDialog:
          post_command(GameCommandKind::DeleteSave);
          break;
        default:
          break;
      }
      return true;
    }
    if (kind == kMainMenuDialog && scene_loaded()) hold_pause(false);
    if (keys != nullptr) keys->key_time[kKeyEscape] = now;
    return true;
  }

  if (!escape) return true;
  if (active_menu.load() != nullptr) {
    post_command(GameCommandKind::MenuEscape);
  } else {
    post_command(scene_loaded() ? GameCommandKind::AskMainMenu : GameCommandKind::AskQuit);
  }
  keys->key_time[kKeyEscape] = now;
  return true;
}

// ---- commands ---------------------------------------------------------------------

void Game::post_command(GameCommandKind kind, void* object, Script* script) {
  std::lock_guard guard(command_lock_);
  commands_.push_back(GameCommand{kind, object, script});
}

void Game::drain_commands() {
  for (;;) {
    GameCommand command;
    {
      std::lock_guard guard(command_lock_);
      if (commands_.empty()) return;
      command = commands_.front();
      commands_.pop_front();
    }
    run_command(command);
  }
}

void Game::run_command(const GameCommand& command) {
  switch (command.kind) {
    case GameCommandKind::CloseDialog: {
      set_choices_shown(true);
      auto* notice = static_cast<GUINotice*>(command.object);
      tracked_delete(&notice);
      break;
    }
    case GameCommandKind::ReleaseScript: {
      Script* script = command.script;
      tracked_delete(&script);
      break;
    }
    case GameCommandKind::AskQuit:
      ask_quit();
      break;
    case GameCommandKind::AskMainMenu:
      ask_main_menu();
      break;
    case GameCommandKind::Save:
      save_from_command();
      break;
    case GameCommandKind::SkipScene:
      skip_scene();
      break;
    case GameCommandKind::SkipToChoice:
      skip_to_choice();
      break;
    case GameCommandKind::EnableMenus:
      enable_menus(true);
      break;
    case GameCommandKind::ShowMainMenu:
      show_main_menu();
      break;
    case GameCommandKind::DeleteSave:
      delete_hovered_save();
      break;
    case GameCommandKind::MenuEscape: {
      GUIMenu* menu = active_menu;
      if (menu != nullptr && menu->return_to_main()) enable_menus(true);
      break;
    }
    case GameCommandKind::ScrollUp:
    case GameCommandKind::ScrollDown: {
      GUIMenu* menu = active_menu;
      if (menu == nullptr || menu->current_list == nullptr) break;
      if (command.kind == GameCommandKind::ScrollUp) {
        menu->scroll_up();
      } else {
        menu->scroll_down();
      }
      if (game_menu != nullptr) game_menu->refresh();
      break;
    }
    case GameCommandKind::Quit:
      quit();
      break;
    default:
      break;
  }
}

// ---- the frame ----------------------------------------------------------------------

void Game::process_pointer(const MouseState& mouse) {
  GUI* gui = g_gui;
  if (gui == nullptr) return;
  // A click may answer a choice (the variables) or scroll the history while
  // the input thread's clock step writes them; the order is the input
  // thread's, scene lock first.
  std::lock_guard scene(scene_lock_);
  std::lock_guard render(render_lock_);
  gui->process_mouse(mouse);
}

void Game::frame() {
  drain_commands();
  const auto give_up = std::chrono::steady_clock::now() + kSceneWaitLimit;
  while (!render(std::chrono::steady_clock::now() < give_up)) std::this_thread::yield();
}

bool Game::render(bool wait_for_scene) {
  OpenGL* gl = opengl_;
  if (gl == nullptr) return true;
  gl->begin_frame();
  std::lock_guard render_guard(render_lock_);
  {
    std::unique_lock scene(scene_lock_, std::try_to_lock);
    // A busy scene lock (a switch in progress) keeps the previous picture.
    if (scene.owns_lock()) {
      Script* script = current_script;
      if (script == nullptr) {
        if (next_script.load() != nullptr) {
          if (wait_for_scene) return false;
        } else {
          // No scene: nothing of the last one stays under the menus.
          gl->begin_target(0);
          gl->end_target(0);
        }
      } else {
        const bool prepared = script->prepare_frame();
        // Not prepared is "not ready yet" only while a picture is due;
        // a scene of sounds alone has nothing to draw.
        const bool ready = prepared || !script->has_pending_visuals();
        if (!ready && wait_for_scene) return false;
        if (ready) {
          gl->begin_target(0);
          if (prepared) script->draw();
          if (!progress_off) gl->draw_progress_bar(script->current_time(), script->end_time());
          if (paused) gl->draw_pause_overlay();
          gl->end_target(0);
        }
      }
    }
  }

  gl->begin_target(1);
  if (GUIMenu* menu = active_menu) menu->draw();
  if (GUI* gui = gl->gui()) gui->draw();
  if (!scene_loaded()) {
    std::lock_guard guard(checker_lock_);
    if (update_checker_ != nullptr && update_checker_->downloading) {
      gl->draw_progress_bar(update_checker_->download_done, update_checker_->download_total);
    }
  }
  if (GUINotice* open = dialog) open->draw();
  gl->end_target(1);
  gl->setup_projection();
  gl->present();
  return true;
}

// ---- operations -------------------------------------------------------------------

bool Game::skip_allowed() const {
  if (debug_enabled || allow_skip) return true;
  std::lock_guard scene(scene_lock_);
  if (routes_ == nullptr || routes_->current() < 0) return false;
  return routes_->node_visited(static_cast<uint16_t>(routes_->current())) != 0;
}

bool Game::scene_running() const {
  const Script* script = current_script;
  return script != nullptr && script->running();
}

void Game::set_choices_shown(bool shown) {
  std::lock_guard scene(scene_lock_);
  if (Script* script = current_script) script->set_choices_shown(shown);
}

void Game::set_paused(bool on) {
  std::lock_guard scene(scene_lock_);
  if (Script* script = current_script) script->pause(on);
  paused = on;
}

void Game::hold_pause(bool hold) {
  std::lock_guard scene(scene_lock_);
  if (Script* script = current_script) script->pause(hold || paused);
}

void Game::set_speed(int value) {
  std::lock_guard scene(scene_lock_);
  Script* script = current_script;
  if (script == nullptr) return;
  script->set_speed(value);
  speed = value;
}

void Game::on_pointer_move(float y) {
  GUIMenu* active = active_menu;
  if (active != nullptr && active->holds_page_open()) return;
  if (game_menu != nullptr && game_menu->wants_show(y)) {
    if (active == nullptr) {
      active_menu = game_menu;
      game_menu->show_page(nullptr);
    }
    set_choices_shown(false);
  } else if (active != nullptr) {
    active->hide_page(nullptr);
    active_menu = nullptr;
    set_choices_shown(true);
    hold_pause(false);
    if (g_gui != nullptr) g_gui->subtitles_visible = !subtitles_off;
  }
}

void Game::request_save() { post_command(GameCommandKind::Save, nullptr, current_script); }

void Game::request_skip_scene() {
  if (skip_allowed()) post_command(GameCommandKind::SkipScene);
}

void Game::request_skip_to_choice() {
  if (skip_allowed() && play_mode != kPlayPlaylist) post_command(GameCommandKind::SkipToChoice);
}

void Game::open_dialog(uint32_t text_id, int32_t kind) {
  // One question at a time: a second would be lost with the first's answer.
  if (dialog_open()) return;
  GUIStyle* style = g_gui != nullptr ? g_gui->get_style("MAIN") : nullptr;
  auto* notice = new GUINotice(style, localized_text(text_id));
  enable_menus(false);
  dialog_kind = kind;
  dialog = notice;
}

void Game::ask_quit() { open_dialog(kQuitText, kQuitDialog); }

void Game::ask_main_menu() {
  if (dialog_open()) return;
  open_dialog(kMainMenuText, kMainMenuDialog);
  hold_pause(true);
  set_choices_shown(false);
}

void Game::ask_delete_save() {
  if (dialog_open()) return;
  open_dialog(kDeleteSaveText, kDeleteSaveDialog);
  hold_pause(true);
}

void Game::enable_menus(bool on) {
  if (main_menu != nullptr) main_menu->set_enabled(on);
  if (game_menu != nullptr) game_menu->set_enabled(on);
}
