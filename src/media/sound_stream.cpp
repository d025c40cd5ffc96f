/*
 * Decodes a whole Ogg Vorbis file when it is opened and plays it through one OpenAL source.
 * open_ogg creates the source (Device output only), checks the stream's layout, and then calls
 * read_ogg_block for up to kMaxBlocks blocks. Each block is decoded into its own heap block and,
 * with a device, uploaded into its own buffer and queued on the source in order. The decoder
 * exists only during open_ogg; the PCM blocks stay until destruction. Playback calls act on the
 * source when there is one and also keep playing_, so Silent sounds report consistent state.
 * mouth_level maps the source's byte offset back into the kept blocks.
 */
#include "media/sound_stream.h"

#include <AL/al.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/memory_manager.h"
#include "media/stream_seek.h"
#include "storage/stream.h"

namespace {

// libvorbisfile's I/O over an engine stream.
size_t ogg_read(void* buffer, size_t size, size_t count, void* source) {
  // Asking for zero elements reads nothing.
  if (size == 0 || count == 0) return 0;
  const size_t bytes = size * count;
  // If size * count wrapped around, dividing back gives a different count; the request then reads
  // nothing.
  if (bytes / size != count) return 0;
  const int64_t got = static_cast<Stream*>(source)->read(buffer, static_cast<int64_t>(bytes));
  // Only whole elements are counted: with size 2, a read of 5 bytes reports 2.
  return got <= 0 ? 0 : static_cast<size_t>(got) / size;
}

int ogg_seek(void* source, ogg_int64_t offset, int whence) {
  // seek_within refuses positions outside the stream; the result is mapped to the callback's 0 or
  // -1.
  return seek_within(static_cast<Stream*>(source), offset, whence) < 0 ? -1 : 0;
}

// Nothing is closed, because the stream stays with the caller of open_ogg.
int ogg_close(void*) { return 0; }

long ogg_tell(void* source) { return static_cast<long>(static_cast<Stream*>(source)->tell()); }

// Field order follows ov_callbacks: read, seek, close, tell.
constexpr ov_callbacks kStreamCallbacks = {ogg_read, ogg_seek, ogg_close, ogg_tell};

}  // namespace

// The decoder state of one open_ogg call. OggVorbis_File points into itself,
// so it lives on the heap and the holder moves the pointer.
class SoundStream::VorbisFile {
 public:
  VorbisFile() = default;
  VorbisFile(VorbisFile&&) noexcept = default;
  VorbisFile& operator=(VorbisFile&&) noexcept = default;
  ~VorbisFile() {
    // file_ is set only after a successful open, so ov_clear never runs on a file that failed to
    // open.
    if (file_) ov_clear(file_.get());
  }

  bool open(Stream* stream) {
    auto file = std::make_unique<OggVorbis_File>();
    if (ov_open_callbacks(stream, file.get(), nullptr, 0, kStreamCallbacks) < 0) return false;
    file_ = std::move(file);  // ov_open_callbacks cleans up after itself on failure
    return true;
  }
  OggVorbis_File* get() { return file_.get(); }

 private:
  std::unique_ptr<OggVorbis_File> file_;
};

// output_ is const: a sound never changes between Device and Silent.
SoundStream::SoundStream(SoundOutput output) : UniObj(0, ObjectKind::Sound), output_(output) {}

SoundStream::~SoundStream() {
  if (source_) {
    alSourceStop(source_.get());
    alSourcei(source_.get(), AL_BUFFER, 0);  // a queued buffer cannot be deleted
  }
  playing_ = false;
  for (PcmBlock& block : blocks_) tracked_free(&block.data);
  // The holders delete the buffers, then the source.
}

bool SoundStream::al_ok() const {
  // alGetError returns the pending error and clears it, so each check sees only errors raised
  // since the previous check.
  const ALenum error = alGetError();
  if (error == AL_NO_ERROR) return true;
  const ALchar* text = alGetString(error);
  Log::write_raw(std::string("OpenAL error: ") + (text != nullptr ? text : "?") + "\n");
  return false;
}

