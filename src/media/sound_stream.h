// One sound: an OpenAL source playing an Ogg Vorbis file that was decoded
// completely into memory when it was opened, in blocks of 16-bit PCM kept
// until the sound is destroyed (the lip movement reads them while it plays).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/uniobj.h"
#include "media/al_handles.h"

class Stream;

// Whether a sound talks to OpenAL: without an output device every sound still
// decodes, and its OpenAL calls are skipped.
enum class SoundOutput { Device, Silent };

// Threads: opened on the main or a preload thread; afterwards play, stop,
// pause, gain and pitch may come from any thread (OpenAL serialises them and
// the flags are atomic), while destruction belongs to its owner alone.
class SoundStream : private UniObj {
 public:
  // One block of decoded audio: interleaved signed 16-bit little-endian.
  struct PcmBlock {
    uint8_t* data = nullptr;  // from MemoryManager::alloc
    uint32_t size = 0;        // bytes decoded
  };

  static constexpr uint32_t kBlockBytes = 4194304;
  static constexpr int kMaxBlocks = 100;

  explicit SoundStream(SoundOutput output);
  // Stops the source, detaches and deletes its buffers, frees the blocks.
  ~SoundStream() override;
  bool init() override { return true; }

  // Decodes the whole of `stream` (from its current position; the caller
  // keeps it). Effects and music loop by default, voices play once. On a
  // damaged page the sound keeps what was decoded before it.
  bool open_ogg(Stream* stream, int32_t channel);

  void play();
  void stop_sound();
  // Pauses a playing sound; plays (resumes) one that is not playing.
  void toggle_pause();
  // False after stop, and once a sound that does not loop has finished.
  bool is_playing() const;
  void set_looping(bool looping);
  void set_gain(float gain);
  void play_from(int milliseconds);
  void set_pitch(int pitch);
  // How loud a voice is right now: 0 quiet, 1 medium, 2 loud; other sounds 1.
  int mouth_level() const;

  // The level of the 20 bytes on each side of byte `offset` of `block`: the
  // 16-bit values are averaged as unsigned numbers (below 5000 quiet, from
  // 40000 loud), so silence is 0 and the negative half of a wave is loud.
  static int level_at(const PcmBlock& block, uint32_t offset);

  int32_t channel() const { return channel_; }
  int channels() const { return channels_; }
  int sample_rate() const { return rate_; }
  int32_t block_count() const { return block_count_; }
  const PcmBlock& block(int index) const { return blocks_[static_cast<size_t>(index)]; }
  int32_t pitch() const { return pitch_; }
  bool looping() const { return looping_; }

 private:
  class VorbisFile;
  enum class BlockResult { Full, Partial, Failed };

  BlockResult read_ogg_block(VorbisFile& file, int index);
  bool al_ok() const;

  const SoundOutput output_;
  ALSource source_;
  int channels_ = 0;
  int rate_ = 0;
  std::atomic<bool> looping_{false};
  std::array<ALBuffer, kMaxBlocks> buffers_;
  std::array<PcmBlock, kMaxBlocks> blocks_{};
  int format_ = 0;  // AL_FORMAT_MONO16 or AL_FORMAT_STEREO16
  int32_t block_count_ = 0;
  bool voice_ = false;
  std::atomic<bool> playing_{false};
  int32_t channel_ = 0;
  std::atomic<int32_t> pitch_{1};
};
