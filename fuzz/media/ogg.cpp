// The Ogg Vorbis opener over arbitrary bytes: a sound decodes what it can or
// refuses, and the lip-movement level reads only inside its blocks.
#include <cstddef>
#include <cstdint>

#include "core/memory_manager.h"
#include "media/sound_stream.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream* stream = new Stream();
  stream->write(data, static_cast<int64_t>(size));
  stream->seek(0, kSeekSet);
  auto* sound = new SoundStream(SoundOutput::Silent);
  if (sound->open_ogg(stream, 2)) {
    for (int i = 0; i < sound->block_count(); ++i) {
      const SoundStream::PcmBlock& block = sound->block(i);
      for (uint32_t offset = 0; offset < block.size + 64; offset += 997) {
        if (SoundStream::level_at(block, offset) > 2) __builtin_trap();
      }
    }
    (void)sound->mouth_level();
  }
  if (stream->size() != static_cast<int64_t>(size)) __builtin_trap();  // read, never grown
  tracked_delete(&sound);
  tracked_delete(&stream);
  return 0;
}
