// The scene timeline of Script: the clock step with its stop and start
// passes, choices, pause, speed, seek and drawing.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/game.h"
#include "core/log.h"
#include "core/utils.h"
#include "media/sound.h"
#include "render/opengl.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"
#include "script/script_action.h"

namespace {

// Interval between checks in start's wait loop. The loop sleeps at least once even when nothing
// needs waiting for.
constexpr auto kStartPoll = std::chrono::milliseconds(30);
// System sound played when a choice is decided for the player.
constexpr int kSelectSound = 5;

// Scene times come from files: sums and products saturate instead of
// overflowing.
int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Overflow of a sum can only go in b's direction. For example, INT64_MAX - 1 plus 5 gives
  // INT64_MAX.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  // Overflow takes the sign the product would have: like signs saturate high, unlike signs low.
  return (a < 0) == (b < 0) ? INT64_MAX : INT64_MIN;
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // Subtracting a negative can only overflow upward, and subtracting a positive only downward.
  return b < 0 ? INT64_MAX : INT64_MIN;
}

// Without a game, the play mode is 0 and both select options read as off.
int32_t play_mode() { return g_game != nullptr ? g_game->play_mode.load() : 0; }
bool auto_select() { return g_game != nullptr && g_game->auto_select; }
bool full_select() { return g_game != nullptr && g_game->full_select; }

// The kind of the route tree's current node; 0 without one.
uint32_t current_node_kind() {
  const RouteNode* node = g_routes != nullptr ? g_routes->current_node() : nullptr;
  return node != nullptr ? node->kind() : 0;
}

void set_feeling(int16_t value) {
  if (g_variables != nullptr) g_variables->set_feeling(value);
}

