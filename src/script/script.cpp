/*
 * Loads a scene script's fixed-size records into owned ScriptAction objects, runs the preload
 * thread that loads their media ahead of the scene clock, and keeps the voice list that LipSync
 * reads. read fills actions_ under the list lock, takes end_time_ from the Next records and marks
 * the script's choice pending when any choice action is present. start_preload resets every action
 * to new and starts a jthread that repeats preload passes, sleeping between them until the pause
 * ends, a waiter asks for a pass or the scene finishes. When its loop ends, the thread releases
 * every action's media and only then sets preload_done_. The destructor stops and joins that
 * thread before it deletes any action. The maintenance functions list, print or extract the
 * resources the actions use.
 */
#include "script/script.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/log.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "media/sound_stream.h"
#include "routes/variables.h"
#include "script/script_action.h"
#include "storage/atomic_file.h"
#include "storage/fs.h"
#include "storage/lhb.h"
#include "storage/stream.h"

namespace {

// Look-ahead of the preload thread, in scene ms at speed 1.
constexpr int64_t kPreloadWindow = 3000;
// The sleep between two passes; wait_for_preload_pass and set_finished end it early through wake_.
constexpr auto kPreloadPause = std::chrono::milliseconds(100);
// Chunk of Script::extract_file.
constexpr int64_t kExtractChunk = 2 * 1024 * 1024;
// The global flag that switches on the alternative EVENT and MOVIE files.
constexpr uint16_t kAlternativesFlag = 350;

}  // namespace

Script::Script() : UniObj(0, ObjectKind::Script) {
  // Every Script construction reseeds, and time() has a resolution of seconds, so two scripts made
  // in the same second draw the same sequence of automatic choices.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The flag is read once here: a later change does not affect this script, and without a
  // variables store the alternatives stay off.
  alternatives_ = g_variables != nullptr && g_variables->get_flag(kAlternativesFlag) != 0;
}

Script::~Script() {
  {
    // Emptying the voice list first means that last_voice_level finds no entry that points into an
    // action about to be destroyed.
    std::lock_guard guard(voice_lock_);
    voices_.clear();
  }
  if (verbose_level > 2) std::printf("[%p] Script: destroyed\n", static_cast<void*>(this));
  // destroying_ makes media_wait_over true, so any action blocked in wait_ready stops waiting.
  destroying_ = true;
  // When the thread has already finished its loop, its media are released and there is nothing to
  // stop; if it never started, set_finished runs harmlessly and joinable is false.
  if (!preload_done_) {
    set_finished();
    if (preload_thread_.joinable()) {
      preload_thread_.request_stop();
      preload_thread_.join();
    }
  }
  // The actions are deleted only after the join, because the preload thread walks actions_ without
  // the list lock.
  clear_actions();
  std::lock_guard guard(list_lock_);
  render_list_.clear();
}

void Script::set_finished() {
  finished_ = true;
  // The lock orders the flag with the preload thread's test before it sleeps
  // and with the waiters' test before they wait.
  std::lock_guard guard(wake_lock_);
  // wake_ ends the preload thread's sleep; pass_done_ releases callers of wait_for_preload_pass,
  // whose predicate sees finished_ through media_wait_over.
  wake_.notify_all();
  pass_done_.notify_all();
}

// ---- loading --------------------------------------------------------------------

void Script::load(const std::string& path) {
  // A file that fails to open leaves end_time_ and remaining_ at 0 with the script finished.
  end_time_ = 0;
  source_ = path;
  std::string opened = path;
  ScopedStream stream(g_fs != nullptr ? g_fs->open(opened) : nullptr);
  if (!stream.is_open()) {
    Log::error(this, L"Script: Unable to open script file %S", utf8_to_wide(path).c_str());
    set_finished();
    remaining_ = end_time_;
    return;
  }
  read(stream.get(), path);
}

void Script::read(Stream* stream, const std::string& source) {
  source_ = source;
  {
    std::lock_guard guard(list_lock_);
    // offset is used only to name the byte position of a record in log lines.
    int64_t offset = stream->tell();
    while (!stream->eof()) {
      auto* action = new ScriptAction(this);
      // read_record fails only when fewer than a whole record's bytes remain, which also ends the
      // loop.
      if (!action->read_record(stream, source, offset)) {
        // A trailing piece shorter than a record.
        tracked_delete(&action);
        break;
      }
      offset += static_cast<int64_t>(ScriptRecord::kSize);
      actions_.push_back(action);
      // The start of the last Next record in file order becomes the scene length; without a Next
      // record it stays 0.
      if (action->is(ScriptOp::Next)) end_time_ = action->start_time();
      if (action->is_choice()) choice_state_ = kChoicePending;
    }
  }
  const int64_t size = stream->size();
  // With the 43-byte records the message names, a 100-byte file yields two records (86 bytes) and
  // logs 14 ignored bytes.
  if (size % static_cast<int64_t>(ScriptRecord::kSize) != 0) {
    Log::error(this, L"Script: %s is %lld bytes, not a multiple of 43; the last %lld are ignored",
               source.c_str(), static_cast<long long>(size),
               static_cast<long long>(size % static_cast<int64_t>(ScriptRecord::kSize)));
  }
  // A script without records finishes at once, so nothing waits on it.
  if (actions_.empty()) set_finished();
  remaining_ = end_time_;
}

