// ".loc" text over arbitrary bytes: every line is stored or skipped, and
// lookups and registrations on the result stay consistent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/localization.h"
#include "core/memory_manager.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Localization* table = new Localization();
  Stream* stream = new Stream();
  stream->write(data, static_cast<int64_t>(size));
  stream->seek(0, kSeekSet);
  table->read(stream);
  tracked_delete(&stream);

  if (!table->get(Localization::kNoText).empty()) __builtin_trap();
  const std::wstring text = table->get(size > 0 ? data[0] : 0) + L"!";
  const uint32_t id = table->register_text(text);
  if (table->get(id) != text || table->register_text(text) != id) __builtin_trap();
  tracked_delete(&table);
  return 0;
}
