/*
 * Owns the OpenAL device and context and every SoundStream of the game. init opens the device, and
 * each sound made later is created with Device or Silent output depending on whether that
 * succeeded. create_sound decodes outside the lock, then under lock_ adds the sound to streams_
 * with its channel's current gain. Volume and mute changes recompute the gain of the listed
 * sounds. remove_sound and stop_all take sounds out of the list under the lock and delete them
 * after it is released. The system sound slots point into streams_ and are cleared whenever their
 * sound leaves it.
 */
#include "media/sound.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>

#include "core/log.h"
#include "core/memory_manager.h"
#include "media/sound_stream.h"
#include "storage/fs.h"
#include "storage/stream.h"

Sound* g_sound = nullptr;

namespace {

// Accepts 0, 1 and 2 only, so negative or too large channels never index volumes_.
bool valid_channel(int32_t channel) { return channel >= 0 && channel < kChannelCount; }

}  // namespace

Sound::Sound() : UniObj(0, ObjectKind::Objects) { g_sound = this; }

Sound::~Sound() {
  // Sounds go before the context, because each one deletes its OpenAL source and buffers, and
  // those deletes need the context to be current.
  stop_all();
  context_.reset();
  device_.reset();
  // The global is cleared only while it still names this object.
  if (g_sound == this) g_sound = nullptr;
}

bool Sound::init() {
  ALDevice device(alcOpenDevice(nullptr));
  if (!device) {
    Log::error(this, L"Sound: Default sound device not present");
    // device_ stays empty, so every sound created afterwards is Silent and skips OpenAL.
    return true;
  }
  auto* al_device = static_cast<ALCdevice*>(device.get());
  ALContext context(alcCreateContext(al_device, nullptr));
  // A failure here returns false, and the local holders then release the context and close the
  // device.
  const ALCenum error = alcGetError(al_device);
  if (error != ALC_NO_ERROR || !context) {
    const ALCchar* text = alcGetString(al_device, error);
    Log::write_raw(std::string("ALC error: ") + (text != nullptr ? text : "?") + "\n");
    return false;
  }
  alcMakeContextCurrent(static_cast<ALCcontext*>(context.get()));
  // The listener looks along -z (first three values) with +y as up (last three).
  const ALfloat orientation[6] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
  alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
  alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
  alListenerfv(AL_ORIENTATION, orientation);
  // Members are filled only after every step has succeeded, so a failed init leaves has_device()
  // false.
  device_ = std::move(device);
  context_ = std::move(context);
  return true;
}

void Sound::load_system_sounds() {
  for (size_t i = 0; i < system_sounds.size(); ++i) {
    SoundStream* sound = open_sound(std::string(system_sounds[i]), kChannelEffects);
    if (sound != nullptr) sound->set_looping(false);
    // A sound that failed to open is stored as null, and play_system_sound skips that slot.
    system_sound_streams_[i] = sound;
  }
}

SoundStream* Sound::open_sound(const std::string& name, int32_t channel) {
  std::string path = name;
  // Only music names without a dot are tried with the suffix: "title" on kChannelMusic opens
  // "title_loop" if that exists, while "title.ogg" is opened as given.
  if (g_fs != nullptr && channel == kChannelMusic && name.find('.') == std::string::npos) {
    std::string loop = name + "_loop";
    if (g_fs->exists(loop, true)) path = loop;
  }
  Stream* stream = g_fs != nullptr ? g_fs->open(path) : nullptr;
  if (stream == nullptr || stream->handle() == -1) {
    Log::error(this, L"Sound: %s don't open file", name.c_str());
    tracked_delete(&stream);
    return nullptr;
  }
  SoundStream* sound = create_sound(stream, channel);
  // create_sound does not keep the stream, so it is deleted here whether or not decoding
  // succeeded.
  tracked_delete(&stream);
  return sound;
}

SoundStream* Sound::create_sound(Stream* stream, int32_t channel) {
  if (!valid_channel(channel)) {
    Log::error(this, L"Sound: don't open stream (no channel %d)", channel);
    return nullptr;
  }
  // The output is fixed when the sound is created: Silent when init found no device.
  auto* sound = new SoundStream(device_ ? SoundOutput::Device : SoundOutput::Silent);
  if (stream == nullptr || stream->handle() == -1 || !sound->open_ogg(stream, channel)) {
    Log::error(this, L"Sound: don't open stream");
    tracked_delete(&sound);
    return nullptr;
  }
  // The whole file has already been decoded without the lock. Only the list insert and the gain
  // run under it.
  std::lock_guard guard(lock_);
  streams_.push_back(sound);
  // The new sound starts at its channel's stored volume, or at 0 when muted.
  sound->set_gain(gain_for(channel));
  return sound;
}

void Sound::remove_sound(SoundStream* sound) {
  {
    std::lock_guard guard(lock_);
    const auto found = std::find(streams_.begin(), streams_.end(), sound);
    // A pointer not in the list is ignored, so removing the same sound twice deletes it only once.
    if (found == streams_.end()) return;
    streams_.erase(found);
    for (SoundStream*& slot : system_sound_streams_) {
      if (slot == sound) slot = nullptr;
    }
  }
  // The delete runs after the lock is released, so the sound's destructor and its OpenAL calls
  // happen outside it.
  tracked_delete(&sound);
}

float Sound::gain_for(int32_t channel) const {
  // Channel is not checked here; every caller has validated it. Mute yields 0 without touching the
  // stored volume.
  return mute_ ? 0.0f : volumes_[static_cast<size_t>(channel)];
}

void Sound::set_volume(int32_t channel, int percent) {
  if (!valid_channel(channel)) return;
  std::lock_guard guard(lock_);
  // OpenAL refuses negative gains; settings files may hold anything.
  volumes_[static_cast<size_t>(channel)] = static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f;
  // While muted, only the stored value changes; set_mute(false) applies it later.
  if (mute_) return;
  for (SoundStream* sound : streams_) {
    if (sound->channel() == channel) sound->set_gain(volumes_[static_cast<size_t>(channel)]);
  }
}

int Sound::get_volume(int32_t channel) const {
  if (!valid_channel(channel)) return 0;
  std::lock_guard guard(lock_);
  const float scaled = 100.0f * volumes_[static_cast<size_t>(channel)];
  return static_cast<int>(scaled);
}

void Sound::set_mute(bool mute) {
  std::lock_guard guard(lock_);
  mute_ = mute;
  // Each sound's gain is recomputed from its own channel, so unmuting restores the three volumes
  // separately.
  for (SoundStream* sound : streams_) sound->set_gain(gain_for(sound->channel()));
}

bool Sound::muted() const {
  std::lock_guard guard(lock_);
  return mute_;
}

void Sound::play_system_sound(int index) {
  // The index is range-checked before the lock; a null slot, left by a failed or removed sound,
  // plays nothing.
  if (index < 0 || index >= static_cast<int>(system_sound_streams_.size())) return;
  std::lock_guard guard(lock_);
  // Play runs under the lock, so remove_sound cannot delete this sound while it is being started.
  if (SoundStream* sound = system_sound_streams_[static_cast<size_t>(index)]) sound->play();
}

void Sound::stop_all() {
  std::vector<SoundStream*> streams;
  {
    std::lock_guard guard(lock_);
    // The swap empties the shared list under the lock. Stopping and deleting then happen outside
    // it, on the taken copy.
    streams.swap(streams_);
    system_sound_streams_.fill(nullptr);
  }
  for (SoundStream* sound : streams) {
    sound->stop_sound();
    tracked_delete(&sound);
  }
}