void Script::clear_actions() {
  std::lock_guard guard(list_lock_);
  // The render list holds items owned by the actions and current_choice_ points at one, so both
  // are cleared together with the actions.
  for (ScriptAction*& action : actions_) tracked_delete(&action);
  actions_.clear();
  render_list_.clear();
  current_choice_ = nullptr;
}

// ---- the preload thread ---------------------------------------------------------

void Script::start_preload() {
  std::lock_guard guard(time_lock_);
  start_preload_locked();
}

void Script::start_preload_locked() {
  // preload_started_ is never reset: a second call neither restarts the thread nor resets the
  // action states.
  if (preload_started_) return;
  {
    std::lock_guard guard(list_lock_);
    // The states are reset before the thread exists, so its first pass sees every action as new.
    for (ScriptAction* action : actions_) action->set_state(kActionNew);
  }
  preload_started_ = true;
  // The thread uses this; the destructor joins it before any member it touches is destroyed.
  preload_thread_ = std::jthread([this](std::stop_token stop) { preload_loop(stop); });
}

bool Script::media_wait_over() const {
  // Once finished, the preload thread starts no further preload.
  return !preload_started_ || preload_done_ || destroying_ || finished_;
}

void Script::preload_loop(std::stop_token stop) {
  if (verbose_level > 2) std::printf("[%p] Script: preload start\n", static_cast<void*>(this));
  // Stop is requested only by the destructor; a normal end comes from set_finished.
  while (!finished_ && !stop.stop_requested()) {
    preload_pass(stop);
    std::unique_lock lock(wake_lock_);
    // passes_ counts finished passes under the wake lock; waiters compare it with the value they
    // saw when they asked.
    ++passes_;
    pass_done_.notify_all();
    // Returns on a stop request, on finished_ or pass_wanted_, or after kPreloadPause, whichever
    // comes first.
    wake_.wait_for(lock, stop, kPreloadPause, [this] { return finished_ || pass_wanted_; });
    // Cleared so that one request produces one early pass.
    pass_wanted_ = false;
  }
  {
    std::lock_guard guard(list_lock_);
    // The media of every action are released on this thread once the loop ends, also when the
    // scene finished normally.
    for (ScriptAction* action : actions_) action->final_release();
  }
  if (verbose_level > 2) std::printf("[%p] Script: preload stop\n", static_cast<void*>(this));
  // Set only after the release, so preload_done() being true means that the actions' media are
  // gone.
  preload_done_ = true;
}

void Script::wait_for_preload_pass(std::chrono::milliseconds longest) {
  std::unique_lock lock(wake_lock_);
  // A pass that was already running when the request came also ends the wait when it finishes.
  const uint64_t seen = passes_;
  pass_wanted_ = true;
  wake_.notify_all();
  pass_done_.wait_for(lock, longest, [&] { return passes_ != seen || media_wait_over(); });
}

void Script::preload_pass(const std::stop_token& stop) {
  // The action list does not change while the thread runs, and an action's
  // preload touches only that action, so the pass needs no list lock.
  const int64_t window = static_cast<int64_t>(speed_) * kPreloadWindow;
  const int64_t t = scene_clock_;
  // Saturates instead of overflowing when the clock is near INT64_MAX.
  const int64_t limit = t > INT64_MAX - window ? INT64_MAX : t + window;
  for (ScriptAction* action : actions_) {
    if (finished_ || stop.stop_requested()) return;
    if (action->ready()) continue;
    action->release_stopped_sounds();
    // An action whose end the clock has already passed gets limit 0, so it loads only when it
    // starts at or before 0.
    action->preload(t <= action->end_time() ? limit : 0, end_time_);
  }
}

// ---- voices ---------------------------------------------------------------------

void Script::push_voice(std::atomic<SoundStream*>* ref) {
  std::lock_guard guard(voice_lock_);
  // Pushes are in start order, so the back of the list is the most recently started voice.
  voices_.push_back(ref);
}

void Script::remove_voice(std::atomic<SoundStream*>* ref) {
  std::lock_guard guard(voice_lock_);
  const auto found = std::find(voices_.begin(), voices_.end(), ref);
  // Only the first matching entry is removed; an unknown reference changes nothing.
  if (found != voices_.end()) voices_.erase(found);
}