// Operations whose actions at 0 do not hold start(WaitForMedia::Yes).
bool starts_without_waiting(const ScriptAction& action) {
  switch (action.op()) {
    case ScriptOp::PlayMovie:
    case ScriptOp::PlaySe:
    case ScriptOp::PlayES:
    case ScriptOp::PlayBgm:
    case ScriptOp::PlayVoice:
    case ScriptOp::EndBGM:
    case ScriptOp::EndRoll:
    case ScriptOp::UserSelect:
    case ScriptOp::ScrollTexture:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Resets the run flags and the fade colour, then waits for media at time 0 while time_lock_ is
// held. The clocks are set again after the wait, so the waiting time does not count as scene time.
void Script::start(WaitForMedia wait) {
  if (verbose_level > 2) Log::info(this, L"Script: start");
  std::lock_guard time(time_lock_);
  start_preload_locked();
  start_wall_ = Utils::time_ms();
  running_ = true;
  finished_ = false;
  if (g_opengl != nullptr) g_opengl->fade_color = -1;
  // Each pass is decided by the last action at 0 that is not loaded yet:
  // pictures hold the clock, movies and sounds do not.
  while (wait == WaitForMedia::Yes) {
    bool again = false;
    {
      std::lock_guard list(list_lock_);
      const ScriptAction* last = nullptr;
      for (const ScriptAction* action : actions_) {
        if (action->start_time() == 0 && action->state() == kActionNew && !action->ready()) {
          last = action;
        }
      }
      again = last != nullptr && !starts_without_waiting(*last);
    }
    std::this_thread::sleep_for(kStartPoll);
    // The wait ends when nothing at 0 is still loading, when the last such action does not hold
    // the clock, or when media_wait_over says the wait is over.
    if (!again || media_wait_over()) break;
  }
  start_wall_ = Utils::time_ms();
  last_update_ = start_wall_;
  scene_clock_ = 0;
}

// Advances the scene clock by wall time times speed_ while running. For example, 40 ms at speed 2
// adds 80. Started actions are updated at the clock even while paused. stop_pass runs before
// start_pass, and start_pass skips actions whose end is at or before the clock, so an action whose
// whole span a large step passed over is never started.
void Script::update() {
  std::lock_guard time(time_lock_);
  if (running_) {
    const uint64_t now = Utils::time_ms();
    // A wall clock that steps back does not move the scene back.
    const uint64_t elapsed = now > last_update_ ? now - last_update_ : 0;
    // Elapsed time beyond INT64_MAX is clamped so the cast cannot wrap negative.
    const int64_t step = elapsed > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                     : static_cast<int64_t>(elapsed);
    scene_clock_ = saturating_add(scene_clock_, saturating_mul(step, speed_));
    last_update_ = now;
    // Time left until end_time_, never below 0.
    remaining_ = std::max<int64_t>(saturating_sub(end_time_, scene_clock_), 0);
    stop_pass();
    start_pass();
  }
  const int64_t t = scene_clock_;
  for (ScriptAction* action : actions_) {
    if (action->state() == kActionStarted) action->update(t);
  }
  ScriptAction* current = current_choice_;
  // A choice ends in two ways: choice_state_ was already set to made while a current choice
  // remains, or the current action reports its own choice made. Both resume the scene and jump the
  // clock to the choice end.
  if (choice_state_ == kChoiceMade && current != nullptr) {
    pause_locked(false);
    jump_to_choice_end();
  } else if (current != nullptr && current->choice_state() == kChoiceMade) {
    pause_locked(false);
    jump_to_choice_end();
    current_choice_ = nullptr;
    choice_state_ = kChoiceMade;
  }
}

// The order of actions_ matters. A Next at or before the clock finishes the scene, and later
// actions are only handled in this pass while a choice is pending. Each action whose end has come
// is stopped if started or released otherwise, and its items leave the render list. A choice that
// released clears the current choice, one already answered is marked stopped, and an unanswered
// one is decided.
void Script::stop_pass() {
  const int64_t clock = scene_clock_;
  for (ScriptAction* action : actions_) {
    if (action->is(ScriptOp::Next) && clock >= action->start_time()) {
      set_finished();
      // A pending choice holds the scene past its end.
      if (choice_state_ != kChoicePending) break;
      continue;
    }
    if (action->end_time() > clock || action->state() == kActionStopped) continue;
    const bool released =
        action->state() == kActionStarted ? action->stop(end_time_) : action->release();
    remove_from_render_list(&action->item());
    remove_from_render_list(&action->choice_item());
    if (current_choice_ == nullptr) {
      if (released && action->is_choice()) choice_state_ = kChoiceMade;
      continue;
    }
    if (!action->is_choice()) continue;
    if (released) {
      choice_state_ = kChoiceMade;
      current_choice_ = nullptr;
      continue;
    }
    if (action->choice_state() == kChoiceMade) {
      action->set_state(kActionStopped);
      continue;
    }
    decide_unanswered(action);
    apply_controls(action);
  }
}

// The first matching case decides: playlist playback in debug mode just stops the choice; auto
// select picks at random; without full select the choice is decided for the player with a feeling
// of -1 when the node kind is 1 and 2 otherwise; with full select the scene pauses.
void Script::decide_unanswered(ScriptAction* action) {
  if (debug_enabled && play_mode() == RoutesTree::kPlayPlaylist) {
    choice_state_ = kChoiceMade;
    action->set_state(kActionStopped);
  } else if (auto_select()) {
    auto_choose();
    // The decided choice's buttons go with it.
    action->release();
    action->set_state(kActionStopped);
  } else if (!full_select()) {
    set_feeling(current_node_kind() != 1 ? 2 : -1);
    if (g_sound != nullptr) g_sound->play_system_sound(kSelectSound);
    action->release();
    choice_state_ = kChoiceMade;
    current_choice_ = nullptr;
  } else {
    // Full select: the scene stands still until the player answers.
    pause_locked(true);
  }
}

// Starts new actions whose span holds the clock, that is start at or before it and end after it. A
// failed start finishes the scene. A choice becomes the current choice, so of several starting
// together the last in actions_ wins.
void Script::start_pass() {
  const int64_t clock = scene_clock_;
  for (ScriptAction* action : actions_) {
    if (action->state() != kActionNew || action->start_time() > clock ||
        action->end_time() <= clock) {
      continue;
    }
    if (!action->start(speed_, end_time_)) set_finished();
    if (action->item().visible) add_to_render_list(&action->item());
    if (action->is(ScriptOp::UserSelect)) add_to_render_list(&action->choice_item());
    if (action->is_choice()) current_choice_ = action;
  }
}

void Script::apply_controls(ScriptAction* action) {
  action->set_controls_enabled(choices_enabled_);
  action->set_controls_visible(choices_visible_);
}

void Script::remove_from_render_list(const RenderItem* item) {
  std::lock_guard list(list_lock_);
  std::erase(render_list_, item);
}

void Script::add_to_render_list(RenderItem* item) {
  // Once only: an item drawn twice would blend its transparent parts twice.
  std::lock_guard list(list_lock_);
  // The existing entry is checked under list_lock_, so concurrent adds cannot both push the same
  // item.
  if (std::find(render_list_.begin(), render_list_.end(), item) == render_list_.end()) {
    render_list_.push_back(item);
  }
}

std::vector<RenderItem*> Script::render_items() {
  std::lock_guard list(list_lock_);
  // Returns a copy, so the caller can walk it without holding list_lock_.
  return render_list_;
}

// ---- choices --------------------------------------------------------------------

void Script::jump_to_choice_end() {
  std::lock_guard list(list_lock_);
  int64_t end = 0;
  for (const ScriptAction* action : actions_) {
    if (action->is_choice()) end = action->end_time();
  }
  if (end != 0) scene_clock_ = end;
}

bool Script::auto_choose() {
  // m is 0, 1 or 2. With a node kind of 0, m of 0 or 2 gives a feeling of 2 and m of 1 gives 0.
  // With any other kind, the feeling is m - 1, that is -1, 0 or 1.
  const int m = std::rand() % 3;
  if (current_node_kind() == 0 && (m == 0 || m == 2)) {
    set_feeling(2);
  } else {
    set_feeling(static_cast<int16_t>(m - 1));
  }
  choice_state_ = kChoiceMade;
  current_choice_ = nullptr;
  jump_to_choice_end();
  return true;
}

int64_t Script::choice_time() {
  std::lock_guard time(time_lock_);
  return choice_time_locked();
}

// Only the first choice in actions_ counts. It gives 0 once that choice is made, and otherwise its
// start time, after deciding it on the spot when auto select is on.
int64_t Script::choice_time_locked() {
  for (const ScriptAction* action : actions_) {
    if (!action->is_choice()) continue;
    if (action->choice_state() == kChoiceMade) return 0;
    if (auto_select()) auto_choose();
    return action->start_time();
  }
  return 0;
}

// The stored flags reach later choices through apply_controls. The current choice is changed now
// only when a choice exists.
void Script::set_choices_shown(bool shown) {
  ScriptAction* current = current_choice_;
  choices_visible_ = shown;
  if (choice_state_ != kNoChoice && current != nullptr) current->set_controls_visible(shown);
  choices_enabled_ = shown;
  if (choice_state_ != kNoChoice && current != nullptr) current->set_controls_enabled(shown);
}

// ---- pause, speed, seek ---------------------------------------------------------

void Script::pause(bool paused) {
  std::lock_guard time(time_lock_);
  pause_locked(paused);
}

// Only two transitions act: pausing a running script, and resuming a stopped one. Pausing records
// the wall time and pauses started actions. Resuming shifts start_wall_ and last_update_ forward
// by the paused time. For example, a 1500 ms pause moves both by 1500, so the next update counts
// only time since the resume.
void Script::pause_locked(bool paused) {
  if (running_) {
    if (!paused) return;
    {
      std::lock_guard list(list_lock_);
      pause_wall_ = Utils::time_ms();
      for (ScriptAction* action : actions_) {
        if (action->state() == kActionStarted) action->pause();
      }
    }
    running_ = false;
    return;
  }
  if (paused) return;
  {
    std::lock_guard list(list_lock_);
    for (ScriptAction* action : actions_) {
      if (action->state() == kActionStarted) action->resume();
    }
  }
  running_ = true;
  // The paused time does not count; a script that was never paused has no
  // pause to skip.
  if (pause_wall_ != 0) {
    const uint64_t paused_for = Utils::time_ms() - pause_wall_;
    start_wall_ += paused_for;
    last_update_ += paused_for;
    pause_wall_ = 0;
  }
}

// speed_ is used by update's multiply and by later starts and seeks. Started actions get the new
// speed now.
void Script::set_speed(int32_t speed) {
  std::lock_guard time(time_lock_);
  speed_ = speed;
  std::lock_guard list(list_lock_);
  for (ScriptAction* action : actions_) {
    if (action->state() == kActionStarted) action->set_speed(speed);
  }
}

void Script::seek(int64_t t) {
  std::lock_guard time(time_lock_);
  seek_locked(t);
}

// Starts PrintText actions that begin after the current clock and at or before t, at speed 1, so
// lines a jump passes over are still started. It must run before scene_clock_ moves to t.
void Script::show_texts_until(int64_t t) {
  const int64_t clock = scene_clock_;
  for (ScriptAction* action : actions_) {
    if (action->is(ScriptOp::PrintText) && action->start_time() > clock && action->start_time() <= t) {
      action->start(1, end_time_);
    }
  }
}

// The loop releases non-Next actions whose recorded end is at or before t and marks them stopped.
// It finishes the scene when a Next is reached, makes the last unstopped choice current, and adds
// visible items in span at t once. When every choice is already stopped, a pending choice counts
// as made. The seek always ends with running_ true, and then every action is told to seek.
void Script::seek_locked(int64_t t) {
  show_texts_until(t);
  start_wall_ -= static_cast<uint64_t>(t);
  scene_clock_ = t;
  running_ = false;
  std::lock_guard list(list_lock_);
  bool had_choice = false;
  bool choice_ahead = false;
  for (ScriptAction* action : actions_) {
    if (!action->is(ScriptOp::Next) && action->record().end <= t && action->release()) {
      action->set_state(kActionStopped);
    }
    if (action->is(ScriptOp::Next) && action->start_time() <= t) set_finished();
    if (action->is_choice()) {
      had_choice = true;
      // A choice whose span the seek passed is over; only one still to come
      // or running is the current choice.
      if (action->state() != kActionStopped) {
        current_choice_ = action;
        choice_ahead = true;
      }
    }
    if (action->is_visual() && action->state() != kActionStopped && action->start_time() <= t &&
        action->end_time() >= t &&
        std::find(render_list_.begin(), render_list_.end(), &action->item()) == render_list_.end()) {
      render_list_.push_back(&action->item());
    }
  }
  if (had_choice && !choice_ahead && choice_state_ == kChoicePending) choice_state_ = kChoiceMade;
  running_ = true;
  for (ScriptAction* action : actions_) action->seek(t, speed_, end_time_);
}

bool Script::skip_to_select() {
  if (verbose_level > 2) Log::info(this, L"Script: skip to select");
  std::lock_guard time(time_lock_);
  // Outside playlist playback, with a pending choice at a nonzero time, it preloads and seeks only
  // forward, so a clock already past the choice stays put. It returns true either way. Otherwise
  // it starts the remaining texts up to the scene end and returns false.
  if (play_mode() != RoutesTree::kPlayPlaylist && choice_state_ == kChoicePending) {
    const int64_t c = choice_time_locked();
    if (c != 0) {
      if (scene_clock_ < c) {
        start_preload_locked();
        seek_locked(c);
      }
      return true;
    }
  }
  show_texts_until(end_time_);
  return false;
}

// ---- drawing (main thread) ------------------------------------------------------

bool Script::prepare_frame() {
  // Choice controls are synced every frame even when nothing is in the render list. False tells
  // the caller there is nothing to draw.
  std::lock_guard list(list_lock_);
  for (ScriptAction* action : actions_) {
    if (action->is_choice()) action->sync_controls();
  }
  if (render_list_.empty()) return false;
  for (RenderItem* item : render_list_) item->action->prepare_frame();
  return true;
}

// Draws render list items in insertion order. LipSync mouths are drawn afterwards for every
// LipSync action in actions_ order, whether or not its item is in the list.
bool Script::draw() {
  std::lock_guard list(list_lock_);
  for (const RenderItem* item : render_list_) {
    // LipSync strips are drawn after the pictures.
    if (item->action->is(ScriptOp::LipSync)) continue;
    item->action->draw_item(*item);
  }
  for (ScriptAction* action : actions_) {
    if (action->is(ScriptOp::LipSync)) action->draw_mouth();
  }
  return !render_list_.empty();
}

// True when a visual action is still new although its span holds the clock, that is, one
// start_pass has not started yet.
bool Script::has_pending_visuals() {
  std::lock_guard list(list_lock_);
  const int64_t clock = scene_clock_;
  for (const ScriptAction* action : actions_) {
    if (action->is_visual() && action->state() == kActionNew && action->start_time() <= clock &&
        action->end_time() > clock) {
      return true;
    }
  }
  return false;
}
