// The controller's side of save games: the F5 or menu save with the scene
// held still, loading a save from the saves list or the continue action, and
// deleting one once the player confirmed it. The file format and the saves
// list are SaveGame's and GUISavesList's. Main thread.
#include "core/game.h"
#include "core/log.h"
#include "core/save_game.h"
#include "gui/gui.h"
#include "gui/gui_menu.h"
#include "gui/gui_notification.h"
#include "gui/gui_saves_list.h"
#include "gui/save_rec.h"
#include "render/opengl.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"

namespace {

// The note shown after a save, and the row of its icon.
constexpr uint32_t kSavedText = 1000011;
constexpr int kSavedIcon = 0;

}  // namespace

void Game::save_from_command() {
  if (play_mode != kPlayNormal) return;
  std::lock_guard scene(scene_lock_);
  // The scene stands still while its picture and position are taken; its own
  // state (a menu page may hold it) and the player's come back afterwards.
  Script* script = current_script;
  const bool was_running = script != nullptr && script->running();
  const bool was_paused = paused;
  if (script != nullptr) script->pause(true);
  paused = true;
  save_game();
  Log::info(this, L"Game: Saved to file");
  if (notifications != nullptr) notifications->notify(kSavedIcon, kSavedText);
  if (script != nullptr) script->pause(!was_running);
  paused = was_paused;
}

void Game::save_game() {
  std::lock_guard scene(scene_lock_);
  if (opengl_ == nullptr || variables_ == nullptr) {
    Log::error(this, L"Game: No scene picture to save without a renderer");
    return;
  }
  SaveGame::Scene saved;
  if (routes_ != nullptr) {
    saved.name = routes_->current_name();
    saved.node = routes_->current();
  }
  if (Script* script = current_script) {
    saved.position = SaveGame::position_of(script->current_time(), script->current_choice() != nullptr,
                                           script->choice_time());
  }
  SaveGame::save(saved, *opengl_, *variables_);
}

bool Game::load_save(const SaveEntry& entry) {
  if (dialog_open()) return false;
  std::lock_guard scene(scene_lock_);
  if (variables_ == nullptr) return false;
  reset_play_state(kPlayNormal);

  SaveGame::Loaded loaded;
  // A save that does not open changes nothing; one whose scene is not a
  // route node changes the variables only, and the scene that was playing,
  // if any, goes on.
  if (SaveGame::load(entry.path, *variables_, &loaded)) {
    if (load_scene_by_file(loaded.scene_name)) {
      switch_to_preloaded(false);
      if (Script* script = current_script) {
        script->start_preload();
        script->seek(loaded.position);
      }
      if (GUIMenu* active = active_menu.exchange(nullptr)) active->hide_page(nullptr);
    }
    // After the scene: loading it marks its choices unanswered (FEELING -2),
    // which would otherwise replace the answer the save holds.
    SaveGame::merge(loaded, *variables_);
  }
  end_reached = false;
  if (g_gui != nullptr) g_gui->subtitles_visible = !subtitles_off;
  return true;
}

void Game::continue_game() {
  SaveEntry* entry = g_saves_list != nullptr ? g_saves_list->latest() : nullptr;
  if (entry == nullptr) return;
  latest_save = entry;
  load_save(*entry);
}

bool Game::has_saves() const {
  // A fresh scan: saves made since the list was last shown count too.
  return g_saves_list != nullptr && g_saves_list->latest() != nullptr;
}

void Game::delete_hovered_save() {
  GUIMenu* menu = active_menu;
  if (menu == nullptr) return;
  if (auto* list = dynamic_cast<GUISavesList*>(menu->saves_list)) list->delete_hovered();
}
