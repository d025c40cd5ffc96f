// The scene flow: starting a game in its three play modes, turning route
// names into loaded scripts, preloading the next scene near the end of the
// current one and switching at its end, the two skips, and the way back to
// the main menu. Every change of current_script and next_script happens
// under the scene lock.
#include <cstdio>
#include <string>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_element.h"
#include "gui/gui_menu.h"
#include "render/opengl.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"

namespace {

constexpr const char* kGlobalFlagsPath = "./GlobalFlags.dat";
// The route tree's "the game ends here".
constexpr const char* kEndName = "END";
// A node kind that is never a decision point.
constexpr uint32_t kPassNodeKind = 2;
// The variables a new game starts from 0.
constexpr const char* kStoryCounters[] = {"000", "001", "002", "003", "004",
                                          "005", "006", "007", "008", "009"};

// Names beginning with "end" mark places in the route, not scenes.
bool is_route_marker(const std::string& name) { return name.starts_with("end"); }

}  // namespace

// ---- scripts ------------------------------------------------------------------------

void Game::discard_script(Script* script) {
  if (script == nullptr) return;
  if (on_main_thread()) {
    tracked_delete(&script);
  } else {
    post_command(GameCommandKind::ReleaseScript, nullptr, script);
  }
}

void Game::release_scene() {
  std::lock_guard scene(scene_lock_);
  Script* script = current_script.exchange(nullptr);
  if (script != nullptr) post_command(GameCommandKind::ReleaseScript, nullptr, script);
}

void Game::commit_next() {
  if (routes_ != nullptr) routes_->commit_next(play_mode == kPlayNormal, true);
}

uint32_t Game::current_node_kind() const {
  const RouteNode* node = routes_ != nullptr ? routes_->current_node() : nullptr;
  return node != nullptr ? node->kind() : 0;
}

bool Game::at_decision_point() const {
  return current_node_kind() != kPassNodeKind && variables_ != nullptr && variables_->get_feeling() == -2;
}

void Game::step_scene(Script* script) {
  std::lock_guard render(render_lock_);
  script->update();
}

void Game::load_scene(std::string& name) {
  std::lock_guard scene(scene_lock_);
  if (verbose_level > 3) MemoryManager::dump();
  name = "Script/" + name + ".BRS";
  // Callers empty the slot first; a script left there would be lost.
  discard_script(next_script.exchange(nullptr));
  auto* script = new Script();
  next_script = script;
  script->load(name);
  if (variables_ != nullptr) variables_->save_file(kGlobalFlagsPath);
  if (verbose_level > 3) {
    std::printf("Game: Loaded scene: %s\n", name.c_str());
    std::fflush(stdout);
  }
}

bool Game::load_scene_by_file(const std::string& name) {
  std::lock_guard scene(scene_lock_);
  if (routes_ == nullptr || !routes_->select_node(name)) {
    Log::error(this, L"Game: Unable to find scene by file (%s)", name.c_str());
    return false;
  }
  std::string path = name;
  load_scene(path);
  return true;
}

int Game::next_scene(bool release_current, bool start) {
  std::lock_guard scene(scene_lock_);
  if (verbose_level > 3) Log::success(this, L"Game: next scene");
  if (release_current) release_scene();
  if (routes_ == nullptr) return kNoScene;

  // Markers and missing files move the route on; a route that does so for
  // more steps than it has nodes goes round in a circle.
  const int limit = routes_->node_count() + 1;
  for (int step = 0;; ++step) {
    discard_script(next_script.exchange(nullptr));
    std::string name = play_mode == kPlayPlaylist ? routes_->next_in_path()
                                                   : routes_->next_scene(play_mode == kPlayNormal, true);
    if (name.empty()) {
      Log::error(this, L"Game: Unable to find next scene (current: %s)", routes_->current_name().c_str());
      return kNoScene;
    }
    if (name == kEndName) return kRouteEnd;
    if (step >= limit) {
      Log::error(this, L"Game: No playable scene in %d steps of the route (current: %s)", limit,
                 routes_->current_name().c_str());
      return kNoScene;
    }
    if (is_route_marker(name)) {
      commit_next();
      continue;
    }
    load_scene(name);
    if (!next_script.load()->finished()) break;
    commit_next();
  }

  if (release_current) {
    if (current_script.load() == nullptr) switch_to_preloaded(true);
  } else if (start) {
    next_script.load()->start_preload();
  }
  return kSceneLoaded;
}

void Game::switch_to_preloaded(bool start) {
  std::lock_guard scene(scene_lock_);
  if (verbose_level > 2) Log::success(this, L"Game: switch to preloaded scene");
  release_scene();
  commit_next();
  Script* script = next_script.exchange(nullptr);
  current_script = script;
  next_missing_ = nullptr;
  if (script != nullptr) script->set_speed(speed);
  if (g_opengl != nullptr) g_opengl->fade_alpha = -1.0f;
  if (script == nullptr) return;
  if (start) {
    script->start_preload();
    script->start(WaitForMedia::Yes);
    step_scene(script);
  } else {
    script->start(WaitForMedia::No);
  }
}

// ---- the input thread's scene update ----------------------------------------------

bool Game::time_to_preload(const Script& script) const {
  const int32_t choice = script.choice_state();
  if (choice != kNoChoice && choice != kChoiceMade) return false;
  return script.remaining() <= static_cast<int64_t>(speed) * kPreloadMs;
}

