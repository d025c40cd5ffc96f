// The sound system: the OpenAL device and context, every open sound of the
// game on three channels (effects, music, voice) with their volumes and a
// global mute, and the six interface click sounds.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/uniobj.h"
#include "media/al_handles.h"

class SoundStream;
class Stream;

inline constexpr int32_t kChannelEffects = 0;
inline constexpr int32_t kChannelMusic = 1;
inline constexpr int32_t kChannelVoice = 2;
inline constexpr int kChannelCount = 3;

// The interface sounds, by index: buttons and check boxes play 0 and 1, the
// choice screen 2.
inline constexpr std::array<std::string_view, 6> system_sounds = {
    "SYSSE/NEWSYS/SECLICK_01", "SYSSE/NEWSYS/SECLICK_02", "SYSSE/NEWSYS/SEVIEW",
    "SYSSE/NEWSYS/SEUP",       "SYSSE/NEWSYS/SEDOWN",     "SYSSE/NEWSYS/SESELECT",
};

// Threads: sounds are created and removed by the main thread and the script
// preload threads, played by the scene clock, and the input thread toggles
// mute; every public operation may be called from any of them. The lock
// guards the sound list, the volumes and mute (a leaf: only the log and the
// object registry are taken under it). Decoding happens outside it.
class Sound : private UniObj {
 public:
  Sound();
  // Stops and deletes every sound, then releases the context and the device.
  ~Sound() override;

  // Opens the default device. Without one the game runs silently (true);
  // false only when a context cannot be created on an existing device.
  bool init() override;

  void load_system_sounds();
  // `name` goes through the file system; music names without a "." prefer a
  // NAME_loop variant when one exists. Null when the file does not open or
  // does not decode.
  SoundStream* open_sound(const std::string& name, int32_t channel);
  // Decodes `stream` (the caller keeps it) into a new sound on `channel`.
  SoundStream* create_sound(Stream* stream, int32_t channel);
  // Deletes `sound` when it is one of ours; anything else is left alone.
  void remove_sound(SoundStream* sound);

  void set_volume(int32_t channel, int percent);
  // Percent, truncated: a stored 0.59 reads back as 58.
  int get_volume(int32_t channel) const;
  void set_mute(bool mute);
  bool muted() const;
  void play_system_sound(int index);

  bool has_device() const { return static_cast<bool>(device_); }

 private:
  void stop_all();
  // Gain a sound of `channel` gets now; the lock is held.
  float gain_for(int32_t channel) const;

  mutable std::mutex lock_;
  std::vector<SoundStream*> streams_;  // owned, in creation order; guarded by lock_
  ALDevice device_;
  ALContext context_;                  // after the device: released first
  std::array<float, kChannelCount> volumes_{1.0f, 1.0f, 1.0f};  // guarded by lock_
  bool mute_ = false;                                           // guarded by lock_
  std::array<SoundStream*, system_sounds.size()> system_sound_streams_{};  // in streams_
};

// The one sound system, set by its constructor and cleared by its destructor.
extern Sound* g_sound;
