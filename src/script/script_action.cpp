/*
 * Plays one record of a scene script across three threads. At load, read_record decodes the record
 * and sets up its time texts and choice state. On the preload thread, preload opens the resource
 * and decodes the picture, sound or movie, then sets ready_, which publishes the item's rectangle
 * and picture. On the clock thread, start, update, pause, resume, seek, set_speed and stop drive
 * the media and GUI state. On the main thread, prepare_frame uploads textures, draw_item and
 * draw_mouth draw, and sync_controls turns the requested controls_ state into real buttons or a
 * select screen. media_lock_ guards the video, its stream and the sound field shared by these
 * threads. Choices store their answer in FEELING, where -2 means none yet.
 */
#include "script/script_action.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/game.h"
#include "core/localization.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "gui/gui.h"
#include "gui/gui_button.h"
#include "gui/gui_select.h"
#include "media/sound.h"
#include "media/sound_stream.h"
#include "media/video_stream.h"
#include "render/opengl.h"
#include "render/texture_loader.h"
#include "routes/variables.h"
#include "script/script.h"
#include "storage/fs.h"
#include "storage/lhb.h"
#include "storage/stream.h"

namespace {

// Interval of wait_ready's pass requests and of the wait for a movie's first frame.
constexpr auto kPoll = std::chrono::milliseconds(10);
// Scene time between two samples of the voice's loudness.
constexpr int64_t kMouthPeriod = 70;
// The longest the main thread waits for a started movie's first frame: a
// movie whose frames never decode must not freeze the game.
constexpr int kFirstFramepolls = 200;
// The LipSync resource: four signed 32-bit numbers, then the picture.
constexpr int64_t kMouthHeaderSize = 16;
// SetSELECT's buttons carry the codes 101, 102 and 103 and the tag 1.
constexpr int kFirstButton = 101;
constexpr int kButtonTag = 1;
// History lines keep the text's own colour.
constexpr uint32_t kHistoryColor = 0xFFFFFF;

std::string time_text(int64_t ms) { return Utils::time_text(static_cast<uint32_t>(ms)); }

// The game's base resolution: the renderer's, else the settings'; false
// when neither is known.
bool base_size(int* w, int* h) {
  // When a renderer exists, its size is used even if it is zero; the call then returns false
  // without trying the settings.
  if (g_opengl != nullptr) {
    *w = g_opengl->base_width();
    *h = g_opengl->base_height();
  } else if (g_game != nullptr) {
    *w = g_game->game_width;
    *h = g_game->game_height;
  } else {
    return false;
  }
  return *w > 0 && *h > 0;
}

// (t - from) / (to - from) in doubles, so no subtraction overflows; 1 for
// an empty or reversed span.
double progress(int64_t t, int64_t from, int64_t to) {
  // Example: progress(1500, 1000, 3000) gives 0.25; a t before from gives 0 and a t after to gives
  // 1 because of the clamp.
  if (to <= from) return 1.0;
  const double level = (static_cast<double>(t) - static_cast<double>(from)) /
                       (static_cast<double>(to) - static_cast<double>(from));
  return std::clamp(level, 0.0, 1.0);
}

// Mode 1 is the playlist mode that the choice code tests for; without a game object the mode is 0.
int32_t play_mode() { return g_game != nullptr ? g_game->play_mode.load() : 0; }

// FEELING as the signed 16-bit number it is stored as; -2 (no answer yet)
// also when there is no such variable.
int16_t feeling() {
  return g_variables != nullptr ? static_cast<int16_t>(g_variables->get_feeling()) : int16_t{-2};
}

}  // namespace

ScriptAction::ScriptAction(Script* owner) : UniObj(0, ObjectKind::Action), owner_(owner) {
  // The back pointers let code that holds only a render item reach its action.
  item_.action = this;
  choice_item_.action = this;
}

ScriptAction::~ScriptAction() {
  // Only an action that is still playing has an effect to end: releasing a
  // fade that never ran would cancel the next scene's fade.
  if (state_ == kActionStarted) release();
  item_.visible = false;
  choice_item_.visible = false;
  // delete_sound also takes the sound out of the owner's voice list before it is removed.
  delete_sound();
  {
    std::lock_guard guard(media_lock_);
    // The video goes before media_stream_, the stream it reads from.
    destroy_video();
    tracked_delete(&media_stream_);
  }
  TextureLoader::free_texture(item_.texture);
  tracked_free(&item_.picture.pixels);
  destroy_buttons();
  // The screen's background belongs to the screen.
  choice_item_.texture = -1;
  tracked_delete(&choice_element_);
}

// ---- records ------------------------------------------------------------------

