#include "core/game_seams.h"

#include "core/game.h"
#include "gui/gui.h"

void GameSeams::attach_keys(KeyState* keys) { game_.key_state = keys; }

void GameSeams::process_mouse(MouseState mouse) { game_.process_pointer(mouse); }

void GameSeams::show_fps(int frames) {
  if (g_gui != nullptr) g_gui->show_fps(frames);
}

void GameSeams::frame() { game_.frame(); }
void GameSeams::quit() { game_.quit(); }
bool GameSeams::quit_requested() const { return game_.quit_requested; }
bool GameSeams::full_screen() const { return game_.full_screen; }
void GameSeams::set_fullscreen(bool on) { game_.set_fullscreen(on); }
void GameSeams::set_paused(bool paused) { game_.set_paused(paused); }
void GameSeams::on_resize(int w, int h) { game_.on_resize(w, h); }

bool GameSeams::scene_loaded() const { return game_.scene_loaded(); }
bool GameSeams::dialog_open() const { return game_.dialog_open(); }
void GameSeams::on_pointer_move(float y) { game_.on_pointer_move(y); }
bool GameSeams::load_save(const SaveEntry& entry) { return game_.load_save(entry); }
void GameSeams::ask_delete_save() { game_.ask_delete_save(); }

void GameSeams::continue_game() { game_.continue_game(); }
void GameSeams::start_game(int mode, int replay) { game_.start_game(mode, replay); }
void GameSeams::ask_quit() { game_.ask_quit(); }
void GameSeams::hold_pause(bool hold) { game_.hold_pause(hold); }
void GameSeams::set_speed(int speed) { game_.set_speed(speed); }
void GameSeams::request_skip_scene() { game_.request_skip_scene(); }
void GameSeams::request_skip_to_choice() { game_.request_skip_to_choice(); }
void GameSeams::request_save() { game_.request_save(); }
bool GameSeams::skip_allowed() const { return game_.skip_allowed(); }
void GameSeams::set_choices_shown(bool shown) { game_.set_choices_shown(shown); }
bool GameSeams::script_loaded() const { return game_.scene_loaded(); }
bool GameSeams::script_running() const { return game_.scene_running(); }
bool GameSeams::has_saves() const { return game_.has_saves(); }

bool GameSeams::ask_yes_no(const std::wstring& title, const std::wstring& message) {
  if (game_.quit_requested) return false;
  return Interface::ask_yes_no(title, message);
}

std::wstring GameSeams::text(int32_t id) { return localized_text(static_cast<uint32_t>(id)); }
