// Memory streams and the text readers over arbitrary bytes: the first byte
// picks a read pattern, the rest is the stream's content.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  Stream* s = new Stream();
  s->write(data + 1, static_cast<int64_t>(size - 1));
  s->seek(0, kSeekSet);
  int guard = 0;
  while (!s->eof() && guard++ < 100000) {
    switch (mode % 3) {
      case 0: s->read_line(); break;
      case 1: s->read_string(mode); break;
      default: {
        char buffer[7];
        if (s->read(buffer, sizeof buffer) == 0) guard = 100000;
        break;
      }
    }
  }
  Stream* copy = new Stream();
  s->seek(0, kSeekSet);
  s->copy_to(copy);
  if (copy->size() != s->size()) __builtin_trap();
  if (copy->size() > 0 && std::memcmp(copy->data(), data + 1, size - 1) != 0) __builtin_trap();
  tracked_delete(&copy);
  tracked_delete(&s);
  return 0;
}
