// One timed action of a scene script: its 43-byte record and what each of
// the nineteen operations does when it is preloaded, started, stepped,
// drawn, paused, sought, stopped and released.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/uniobj.h"
#include "script/render_item.h"
#include "script/script_record.h"

class GUIButton;
class GUISelect;
struct GUICallbackContext;
class Script;
class SoundStream;
class Stream;
class VideoStream;

// Action states.
inline constexpr int32_t kActionNew = 0;
inline constexpr int32_t kActionStarted = 1;
inline constexpr int32_t kActionStopped = 2;

// Threads: preload, release_stopped_sounds and final_release run on the
// script's preload thread; start, update, stop, release, pause, resume,
// set_speed and seek on the thread that runs the clock; prepare_frame, draw
// and sync_controls on the main thread. `ready` hands the media over: it is
// set once the preload thread has stored them. media_lock_ guards the sound,
// the video and the media stream against the preload thread's final release
// and the main thread's frame upload.
class ScriptAction : private UniObj {
 public:
  explicit ScriptAction(Script* owner);
  // Releases the action and frees what it holds. Main thread.
  ~ScriptAction() override;
  bool init() override { return true; }

  // Reads one record; false when fewer than 43 bytes are left. `offset` is
  // the record's byte offset in `source`, for log lines.
  bool read_record(Stream* stream, const std::string& source, int64_t offset);
  // Sets the record directly (tools and tests), with the same load-time
  // set-up as read_record.
  void set_record(const ScriptRecord& record);

  void preload(int64_t limit, int64_t scene_end);
  // False only for Next.
  bool start(int32_t speed, int64_t scene_end);
  void update(int64_t t);
  void prepare_frame();
  // One of the action's render items into the bound target: its own item or
  // the choice screen's background.
  void draw_item(const RenderItem& item);
  // LipSync: the third of the mouth strip that the voice's level picks.
  void draw_mouth();
  void pause();
  void resume();
  void set_speed(int32_t speed);
  void seek(int64_t t, int32_t speed, int64_t scene_end);
  bool stop(int64_t scene_end);
  // Ends the action's effect; false while it cannot end yet (a choice still
  // waiting for its answer).
  bool release();
  void release_stopped_sounds();
  void final_release();
  // The id of the alternative EVENT or MOVIE file, when alternatives are on
  // and one exists; otherwise `id`.
  uint32_t alternative_id(uint32_t id) const;

  // The script's choice flags for this action's buttons or choice screen;
  // applied on the main thread at the next sync_controls.
  void set_controls_enabled(bool enabled);
  void set_controls_visible(bool visible);
  // Main thread: creates, updates and destroys the GUI elements of a choice
  // as the clock thread asked (GUI elements and their textures live on the
  // main thread only). The script runs it at every prepare_frame.
  void sync_controls();
  // The SetSELECT buttons (101, 102, 103; null where there is none) and the
  // UserSelect screen, main thread.
  GUIButton* button(int index) const { return buttons_[static_cast<size_t>(index)]; }
  GUISelect* choice_element() const { return choice_element_; }

  // ---- state ----
  const ScriptRecord& record() const { return record_; }
  ScriptOp op() const { return record_.op(); }
  bool is(ScriptOp o) const { return record_.is(o); }
  int64_t start_time() const { return record_.start; }
  // The record's end, except for SkipFRAME, which ends at its start.
  int64_t end_time() const;
  bool is_choice() const;
  bool is_visual() const;
  bool is_sound() const;
  bool needs_media() const;

  int32_t state() const { return state_; }
  void set_state(int32_t state) { state_ = state; }
  int32_t choice_state() const { return choice_state_; }
  void set_choice_state(int32_t state) { choice_state_ = state; }
  bool ready() const { return ready_; }
  RenderItem& item() { return item_; }
  // The choice screen's background: appended to the render list with the
  // action's own item when a UserSelect starts.
  RenderItem& choice_item() { return choice_item_; }
  double fade_level() const { return fade_level_; }
  float scroll_progress() const { return scroll_progress_; }
  float scroll_scale() const { return scroll_scale_; }
  int32_t mouth_level() const { return mouth_level_; }
  int32_t subtitle_id() const { return subtitle_id_; }
  const std::string& start_text() const { return start_text_; }
  const std::string& end_text() const { return end_text_; }
  const wchar_t* name() const { return ScriptRecord::operation_name(record_.operation); }
  // Media presence, for tests and tools.
  bool has_sound();
  bool has_video();
  SoundStream* sound() { return sound_; }

 private:
  // Until `ready` is set or nobody will set it: checks it at least every
  // 10 ms, asking the preload thread for a pass in between.
  bool wait_ready();
  void load_time_setup();
  void preload_sound(int32_t channel);
  void preload_movie();
  void preload_mouth();
  // Stops and deletes the sound; with the voice list for PlayVoice.
  void delete_sound();
  // Destroys the video (media lock held).
  void destroy_video();
  void start_choice();
  void start_text_line();
  void release_text_line();
  void sync_buttons();
  void sync_select();
  void destroy_buttons();
  // The buttons' and the choice screen's callbacks (main thread, GUI
  // dispatch): the answer, and the choice decided.
  static bool on_button(int action, const GUICallbackContext* context);
  static bool on_select(int action, const GUICallbackContext* context);
  // The localized text of `id`; a missing one is logged.
  std::wstring text(uint32_t id) const;
  void log_phase(const wchar_t* phase, const std::string& time, int64_t scene_end) const;

  ScriptRecord record_{};
  Script* owner_;
  std::atomic<int32_t> state_{kActionNew};
  std::string start_text_;
  std::string end_text_;
  std::atomic<int32_t> mouth_level_{0};
  std::atomic<int32_t> subtitle_id_{-1};
  std::atomic<int64_t> next_mouth_check_{0};
  std::atomic<int32_t> choice_state_{0};
  std::atomic<SoundStream*> sound_{nullptr};
  VideoStream* video_ = nullptr;  // media lock
  Stream* media_stream_ = nullptr;  // media lock; outlives the video that reads it
  std::atomic<bool> ready_{false};
  double fade_level_ = -1;
  std::atomic<float> scroll_scale_{1};
  std::atomic<float> scroll_progress_{0};
  RenderItem item_;
  RenderItem choice_item_;
  std::mutex media_lock_;

  // Choice controls (SetSELECT buttons, the UserSelect screen): the clock
  // thread says what it wants, the main thread makes it so.
  enum class Controls : int32_t { None, Shown, Removed };
  std::atomic<Controls> controls_{Controls::None};
  std::atomic<bool> controls_enabled_{true};
  std::atomic<bool> controls_visible_{true};
  // Button texts and layout, written before controls_ turns Shown.
  struct ButtonPlan {
    std::wstring text;
    float y = 0;
    float h = 0;
    bool present = false;
  };
  std::array<ButtonPlan, 3> button_plan_;
  // Debug playlists show the choice with its buttons switched off.
  bool buttons_disabled_ = false;
  // Main thread: the elements, and whether this showing's buttons were made
  // (a decided choice does not get them back) and the screen started.
  std::array<GUIButton*, 3> buttons_{};
  bool buttons_made_ = false;
  GUISelect* choice_element_ = nullptr;
  bool select_started_ = false;
};