bool Game::update_scene() {
  std::lock_guard scene(scene_lock_);
  Script* script = current_script;
  if (script == nullptr) return true;
  step_scene(script);

  if (next_script.load() != nullptr) {
    if (!script->finished()) return true;
    if (end_reached) {
      return_to_main_menu();
    } else {
      switch_to_preloaded(false);
      if (Script* now = current_script) step_scene(now);
    }
    return true;
  }

  if (end_reached) {
    if (script->finished()) return_to_main_menu();
    return true;
  }
  // A route that names no next scene is logged once per scene, not on every
  // pass until the player leaves.
  if (next_missing_ == script || !time_to_preload(*script)) return true;
  switch (next_scene(false, true)) {
    case kRouteEnd:
      end_reached = true;
      return true;
    case kNoScene:
      next_missing_ = script;
      return false;
    default:
      return true;
  }
}

// ---- starting and ending a game ------------------------------------------------------

bool Game::start_game(int mode, int replay) {
  std::lock_guard scene(scene_lock_);
  if (routes_ == nullptr || variables_ == nullptr) return false;
  variables_->save_file(kGlobalFlagsPath);
  // A game in progress ends here: its scenes would otherwise play on over
  // the new game's route.
  release_scene();
  discard_script(next_script.exchange(nullptr));
  next_missing_ = nullptr;

  reset_play_state(mode);

  if (mode == kPlayNormal && !start_scene.empty()) {
    if (!load_scene_by_file(start_scene)) return false;
    start_scene.clear();
  } else {
    routes_->reset();
    for (const char* name : kStoryCounters) variables_->set_var(name, 0);
    if (mode == kPlayReplay) routes_->start_replay(static_cast<uint16_t>(replay));
  }

  if (GUIMenu* active = active_menu.exchange(nullptr)) active->hide_page(nullptr);
  begin_play();
  if (g_gui != nullptr) g_gui->subtitles_visible = !subtitles_off;
  return true;
}

void Game::reset_play_state(int mode) {
  speed = 1;
  auto_select = false;
  end_reached = false;
  paused = false;
  play_mode = mode;
  if (history_list != nullptr) {
    std::lock_guard render(render_lock_);
    history_list->clear();
  }
}

void Game::begin_play() {
  std::lock_guard scene(scene_lock_);
  if (next_script.load() == nullptr) {
    const int result = next_scene(false, true);
    if (result == kRouteEnd) {
      return_to_main_menu();
      return;
    }
    if (result != kSceneLoaded) return;
  }
  if (next_script.load()->finished()) {
    next_scene(true, true);
  } else if (current_script.load() == nullptr) {
    switch_to_preloaded(true);
  }
}

void Game::return_to_main_menu() {
  {
    std::lock_guard scene(scene_lock_);
    if (routes_ != nullptr) routes_->reset();
    discard_script(current_script.exchange(nullptr));
    discard_script(next_script.exchange(nullptr));
    next_missing_ = nullptr;
  }
  if (on_main_thread()) {
    show_main_menu();
  } else {
    post_command(GameCommandKind::ShowMainMenu);
  }
}

void Game::show_main_menu() {
  if (GUIMenu* active = active_menu) active->hide_page(nullptr);
  active_menu = main_menu;
  if (main_menu != nullptr) main_menu->show_page(nullptr);
}

// ---- skipping ------------------------------------------------------------------------

void Game::skip_scene() {
  std::lock_guard scene(scene_lock_);
  Script* script = current_script;
  if (script == nullptr || routes_ == nullptr) return;
  if (script->skip_to_select()) return;
  if (play_mode == kPlayNormal && at_decision_point()) {
    if (script->current_choice() == nullptr) script->skip_to_select();
    return;
  }
  if (routes_->next() >= 0) {
    commit_next();
    switch_to_preloaded(true);
  } else if (next_scene(true, true) == kRouteEnd) {
    return_to_main_menu();
  }
}

void Game::skip_to_choice() {
  std::lock_guard scene(scene_lock_);
  Script* script = current_script;
  if (script == nullptr || routes_ == nullptr || script->current_choice() != nullptr) return;
  script->pause(true);
  if (script->skip_to_select() || at_decision_point()) {
    script->pause(false);
    return;
  }

  // Fast-forward along the route until a node that asks the player. A route
  // that finds no next scene, or goes round for more steps than it has
  // nodes, stops the skip where it is.
  const int limit = routes_->node_count() + 1;
  bool decided = false;
  for (int step = 0; step < limit && !decided; ++step) {
    if (at_decision_point()) {
      decided = true;
      break;
    }
    bool moved_on = false;
    while (routes_->next() >= 0) {
      commit_next();
      switch_to_preloaded(true);
      commit_next();
      if (current_node_kind() != kPassNodeKind) {
        moved_on = true;
        break;
      }
    }
    if (moved_on) continue;
    const int result = next_scene(false, false);
    if (result == kRouteEnd) {
      return_to_main_menu();
      commit_next();
      return;
    }
    if (result != kSceneLoaded) break;
    commit_next();
  }

  // The scene to stop in is the one loaded last, if the route loaded one
  // after the last switch; otherwise the current scene stays.
  if (decided && next_script.load() != nullptr) switch_to_preloaded(false);
  if (Script* now = current_script) {
    if (decided) now->skip_to_select();
    now->pause(false);
  }
}