bool ScriptAction::read_record(Stream* stream, const std::string& source, int64_t offset) {
  uint8_t bytes[ScriptRecord::kSize];
  // A short read returns false, and the caller drops this action and stops reading.
  if (stream->read(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return false;
  record_ = ScriptRecord::from_bytes(bytes);
  // Set up before validation: unknown or reversed records are still kept and return true, they
  // just do nothing.
  load_time_setup();
  if (!record_.known()) {
    Log::error(this, L"ScriptAction: Unknown operation %u at byte %lld of %s; the action does nothing",
               record_.operation, static_cast<long long>(offset), source.c_str());
  } else if (!is(ScriptOp::SkipFrame) && !is(ScriptOp::Next) && record_.end < record_.start) {
    Log::error(this, L"ScriptAction: %S at byte %lld of %s ends (%lld) before it starts (%lld); it never plays",
               name(), static_cast<long long>(offset), source.c_str(),
               static_cast<long long>(record_.end), static_cast<long long>(record_.start));
  }
  return true;
}

void ScriptAction::set_record(const ScriptRecord& record) {
  record_ = record;
  load_time_setup();
}

void ScriptAction::load_time_setup() {
  start_text_ = time_text(record_.start);
  end_text_ = time_text(record_.end);
  if (is_choice()) {
    choice_state_ = kChoicePending;
    // Each choice record resets FEELING to -2 as it loads, so a freshly read script starts without
    // an answer.
    if (g_variables != nullptr) g_variables->set_feeling(-2);
  }
}

int64_t ScriptAction::end_time() const {
  return is(ScriptOp::SkipFrame) ? record_.start : record_.end;
}

bool ScriptAction::is_choice() const { return is(ScriptOp::SetSelect) || is(ScriptOp::UserSelect); }

bool ScriptAction::is_visual() const {
  switch (record_.operation) {
    case static_cast<uint32_t>(ScriptOp::CreateBG):
    case static_cast<uint32_t>(ScriptOp::PlayMovie):
    case static_cast<uint32_t>(ScriptOp::EndRoll):
    case static_cast<uint32_t>(ScriptOp::LipSync):
    case static_cast<uint32_t>(ScriptOp::UserSelect):
    case static_cast<uint32_t>(ScriptOp::ScrollTexture):
      return true;
    default:
      return false;
  }
}

bool ScriptAction::is_sound() const {
  switch (record_.operation) {
    case static_cast<uint32_t>(ScriptOp::PlaySe):
    case static_cast<uint32_t>(ScriptOp::PlayES):
    case static_cast<uint32_t>(ScriptOp::PlayBgm):
    case static_cast<uint32_t>(ScriptOp::PlayVoice):
    case static_cast<uint32_t>(ScriptOp::EndBGM):
      return true;
    default:
      return false;
  }
}

// LipSync takes its picture from field b rather than from the resource field, so it needs media
// without uses_resource.
bool ScriptAction::needs_media() const { return record_.uses_resource() || is(ScriptOp::LipSync); }

bool ScriptAction::has_sound() { return sound_.load() != nullptr; }

bool ScriptAction::has_video() {
  std::lock_guard guard(media_lock_);
  return video_ != nullptr;
}

void ScriptAction::log_phase(const wchar_t* phase, const std::string& time, int64_t scene_end) const {
  Log::info(this, L"ScriptAction: %ls action %S at %s / %s", phase, name(), time.c_str(),
            time_text(scene_end).c_str());
}

// Requests preload passes, waiting up to kPoll for each, until the action is ready or
// media_wait_over says nobody will make it ready; in that case the result is the final ready_,
// which may be false.
bool ScriptAction::wait_ready() {
  while (!ready_) {
    if (owner_->media_wait_over()) return ready_;
    owner_->wait_for_preload_pass(kPoll);
  }
  return true;
}

// ---- preloading (preload thread) ------------------------------------------------

namespace {

// The resource's stream, or null after a log line naming the action.
Stream* open_resource(const void* source, uint32_t id, const wchar_t* action,
                      const std::string& start) {
  if (g_fs == nullptr) return nullptr;
  // Checking the name first turns an id that no archive holds into a log line naming the action
  // and its start time.
  if (g_fs->name_of(static_cast<int32_t>(id)) == LHB::kInvalidName) {
    Log::error(source, L"ScriptAction: %S at %s uses resource #%u, which no archive holds",
               action, start.c_str(), id);
    return nullptr;
  }
  Stream* stream = g_fs->open_id(static_cast<int32_t>(id));
  // A stream whose handle is -1 counts as not opened and is deleted here, so callers see only null
  // or an open stream.
  if (stream != nullptr && stream->handle() == -1) tracked_delete(&stream);
  return stream;
}

}  // namespace

uint32_t ScriptAction::alternative_id(uint32_t id) const {
  if (!owner_->alternatives() || g_fs == nullptr) return id;
  std::string name = g_fs->name_of(static_cast<int32_t>(id));
  if (name.compare(0, 5, "EVENT") != 0 && name.compare(0, 5, "MOVIE") != 0) return id;
  Log::info(this, L"Check alternative file: %S", utf8_to_wide(name).c_str());
  // Shorter names cannot be probed because index 24 is written; their id stays unchanged.
  if (name.size() < 25) return id;
  for (size_t at : {5, 8, 14, 24}) name[at] = 'Z';
  Log::info(this, L"\tProbe name: %S", utf8_to_wide(name).c_str());
  const int32_t alternative = g_fs->find(name);
  // When no archive holds the probed name, the original id is kept.
  if (alternative == -1) return id;
  Log::info(this, L"\tID=%i", alternative);
  return static_cast<uint32_t>(alternative);
}

void ScriptAction::preload(int64_t limit, int64_t scene_end) {
  // Only a new, not yet ready action whose start lies within the limit loads; stopped, started or
  // already loaded actions are left alone.
  if (state_ != kActionNew || ready_ || record_.start > limit) return;
  Log::success(this, L"ScriptAction: Preload action %S at %s / %s", name(), start_text_.c_str(),
               time_text(scene_end).c_str());
  switch (record_.operation) {
    case static_cast<uint32_t>(ScriptOp::CreateBG):
    case static_cast<uint32_t>(ScriptOp::ScrollTexture): {
      ScopedStream stream(open_resource(this, alternative_id(record_.resource), name(), start_text_));
      if (stream.is_open()) TextureLoader::preload(stream.get(), item_.picture);
      break;
    }
    case static_cast<uint32_t>(ScriptOp::PlayMovie):
    case static_cast<uint32_t>(ScriptOp::EndRoll):
      preload_movie();
      break;
    case static_cast<uint32_t>(ScriptOp::PlaySe):
    case static_cast<uint32_t>(ScriptOp::PlayES):
      preload_sound(kChannelEffects);
      break;
    case static_cast<uint32_t>(ScriptOp::PlayBgm):
    case static_cast<uint32_t>(ScriptOp::EndBGM):
      preload_sound(kChannelMusic);
      break;
    case static_cast<uint32_t>(ScriptOp::PlayVoice):
      preload_sound(kChannelVoice);
      break;
    case static_cast<uint32_t>(ScriptOp::LipSync):
      preload_mouth();
      break;
    default:
      break;
  }
  // ready_ is set even when opening or decoding failed, so waiters stop waiting and the action
  // plays without its media.
  ready_ = true;
}

void ScriptAction::preload_sound(int32_t channel) {
  ScopedStream stream(open_resource(this, alternative_id(record_.resource), name(), start_text_));
  // Without a sound system sound_ stays null and start plays nothing for this action.
  if (!stream.is_open() || g_sound == nullptr) return;
  SoundStream* sound = g_sound->create_sound(stream.get(), channel);
  std::lock_guard guard(media_lock_);
  sound_ = sound;
}

void ScriptAction::preload_movie() {
  ScopedStream stream(open_resource(this, alternative_id(record_.resource), name(), start_text_));
  if (!stream.is_open()) return;
  auto* video = new VideoStream();
  // On failure the ScopedStream still owns the stream and closes it.
  if (!video->open_stream(stream.get())) {
    tracked_delete(&video);
    return;
  }
  if (is(ScriptOp::EndRoll)) video->loop = true;
  std::lock_guard guard(media_lock_);
  video_ = video;
  // The video keeps reading from the stream, so its ownership moves to media_stream_, which is
  // freed after the video in final_release or the destructor.
  media_stream_ = stream.release();
}

void ScriptAction::preload_mouth() {
  ScopedStream stream(open_resource(this, alternative_id(record_.b), name(), start_text_));
  if (!stream.is_open()) return;
  int32_t header[4] = {};
  int w = 0;
  int h = 0;
  if (stream->read(header, kMouthHeaderSize) != kMouthHeaderSize) {
    Log::error(this, L"ScriptAction: LipSync at %s: resource #%u is shorter than its 16-byte header",
               start_text_.c_str(), record_.b);
    return;
  }
  // The header holds x, y, width and height in base-resolution pixels; an empty size would give an
  // invisible quad.
  if (header[2] <= 0 || header[3] <= 0) {
    Log::error(this, L"ScriptAction: LipSync at %s: resource #%u has an empty mouth rectangle (%d x %d)",
               start_text_.c_str(), record_.b, header[2], header[3]);
    return;
  }
  if (!base_size(&w, &h)) {
    Log::error(this, L"ScriptAction: LipSync at %s: no base resolution to place the mouth",
               start_text_.c_str());
    return;
  }
  item_.x = static_cast<float>(header[0]) / static_cast<float>(w);
  // The view's y runs upward: a header y of 360 at a base height of 720 gives 0.5, the top edge,
  // and draw_mouth draws down from there to y - h.
  item_.y = 1.0f - static_cast<float>(header[1]) / static_cast<float>(h);
  item_.w = static_cast<float>(header[2]) / static_cast<float>(w);
  item_.h = static_cast<float>(header[3]) / static_cast<float>(h);
  // A third of the picture's width; draw_mouth shifts it by frame / 3 to pick a mouth shape.
  item_.atlas = UVRect{0, 0, 1.0f / 3.0f, 1};
  const int64_t size = stream->size() - kMouthHeaderSize;
  if (size <= 0) {
    Log::error(this, L"ScriptAction: LipSync at %s: resource #%u holds no picture after its header",
               start_text_.c_str(), record_.b);
    return;
  }
  // The rest of the resource is read in one piece; a short read decodes only the bytes that
  // arrived.
  std::vector<uint8_t> picture(static_cast<size_t>(size));
  const int64_t got = stream->read(picture.data(), size);
  if (got <= 0 ||
      !TextureLoader::load_image_memory(picture.data(), static_cast<size_t>(got), item_.picture)) {
    Log::error(this, L"ScriptAction: LipSync at %s: the mouth picture of resource #%u does not decode",
               start_text_.c_str(), record_.b);
  }
}

// ---- playing (clock thread) ----------------------------------------------------

bool ScriptAction::start(int32_t speed, int64_t scene_end) {
  // A started or stopped action returns true, so repeated calls are harmless; only Next returns
  // false.
  if (state_ != kActionNew) return true;
  log_phase(L"Start", start_text_, scene_end);
  // When waiting ends without ready_, the action starts with whatever the preload has set so far.
  if (needs_media()) wait_ready();
  switch (record_.operation) {
    case static_cast<uint32_t>(ScriptOp::CreateBG):
    case static_cast<uint32_t>(ScriptOp::LipSync):
      item_.visible = true;
      break;
    case static_cast<uint32_t>(ScriptOp::BlackFade):
    case static_cast<uint32_t>(ScriptOp::WhiteFade):
      // A nonzero direction fades from 0 to 1 and a zero direction from 1 to 0; update moves the
      // level over the action's span.
      fade_level_ = record_.direction != 0 ? 0.0 : 1.0;
      if (g_opengl != nullptr) {
        // Black is 0 and white is 1 here; release sets the colour back to -1.
        g_opengl->fade_color = is(ScriptOp::BlackFade) ? 0 : 1;
        g_opengl->fade_alpha = static_cast<float>(fade_level_);
      }
      break;
    case static_cast<uint32_t>(ScriptOp::PlayMovie):
    case static_cast<uint32_t>(ScriptOp::EndRoll): {
      std::lock_guard guard(media_lock_);
      if (video_ != nullptr) {
        item_.drawable = true;
        video_->start_playback();
        // The video's frame step and, below, the sound's pitch follow the speed, as set_speed does
        // later.
        video_->frame_step = speed;
        item_.visible = true;
      }
      break;
    }
    case static_cast<uint32_t>(ScriptOp::PlaySe):
    case static_cast<uint32_t>(ScriptOp::PlayES):
    case static_cast<uint32_t>(ScriptOp::PlayBgm):
    case static_cast<uint32_t>(ScriptOp::EndBGM):
    case static_cast<uint32_t>(ScriptOp::PlayVoice): {
      std::lock_guard guard(media_lock_);
      if (SoundStream* sound = sound_) {
        sound->play();
        sound->set_pitch(speed);
        // Only voices enter the owner's list, so LipSync follows the most recently started voice.
        if (is(ScriptOp::PlayVoice)) owner_->push_voice(&sound_);
      }
      break;
    }
    case static_cast<uint32_t>(ScriptOp::PrintText):
      start_text_line();
      break;
    case static_cast<uint32_t>(ScriptOp::SetSelect):
      start_choice();
      break;
    case static_cast<uint32_t>(ScriptOp::Next):
      // Next returns before the state changes, so it stays new.
      return false;
    case static_cast<uint32_t>(ScriptOp::MoveSom):
      Log::error(this, L"ScriptAction: Unhandled operation!");
      break;
    case static_cast<uint32_t>(ScriptOp::UserSelect):
      controls_enabled_ = true;
      controls_visible_ = true;
      choice_item_.visible = true;
      // Only the request is made here; sync_select builds and shows the screen on the main thread.
      controls_ = Controls::Shown;
      break;
    case static_cast<uint32_t>(ScriptOp::ScrollTexture): {
      int w = 0;
      int h = 0;
      scroll_progress_ = 0;
      // The scale is the picture's height in view heights plus 1: a 2160-pixel picture at a base
      // height of 720 gives 4, and without a base size it is 1.
      scroll_scale_ = base_size(&w, &h)
                          ? static_cast<float>(item_.picture.height) / static_cast<float>(h) + 1.0f
                          : 1.0f;
      item_.visible = true;
      break;
    }
    default:  // SkipFRAME, AchivementCheck, unknown operations
      break;
  }
  state_ = kActionStarted;
  return true;
}

void ScriptAction::update(int64_t t) {
  if (state_ != kActionStarted) return;
  switch (record_.operation) {
    case static_cast<uint32_t>(ScriptOp::BlackFade):
    case static_cast<uint32_t>(ScriptOp::WhiteFade): {
      const double in = progress(t, record_.start, record_.end);
      fade_level_ = record_.direction != 0 ? in : 1.0 - in;
      if (g_opengl != nullptr) g_opengl->fade_alpha = static_cast<float>(fade_level_);
      break;
    }
    case static_cast<uint32_t>(ScriptOp::LipSync): {
      int level = 0;
      // The voice is sampled at most once every kMouthPeriod ms of scene time; without a voice the
      // current frame is kept.
      if (t >= next_mouth_check_ && owner_->last_voice_level(&level)) {
        // The mouth level serves directly as the frame index of the atlas.
        item_.frame = static_cast<uint32_t>(level);
        mouth_level_ = level;
        next_mouth_check_ = t > INT64_MAX - kMouthPeriod ? INT64_MAX : t + kMouthPeriod;
      }
      break;
    }
    case static_cast<uint32_t>(ScriptOp::ScrollTexture):
      scroll_progress_ = static_cast<float>(progress(t, record_.start, record_.end));
      break;
    default:
      break;
  }
}

void ScriptAction::pause() {
  if (is(ScriptOp::PlayMovie) || is(ScriptOp::EndRoll)) {
    std::lock_guard guard(media_lock_);
    if (video_ != nullptr) video_->pause();
  } else if (is_sound()) {
    std::lock_guard guard(media_lock_);
    // Sounds pause by toggling, while resume calls play.
    if (SoundStream* sound = sound_) sound->toggle_pause();
  } else if (is(ScriptOp::UserSelect)) {
    // Only UserSelect's controls are disabled here; SetSelect's buttons keep their state.
    set_controls_enabled(false);
  }
}

void ScriptAction::resume() {
  if (is(ScriptOp::PlayMovie) || is(ScriptOp::EndRoll)) {
    std::lock_guard guard(media_lock_);
    if (video_ != nullptr) video_->resume();
  } else if (is_sound()) {
    std::lock_guard guard(media_lock_);
    if (SoundStream* sound = sound_) sound->play();
  } else if (is(ScriptOp::UserSelect)) {
    set_controls_enabled(true);
  }
}

void ScriptAction::set_speed(int32_t speed) {
  std::lock_guard guard(media_lock_);
  if (video_ != nullptr) video_->frame_step = speed;
  if (SoundStream* sound = sound_) sound->set_pitch(speed);
}

void ScriptAction::seek(int64_t t, int32_t speed, int64_t scene_end) {
  // Only a time within [start, end) moves the action: with start 1000, end 5000 and t 3000 a sound
  // plays from 2000 ms.
  if (t < record_.start || t >= record_.end) return;
  if (is_sound()) {
    start(speed, scene_end);
    std::lock_guard guard(media_lock_);
    if (SoundStream* sound = sound_) {
      // The offset is capped at INT32_MAX because play_from takes an int.
      sound->play_from(static_cast<int>(std::min<int64_t>(t - record_.start, INT32_MAX)));
    }
  } else if (is(ScriptOp::PlayMovie) || is(ScriptOp::EndRoll)) {
    start(speed, scene_end);
    std::lock_guard guard(media_lock_);
    if (video_ != nullptr) video_->seek(static_cast<uint64_t>(t - record_.start));
  } else if (is(ScriptOp::CreateBG) || is(ScriptOp::SetSelect)) {
    start(speed, scene_end);
  } else if (is(ScriptOp::ScrollTexture)) {
    // A scroll takes its position here without being started.
    scroll_progress_ = static_cast<float>(progress(t, record_.start, record_.end));
  }
}

bool ScriptAction::stop(int64_t scene_end) {
  log_phase(L"Stop", end_text_, scene_end);
  const bool released = release();
  // The state becomes stopped only when release agrees; a SetSelect without an answer keeps
  // running.
  if (released) state_ = kActionStopped;
  return released;
}

bool ScriptAction::release() {
  switch (record_.operation) {
    case static_cast<uint32_t>(ScriptOp::CreateBG):
    case static_cast<uint32_t>(ScriptOp::LipSync):
    case static_cast<uint32_t>(ScriptOp::ScrollTexture):
      item_.visible = false;
      break;
    case static_cast<uint32_t>(ScriptOp::BlackFade):
    case static_cast<uint32_t>(ScriptOp::WhiteFade):
      if (g_opengl != nullptr) g_opengl->fade_color = -1;
      break;
    case static_cast<uint32_t>(ScriptOp::PlayMovie):
    case static_cast<uint32_t>(ScriptOp::EndRoll): {
      // video_ is set at the end of preload_movie, just before ready_; waiting here lets that
      // preload finish before the video is destroyed.
      if (!ready_ && has_video()) wait_ready();
      std::lock_guard guard(media_lock_);
      destroy_video();
      item_.visible = false;
      break;
    }
    case static_cast<uint32_t>(ScriptOp::PlaySe):
    case static_cast<uint32_t>(ScriptOp::PlayES):
    case static_cast<uint32_t>(ScriptOp::PlayBgm):
    case static_cast<uint32_t>(ScriptOp::EndBGM):
      delete_sound();
      break;
    case static_cast<uint32_t>(ScriptOp::PlayVoice): {
      // A voice that still speaks plays on; the scene's end releases it.
      bool speaking = false;
      {
        std::lock_guard guard(media_lock_);
        const SoundStream* sound = sound_;
        speaking = sound != nullptr && sound->is_playing();
      }
      // A voice that still speaks keeps its sound; final_release frees it when the scene ends.
      if (!speaking) delete_sound();
      break;
    }
    case static_cast<uint32_t>(ScriptOp::PrintText):
      release_text_line();
      break;
    case static_cast<uint32_t>(ScriptOp::SetSelect):
      // A playlist decides the route itself; debug builds still show its
      // (disabled) buttons, which go with the choice.
      if (play_mode() == 1) {
        if (controls_ != Controls::None) controls_ = Controls::Removed;
        return true;
      }
      // Without an answer the release is refused and the buttons stay.
      if (feeling() == -2) return false;
      if (controls_ != Controls::None) controls_ = Controls::Removed;
      break;
    case static_cast<uint32_t>(ScriptOp::UserSelect):
      set_controls_visible(false);
      set_controls_enabled(false);
      choice_item_.visible = false;
      break;
    default:
      break;
  }
  // Marking the action ready stops any wait for its media and makes later preload passes skip it.
  ready_ = true;
  return true;
}

void ScriptAction::delete_sound() {
  SoundStream* sound = nullptr;
  {
    std::lock_guard guard(media_lock_);
    // The field is emptied and the voice entry removed under the media lock, so LipSync cannot
    // read a sound once it leaves here; the voice lock is taken after the media lock, in the
    // documented order.
    sound = owner_->take_voice(&sound_);
  }
  if (sound == nullptr || g_sound == nullptr) return;
  // The sound is stopped and removed outside the media lock.
  sound->stop_sound();
  g_sound->remove_sound(sound);
}

void ScriptAction::destroy_video() {
  // Callers hold the media lock.
  if (video_ == nullptr) return;
  video_->stop_playback();
  tracked_delete(&video_);
}

void ScriptAction::release_stopped_sounds() {
  // Only sounds of stopped actions are freed; started ones keep playing.
  if (state_ == kActionStopped && is_sound()) delete_sound();
}

void ScriptAction::final_release() {
  if (is_sound()) {
    delete_sound();
  } else if (is(ScriptOp::PlayMovie) || is(ScriptOp::EndRoll)) {
    // The video goes before the stream it reads from.
    std::lock_guard guard(media_lock_);
    destroy_video();
    tracked_delete(&media_stream_);
  }
}

// ---- drawing (main thread) -----------------------------------------------------

void ScriptAction::prepare_frame() {
  switch (record_.operation) {
    case static_cast<uint32_t>(ScriptOp::CreateBG):
    case static_cast<uint32_t>(ScriptOp::ScrollTexture):
      // The main thread waits for the preload too; the wait ends once the scene finishes or the
      // script is destroyed.
      wait_ready();
      // The upload happens once: afterwards the texture is no longer -1.
      if (ready_ && item_.texture == -1 && item_.picture.pixels != nullptr) {
        TextureLoader::upload_image(item_.picture, item_.texture);
      }
      break;
    case static_cast<uint32_t>(ScriptOp::PlayMovie):
    case static_cast<uint32_t>(ScriptOp::EndRoll): {
      std::lock_guard guard(media_lock_);
      if (video_ == nullptr) break;
      // At most 200 polls of 10 ms, about 2 s, while the media lock is held.
      for (int polls = 0; !video_->has_frame && polls < kFirstFramepolls; ++polls) {
        std::this_thread::sleep_for(kPoll);
      }
      // The texture is refreshed only when the video has a new frame.
      if (video_->new_frame) video_->update_texture(item_.texture);
      break;
    }
    case static_cast<uint32_t>(ScriptOp::LipSync):
      wait_ready();
      if (ready_ && item_.texture == -1 && item_.picture.pixels != nullptr) {
        TextureLoader::upload_image(item_.picture, item_.texture);
        // The mouth is drawn by draw_mouth after the list pass, not by draw_item, and the first
        // voice sample comes at scene time 70.
        item_.drawable = false;
        item_.frame = 0;
        next_mouth_check_ = kMouthPeriod;
      }
      break;
    default:
      break;
  }
}

void ScriptAction::draw_mouth() {
  if (g_opengl == nullptr || state_ != kActionStarted) return;
  // The quad spans from y - h to y, and the shift of frame / 3 picks the frame's third of the
  // picture.
  g_opengl->draw_atlas_quad_shifted(item_.texture, item_.atlas, item_.x, item_.y - item_.h,
                                    item_.x + item_.w, item_.y,
                                    static_cast<float>(item_.frame) / 3.0f);
}

void ScriptAction::draw_item(const RenderItem& item) {
  if (g_opengl == nullptr || !item.visible) return;
  // Only the action's own item scrolls; its choice item is drawn whole.
  if (&item == &item_ && is(ScriptOp::ScrollTexture)) {
    // The picture, S - 1 view heights tall, rises from just below the view
    // (p = 0) to just above it (p = 1).
    const float s = scroll_scale_;
    const float p = scroll_progress_;
    // With s = 4, p = 0 puts the quad at y -3 to 0, below the view, and p = 1 at y 1 to 4, above
    // it.
    g_opengl->draw_quad_checked(item.texture, 0, p * s + 1 - s, 1, p * s, 0, 0, 1, 1);
    return;
  }
  if (item.drawable) g_opengl->draw_texture_checked(item.texture);
}

// ---- texts and choices ---------------------------------------------------------

std::wstring ScriptAction::text(uint32_t id) const {
  // An empty result stands for a missing text; it is logged, and callers treat it as no text.
  std::wstring found = g_localization != nullptr ? g_localization->get(id) : std::wstring();
  if (found.empty()) {
    Log::error(this, L"ScriptAction: %S at %s: no text #%u", name(), start_text_.c_str(), id);
  }
  return found;
}

// The subtitle line takes its own lock, so it is shown from the clock
// thread; the history list has none and relies on the controller's render
// lock around the clock step.
void ScriptAction::start_text_line() {
  const std::wstring line = text(record_.a);
  // Without the line text neither a subtitle nor a history line is made; a missing speaker only
  // drops the "speaker: " prefix.
  if (line.empty()) return;
  const std::wstring speaker = text(record_.b);
  if (g_gui != nullptr) subtitle_id_ = g_gui->show_subtitle(line);
  GUIElement* history = g_game != nullptr ? g_game->history_list : nullptr;
  if (history != nullptr) history->add_text(speaker.empty() ? line : speaker + L": " + line, kHistoryColor);
}

void ScriptAction::release_text_line() {
  // The exchange hands each shown subtitle id to hide_subtitle once; later releases pass -1.
  const int id = subtitle_id_.exchange(-1);
  if (g_gui != nullptr) g_gui->hide_subtitle(id);
}

void ScriptAction::start_choice() {
  const bool debug = debug_enabled;
  const int32_t mode = play_mode();
  // Buttons are planned unless playlist mode runs without debug.
  if (debug || mode != 1) {
    const std::wstring first = text(record_.c);
    const std::wstring second = text(record_.d);
    const bool full = g_game != nullptr && g_game->full_select;
    // A text equal to "NULL" means no button; n counts the buttons, so two texts and full_select
    // give three rows of a third each.
    const int n = (first != L"NULL") + (second != L"NULL") + (full ? 1 : 0);
    const float row = n > 0 ? 1.0f / static_cast<float>(n) : 1.0f;
    button_plan_[0] = {first, 0, row, first != L"NULL"};
    button_plan_[1] = {second, row, row, second != L"NULL"};
    // The third button sits at 0.5 when there are two buttons, otherwise at 2/3: with only the
    // first text and full_select, the first is at 0 and the third at 0.5.
    button_plan_[2] = {full ? text(1000012) : std::wstring(), n == 2 ? 0.5f : 2.0f / 3.0f, row, full};
    // In playlist mode a debug build shows the buttons disabled.
    buttons_disabled_ = debug && mode == 1;
    controls_enabled_ = true;
    controls_visible_ = true;
    controls_ = Controls::Shown;
  }
  // FEELING goes back to -2, so release refuses until an answer arrives.
  if (g_variables != nullptr) g_variables->set_feeling(-2);
  if (g_sound != nullptr) g_sound->play_system_sound(2);
  choice_state_ = kChoiceShown;
  // In playlist mode without debug the choice counts as made at once and no buttons appear.
  if (!debug && mode == 1) choice_state_ = kChoiceMade;
}

void ScriptAction::set_controls_enabled(bool enabled) { controls_enabled_ = enabled; }

void ScriptAction::set_controls_visible(bool visible) { controls_visible_ = visible; }

// Applies on the main thread the controls_ state that clock-thread code requests.
void ScriptAction::sync_controls() {
  if (is(ScriptOp::SetSelect)) {
    sync_buttons();
  } else if (is(ScriptOp::UserSelect)) {
    sync_select();
  }
}

void ScriptAction::sync_buttons() {
  const Controls wanted = controls_;
  if (wanted == Controls::Removed) {
    // After removal buttons_made_ is false, so a later Shown builds the buttons again.
    destroy_buttons();
    buttons_made_ = false;
    return;
  }
  if (wanted != Controls::Shown) return;
  if (!buttons_made_) {
    buttons_made_ = true;
    for (size_t i = 0; i < buttons_.size(); ++i) {
      const ButtonPlan& plan = button_plan_[i];
      if (!plan.present) continue;
      // The buttons carry codes 101 to 103 in plan order; on_button maps the code back to an
      // answer.
      buttons_[i] = new GUIButton(0, plan.y, 1, plan.h, kButtonTag, kFirstButton + static_cast<int>(i),
                                  plan.text, GUICallback(&ScriptAction::on_button, this));
      if (buttons_disabled_) buttons_[i]->set_enabled(false);
    }
  }
  const bool visible = controls_visible_;
  // A disabled plan wins over an enabled request.
  const bool enabled = controls_enabled_ && !buttons_disabled_;
  for (GUIButton* button : buttons_) {
    if (button == nullptr) continue;
    if (button->visible != visible) button->set_visible(visible);
    if (button->enabled != enabled) button->set_enabled(enabled);
  }
}

// The screen is made hidden at the first frame of the scene, so that its
// pictures are loaded before the choice begins, and shown while the action
// runs.
void ScriptAction::sync_select() {
  const Controls wanted = controls_;
  if (choice_element_ == nullptr) {
    // A screen that was never made is not made just to be removed.
    if (wanted == Controls::Removed) return;
    // kNone becomes -1 for the screen.
    const auto id = [](uint32_t value) { return value == ScriptRecord::kNone ? -1 : static_cast<int>(value); };
    choice_element_ = new GUISelect(0, 0, 1, 1, id(record_.a), id(record_.b), id(record_.c),
                                    static_cast<int16_t>(record_.d), GUICallback(&ScriptAction::on_select, this));
    choice_element_->set_visible(false);
    choice_element_->set_enabled(false);
    // The choice item draws the screen's picture; the destructor resets this texture because the
    // screen owns it.
    choice_item_.texture = choice_element_->picture_texture.get();
  }
  const bool shown = wanted == Controls::Shown;
  if (shown && !select_started_) {
    select_started_ = true;
    // init runs once, when the screen is first shown.
    choice_element_->init();
  }
  const bool visible = shown && controls_visible_;
  const bool enabled = shown && controls_enabled_;
  if (choice_element_->visible != visible) choice_element_->set_visible(visible);
  if (choice_element_->enabled != enabled) choice_element_->set_enabled(enabled);
}

void ScriptAction::destroy_buttons() {
  for (GUIButton*& button : buttons_) tracked_delete(&button);
}

bool ScriptAction::on_button(int action, const GUICallbackContext* context) {
  auto* self = static_cast<ScriptAction*>(context->owner());
  Log::info(self, L"Button was pushed #%i", action);
  int16_t answer = -1;
  // 101 answers 0 and 102 answers 1; any other code answers 2 only while the second button is
  // absent, otherwise -1.
  if (action == kFirstButton) {
    answer = 0;
  } else if (action == kFirstButton + 1) {
    answer = 1;
  } else if (self->buttons_[1] == nullptr) {
    answer = 2;
  }
  if (g_variables != nullptr) g_variables->set_feeling(answer);
  self->choice_state_ = kChoiceMade;
  // The buttons go now, the pressed one among them: it touches nothing of
  // its own after an accepted click.
  self->controls_ = Controls::Removed;
  self->destroy_buttons();
  self->buttons_made_ = false;
  return true;
}

bool ScriptAction::on_select(int action, const GUICallbackContext* context) {
  (void)action;
  // The select screen sets only the choice state here; the button code is unused.
  static_cast<ScriptAction*>(context->owner())->choice_state_ = kChoiceMade;
  return true;
}
