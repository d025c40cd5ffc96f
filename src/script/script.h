// A scene script: the timed actions of one ".BRS" file, the preload thread
// that loads their media ahead of the scene clock, and the timeline that
// plays them against that clock (start, update, pause, speed, seek, choices,
// drawing).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/uniobj.h"

class ScriptAction;
class SoundStream;
class Stream;
struct RenderItem;

// Whether start() holds the clock at 0 until the pictures of the first
// moment are loaded.
enum class WaitForMedia { No, Yes };

// Choice states of the script (and, 1 to 3, of its choice actions).
inline constexpr int32_t kNoChoice = 0;
inline constexpr int32_t kChoicePending = 1;
inline constexpr int32_t kChoiceShown = 2;
inline constexpr int32_t kChoiceMade = 3;

// Threads and locks:
// - the main thread loads, draws (prepare_frame, draw) and destroys;
// - the controller's input thread runs the clock step (update) and the
//   commands (start, seek, pause, set_speed, skip_to_select);
// - the preload thread loads media and releases it when the scene ends.
// time_lock_ serialises the clock operations; list_lock_ guards the render
// list and passes that change action states outside the clock step; the
// time lock is always taken before the list lock. Each action has a media
// lock (taken after the list lock) and the voice lock comes last of all.
class Script : private UniObj {
 public:
  // Seeds the process random generator (automatic choices) with the time.
  Script();
  // Stops the preload thread (which releases every action's media first),
  // then destroys the actions. Main thread.
  ~Script() override;
  bool init() override { return true; }

  // Reads "Script/NAME.BRS" through the file system. A file that does not
  // open, or holds no record, leaves the script finished.
  void load(const std::string& path);
  // The records from the stream's position to its end; `source` names the
  // file in log lines.
  void read(Stream* stream, const std::string& source);

  // Starts the preload thread unless it was ever started; every action
  // becomes new first.
  void start_preload();
  // Destroys every action. Only while the preload thread is not running.
  void clear_actions();

  // The voice list: references to the sound fields of started PlayVoice
  // actions, read by LipSync. A field may be null once its sound is gone.
  void push_voice(std::atomic<SoundStream*>* ref);
  void remove_voice(std::atomic<SoundStream*>* ref);
  // The last entry, null for an empty list.
  std::atomic<SoundStream*>* last_voice();
  // The mouth level of the last voice's sound (Sound::mouth_level); false
  // when there is no voice or its sound is gone.
  bool last_voice_level(int* level);
  // Removes `ref` from the list and takes its sound out of the field, so
  // that nobody reads the sound while its owner deletes it. Null when the
  // field was empty.
  SoundStream* take_voice(std::atomic<SoundStream*>* ref);

  // ---- timeline ----
  void start(WaitForMedia wait);
  // One clock step (about every 10 ms, input thread).
  void update();
  void seek(int64_t t);
  // Moves the clock to the pending choice: true when it did.
  bool skip_to_select();
  void pause(bool paused);
  void set_speed(int32_t speed);
  void set_choices_shown(bool shown);
  // Start of the pending choice, 0 when none.
  int64_t choice_time();
  int64_t current_time() const { return scene_clock_; }
  // Main thread, GL. False while the render list is empty.
  bool prepare_frame();
  // Main thread, GL: the render list into the bound target. True when the
  // render list is not empty.
  bool draw();
  // True while a visual action that covers the scene clock has not been
  // started yet: a false prepare_frame then means "not ready yet", and
  // otherwise "nothing to draw" (a scene of sounds only).
  bool has_pending_visuals();

  // ---- maintenance (tools) ----
  // The names of every resource the actions use, one a line, in action order.
  bool save_resources_list(const std::string& path);
  // One line per resource on standard output: "[start] [#id] name".
  void check_resources();
  // Copies `directory` + `name` from the file system to "./extracted/" + its
  // normalised path; names that would leave "./extracted/" are refused.
  bool extract_file(const std::string& directory, const std::string& name);
  // Every resource id an action uses, in the order of the maintenance lists.
  static std::vector<uint32_t> resources_of(const ScriptAction& action);

  // ---- state ----
  bool running() const { return running_; }
  bool finished() const { return finished_; }
  bool preload_done() const { return preload_done_; }
  int32_t choice_state() const { return choice_state_; }
  int64_t end_time() const { return end_time_; }
  int64_t remaining() const { return remaining_; }
  int32_t speed() const { return speed_; }
  bool choices_enabled() const { return choices_enabled_; }
  bool choices_visible() const { return choices_visible_; }
  bool alternatives() const { return alternatives_; }
  ScriptAction* current_choice() const { return current_choice_; }
  const std::vector<ScriptAction*>& actions() const { return actions_; }
  const std::string& source() const { return source_; }
  // A copy of the render list.
  std::vector<RenderItem*> render_items();
  // True when nobody will make a waiting action ready any more: the preload
  // thread never started, the scene finished (the thread then loads nothing
  // more) or the script is being destroyed.
  bool media_wait_over() const;
  // Asks the preload thread for a pass now instead of after its pause, and
  // waits until a pass ends, the scene ends or `longest` has passed. An
  // action that must start before its media are loaded calls it between its
  // readiness checks. Any thread but the preload thread.
  void wait_for_preload_pass(std::chrono::milliseconds longest);

 private:
  void set_finished();
  void preload_loop(std::stop_token stop);
  void preload_pass(const std::stop_token& stop);
  void start_preload_locked();
  void pause_locked(bool paused);
  void jump_to_choice_end();
  bool auto_choose();
  int64_t choice_time_locked();
  void seek_locked(int64_t t);
  void show_texts_until(int64_t t);
  void stop_pass();
  void start_pass();
  // What an unanswered choice becomes at its end.
  void decide_unanswered(ScriptAction* action);
  void remove_from_render_list(const RenderItem* item);
  void add_to_render_list(RenderItem* item);
  void apply_controls(ScriptAction* action);

  std::atomic<bool> running_{false};
  std::atomic<bool> preload_done_{false};
  std::atomic<int32_t> choice_state_{kNoChoice};
  std::atomic<bool> finished_{false};
  std::atomic<bool> choices_enabled_{true};
  std::atomic<bool> choices_visible_{true};
  // Wall-clock fields, under the time lock.
  uint64_t start_wall_ = 0;
  uint64_t pause_wall_ = 0;
  uint64_t last_update_ = 0;
  std::atomic<int64_t> remaining_{0};
  int64_t end_time_ = 0;  // written by load only
  std::atomic<int64_t> scene_clock_{0};
  // Owned, in file order; fixed from load to destruction.
  std::vector<ScriptAction*> actions_;
  std::mutex time_lock_;
  std::mutex list_lock_;
  std::atomic<int32_t> speed_{1};
  std::vector<RenderItem*> render_list_;  // list lock
  std::atomic<ScriptAction*> current_choice_{nullptr};
  std::mutex voice_lock_;  // guards voices_; a leaf
  std::vector<std::atomic<SoundStream*>*> voices_;
  bool alternatives_ = false;
  std::string source_;

  std::atomic<bool> preload_started_{false};
  std::atomic<bool> destroying_{false};
  // wake_lock_ guards pass_wanted_ and passes_ and orders the flags above
  // with the preload thread's sleep; a leaf. wake_ ends that sleep (the
  // scene ends, or someone waits for media); pass_done_ tells waiters that a
  // pass has ended.
  std::mutex wake_lock_;
  std::condition_variable_any wake_;
  std::condition_variable pass_done_;
  bool pass_wanted_ = false;
  uint64_t passes_ = 0;
  std::jthread preload_thread_;
};