std::atomic<SoundStream*>* Script::last_voice() {
  std::lock_guard guard(voice_lock_);
  return voices_.empty() ? nullptr : voices_.back();
}

bool Script::last_voice_level(int* level) {
  std::lock_guard guard(voice_lock_);
  if (voices_.empty()) return false;
  // Reading the field under the voice lock is what keeps the sound alive here: take_voice removes
  // the entry and empties the field under the same lock before its owner deletes the sound.
  const SoundStream* sound = *voices_.back();
  if (sound == nullptr) return false;
  *level = sound->mouth_level();
  return true;
}

SoundStream* Script::take_voice(std::atomic<SoundStream*>* ref) {
  std::lock_guard guard(voice_lock_);
  const auto found = std::find(voices_.begin(), voices_.end(), ref);
  if (found != voices_.end()) voices_.erase(found);
  // The field is emptied even when the reference was not in the list; the result is null when it
  // was already empty.
  return ref->exchange(nullptr);
}

// ---- maintenance ----------------------------------------------------------------

std::vector<uint32_t> Script::resources_of(const ScriptAction& action) {
  const ScriptRecord& r = action.record();
  // An action with a resource lists only that id; otherwise LipSync lists its b and UserSelect
  // lists a, b and c without kNone entries.
  if (r.uses_resource()) return {r.resource};
  switch (r.operation) {
    case static_cast<uint32_t>(ScriptOp::LipSync):
      return {r.b};
    case static_cast<uint32_t>(ScriptOp::UserSelect): {
      std::vector<uint32_t> ids;
      for (uint32_t id : {r.a, r.b, r.c}) {
        if (id != ScriptRecord::kNone) ids.push_back(id);
      }
      return ids;
    }
    default:
      return {};
  }
}

bool Script::save_resources_list(const std::string& path) {
  std::string text;
  for (const ScriptAction* action : actions_) {
    for (uint32_t id : resources_of(*action)) {
      // Unknown ids still produce a line (kInvalidName), so the list keeps one line per id.
      text += (g_fs != nullptr ? g_fs->name_of(static_cast<int32_t>(id)) : LHB::kInvalidName);
      text += '\n';
    }
  }
  AtomicFile file(path);
  // Nothing is written when the file did not open; success is decided by commit alone.
  if (file.is_open()) file.write(text.data(), static_cast<int64_t>(text.size()));
  if (!file.commit()) {
    Log::error(this, L"Script: Unable to write the resources list %s", path.c_str());
    return false;
  }
  return true;
}

void Script::check_resources() {
  for (const ScriptAction* action : actions_) {
    for (uint32_t id : resources_of(*action)) {
      const std::string name =
          g_fs != nullptr ? g_fs->name_of(static_cast<int32_t>(id)) : LHB::kInvalidName;
      std::printf("[%s] [#%07i] %s\n", action->start_text().c_str(), static_cast<int>(id), name.c_str());
    }
  }
}

bool Script::extract_file(const std::string& directory, const std::string& name) {
  // Joins with a slash unless the directory is empty or already ends with one: "EVENT" and "a.png"
  // give "EVENT/a.png".
  std::string path = directory.empty() || directory.back() == '/' ? directory + name
                                                                  : directory + "/" + name;
  ScopedStream source(g_fs != nullptr ? g_fs->open(path) : nullptr);
  if (!source.is_open()) {
    Log::error(this, L"Script: Unable to open source file!");
    return false;
  }
  // The normalised path stays below ./extracted/: archive names are data.
  if (!LHB::is_safe_name(path)) {
    Log::error(this, L"Script: Refused to extract %s: the name leaves ./extracted/", path.c_str());
    return false;
  }
  const std::string target = "./extracted/" + path;
  // target begins with "./", so rfind always finds a slash and the substring is never empty.
  const size_t slash = target.rfind('/');
  // The result of make_path is not checked here; a directory that could not be made shows up as
  // the open failure below.
  Utils::make_path(target.substr(0, slash), 0777);
  std::printf("%s\n", target.c_str());
  AtomicFile out(target);
  if (!out.is_open()) {
    Log::error(this, L"Script: Unable to open destination file!");
    return false;
  }
  // One 2 MiB buffer is reused for every chunk, so files of any size need no more memory.
  auto* chunk = static_cast<uint8_t*>(MemoryManager::alloc(kExtractChunk, "Script::extract_file"));
  for (;;) {
    const int64_t got = source->read(chunk, kExtractChunk);
    // A read error (a negative count) ends the copy just like the end of the file.
    if (got <= 0) break;
    out.write(chunk, got);
  }
  tracked_free(&chunk);
  if (!out.commit()) {
    Log::error(this, L"Script: Unable to write %s", target.c_str());
    return false;
  }
  return true;
}