bool SoundStream::open_ogg(Stream* stream, int32_t channel) {
  channel_ = channel;
  // Channel 2 is the voice channel; only voices compute a mouth level.
  voice_ = channel == 2;
  const bool device = output_ == SoundOutput::Device;
  if (device) {
    alGetError();  // start from a clean error state
    source_.generate();
    // Both the error state and a nonzero name are required before the source is configured.
    if (!al_ok() || !source_) {
      Log::error(this, L"SoundStream: Unable to create source");
      return false;
    }
    alSourcef(source_.get(), AL_PITCH, 1.0f);
    alSourcef(source_.get(), AL_GAIN, 1.0f);
    alSource3f(source_.get(), AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(source_.get(), AL_VELOCITY, 0.0f, 0.0f, 0.0f);
  }
  // This is only recorded here; the source receives the value after decoding.
  looping_ = channel == 0 || channel == 1;

  VorbisFile file;
  // The decoder is a local, so it is cleared on every return path of this method.
  if (stream == nullptr || !file.open(stream)) {
    Log::error(this, L"SoundStream: This is not ogg bitstream");
    return false;
  }
  // -1 asks for the current link's info.
  const vorbis_info* info = ov_info(file.get(), -1);
  if (info == nullptr || info->channels < 1 || info->rate < 1) {
    Log::error(this, L"SoundStream: This is not ogg bitstream");
    return false;
  }
  if (info->channels > 2) {
    // Interleaved data of more channels would play as garbage in a stereo format.
    Log::error(this, L"SoundStream: %d channels are not supported", info->channels);
    return false;
  }
  channels_ = info->channels;
  // The rate is clamped to int because rate_ and alBufferData take an int.
  rate_ = static_cast<int>(std::min<long>(info->rate, INT32_MAX));
  format_ = channels_ == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  block_count_ = 0;

  for (int i = 0; i < kMaxBlocks; ++i) {
    // With a device, a buffer is generated for each block just before it is decoded. On failure,
    // the blocks decoded so far stay and are freed by the destructor.
    if (device && (!buffers_[static_cast<size_t>(i)].generate() || !al_ok())) {
      Log::error(this, L"SoundStream: unable to create buffer");
      return false;
    }
    const BlockResult result = read_ogg_block(file, i);
    // A Partial block, even an empty one, is counted, so block_count_ covers every allocated
    // block.
    block_count_ += 1;
    if (result == BlockResult::Failed) {
      Log::error(this, L"SoundStream: unable to read buffer");
      return false;
    }
    // A short block means end of file or a decode error; the audio decoded so far is kept.
    if (result == BlockResult::Partial) break;
    char probe[4];
    // After the 100th full block, a 4-byte probe shows whether audio was left out (100 × 4194304 =
    // 419430400 bytes kept). The cut is only logged.
    if (i == kMaxBlocks - 1 && ov_read(file.get(), probe, sizeof probe, 0, 2, 1, nullptr) > 0) {
      Log::error(this, L"SoundStream: the sound is cut after %u bytes",
                 static_cast<unsigned>(kMaxBlocks) * kBlockBytes);
    }
  }

  // Looping is set after the buffers are queued.
  if (device) alSourcei(source_.get(), AL_LOOPING, looping_ ? AL_TRUE : AL_FALSE);
  return true;  // the holder releases the decoder
}

SoundStream::BlockResult SoundStream::read_ogg_block(VorbisFile& file, int index) {
  PcmBlock& block = blocks_[static_cast<size_t>(index)];
  // Every block starts at the full 4194304 bytes and is shrunk afterwards if it comes out short.
  block.data = static_cast<uint8_t*>(MemoryManager::alloc(kBlockBytes, "SoundStream::ReadOggBlock"));
  block.size = 0;

  bool decode_error = false;
  // -1 matches no section, so the layout of the first link read is always checked.
  int link = -1;
  while (block.size < kBlockBytes) {
    int section = 0;
    // ov_read is asked for little-endian (0), 16-bit (2), signed (1) samples, and never for more
    // than the block still holds.
    const long got = ov_read(file.get(), reinterpret_cast<char*>(block.data + block.size),
                             static_cast<int>(kBlockBytes - block.size), 0, 2, 1, &section);
    // 0 is the end of the stream.
    if (got == 0) break;
    if (got < 0) {
      switch (got) {
        case OV_HOLE: Log::error(this, L"SoundStream: OGG interruption in the data"); break;
        case OV_EBADLINK: Log::error(this, L"SoundStream: OGG invalid stream section"); break;
        case OV_EINVAL:
          Log::error(this, L"SoundStream: OGG initial file headers couldn't be read or are corrupt");
          break;
        default: Log::error(this, L"SoundStream: OGG decoding error %ld", got); break;
      }
      decode_error = true;
      break;
    }
    if (section != link) {
      // A chained file may change its layout between links; what follows a
      // change cannot be played in this sound's format.
      const vorbis_info* info = ov_info(file.get(), section);
      if (info == nullptr || info->channels != channels_ || info->rate != rate_) {
        Log::error(this, L"SoundStream: OGG invalid stream section");
        decode_error = true;
        break;
      }
      link = section;
    }
    block.size += static_cast<uint32_t>(got);
  }

  // For example, 1000000 decoded bytes shrink the block to that size. Zero bytes become 1, so
  // realloc is never given size 0.
  if (block.size < kBlockBytes) {
    // Give back what a short last block does not use.
    void* shrunk = std::realloc(block.data, std::max<size_t>(block.size, 1));
    if (shrunk != nullptr) {
      // The memory registry drops the old address and records the new one at its real size. If
      // realloc fails, the original registration stays valid.
      MemoryManager::forget(block.data);
      block.data = static_cast<uint8_t*>(shrunk);
      MemoryManager::register_block(block.data, block.size, "SoundStream::ReadOggBlock");
    }
  }

  // Since the loop stops once the block is full, Full means filled with no error. Anything else is
  // Partial, which ends open_ogg's loop.
  const BlockResult filled =
      block.size == kBlockBytes && !decode_error ? BlockResult::Full : BlockResult::Partial;
  // Silent sounds and empty blocks upload nothing; an empty block's buffer stays generated but
  // unqueued.
  if (output_ == SoundOutput::Silent || block.size == 0) return filled;

  const ALuint buffer = buffers_[static_cast<size_t>(index)].get();
  alBufferData(buffer, format_, block.data, static_cast<ALsizei>(block.size), rate_);
  if (!al_ok()) {
    Log::error(this, L"SoundStream: unable to send buffer");
    return BlockResult::Failed;
  }
  // Buffers are queued in block order, so the source plays the blocks in sequence.
  alSourceQueueBuffers(source_.get(), 1, &buffer);
  return filled;
}

void SoundStream::play() {
  if (source_) alSourcePlay(source_.get());
  // playing_ is set even without a source, so a Silent sound reports itself as playing.
  playing_ = true;
}

void SoundStream::stop_sound() {
  if (source_) alSourceStop(source_.get());
  playing_ = false;
}

void SoundStream::toggle_pause() {
  if (!playing_) {
    if (source_) alSourcePlay(source_.get());
    playing_ = true;
  } else {
    if (source_) alSourcePause(source_.get());
    playing_ = false;
  }
}

bool SoundStream::is_playing() const {
  if (!playing_) return false;
  if (!source_) return true;  // silent operation: it plays as far as anyone can tell
  ALint state = 0;
  alGetSourcei(source_.get(), AL_SOURCE_STATE, &state);
  // A paused, stopped or finished source is not AL_PLAYING and returns false, even while playing_
  // is still set.
  return state == AL_PLAYING;
}

void SoundStream::set_looping(bool looping) {
  looping_ = looping;
  if (source_) alSourcei(source_.get(), AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
}

void SoundStream::set_gain(float gain) {
  if (source_) alSourcef(source_.get(), AL_GAIN, gain);
}

void SoundStream::play_from(int milliseconds) {
  if (source_) {
    alSourceStop(source_.get());
    // Milliseconds become seconds (1500 gives 1.5). The offset is set while the source is stopped
    // and then played from there.
    alSourcef(source_.get(), AL_SEC_OFFSET, static_cast<float>(milliseconds) / 1000.0f);
    alSourcePlay(source_.get());
  }
  playing_ = true;
}

void SoundStream::set_pitch(int pitch) {
  pitch_ = pitch;
  // The pitch is passed as a float multiplier; the default of 1 is normal speed.
  if (source_) alSourcef(source_.get(), AL_PITCH, static_cast<float>(pitch));
}

int SoundStream::mouth_level() const {
  if (!voice_) return 1;
  ALint offset = 0;
  // Without a source the offset stays 0, so the level is read at the start of the first block.
  if (source_) alGetSourcei(source_.get(), AL_BYTE_OFFSET, &offset);
  if (offset < 0) return 0;
  const uint32_t position = static_cast<uint32_t>(offset);
  // Every block before the last is exactly kBlockBytes, so the offset splits by division: 5000000
  // gives block 1, byte 805696.
  const uint32_t index = position / kBlockBytes;
  // An offset past the decoded blocks reads as quiet.
  if (index >= static_cast<uint32_t>(block_count_)) return 0;
  return level_at(blocks_[index], position % kBlockBytes);
}

int SoundStream::level_at(const PcmBlock& block, uint32_t offset) {
  if (block.data == nullptr) return 0;
  // Byte window [offset - 20, offset + 20) inside the data, in whole 16-bit
  // values. It is placed by bytes for every layout: dividing the offsets by
  // the frame size would read a stereo voice at half its play position.
  const uint32_t from = (offset > 20 ? offset - 20 : 0) / 2;
  // The window is clipped at the block's decoded size. Offset 10 gives values 0 to 14; offset 100
  // gives values 40 to 59, which is 20 values.
  const uint32_t to = std::min<uint64_t>(uint64_t{offset} + 20, block.size) / 2;
  if (to <= from) return 0;
  uint64_t sum = 0;
  for (uint32_t i = from; i < to; ++i) {
    uint16_t value;
    // memcpy avoids an unaligned 16-bit read; the value is read in host byte order.
    std::memcpy(&value, block.data + uint64_t{i} * 2, sizeof value);
    sum += value;
  }
  const uint64_t count = to - from;
  // The sum is compared with threshold × count instead of dividing: an average below 5000 returns
  // 0, and below 40000 returns 1.
  if (sum < 5000 * count) return 0;
  if (sum < 40000 * count) return 1;
  return 2;
}
