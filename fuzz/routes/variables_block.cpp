// The variables block over arbitrary bytes: merged into an empty table it is
// taken as stored (up to the table's size), and merged over a table with
// set flags and unlocked replays it keeps them; every lookup stays in bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "routes/variables.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream* stream = new Stream();
  stream->write(data, static_cast<int64_t>(size));

  // Taken unchanged: writing the table back gives the whole entries read.
  Variables* fresh = new Variables();
  stream->seek(0, kSeekSet);
  fresh->merge_block(stream);
  const size_t kept = std::min<size_t>(size / sizeof(VarEntry), Variables::kCapacity);
  if (fresh->count() != kept) __builtin_trap();
  Stream* written = new Stream();
  fresh->write_block(written);
  if (static_cast<size_t>(written->size()) != kept * sizeof(VarEntry)) __builtin_trap();
  if (kept > 0 && std::memcmp(written->data(), data, kept * sizeof(VarEntry)) != 0)
    __builtin_trap();
  tracked_delete(&written);

  for (uint32_t i = 0; i < fresh->count(); ++i) {
    const VarEntry& entry = fresh->entry(i);
    if (entry.is(VarKind::Flag)) fresh->get_flag(entry.flag_number());
    if (entry.is(VarKind::Named))
      fresh->set_var(entry.name_view(), static_cast<int16_t>(entry.value + 1));
  }
  fresh->get_feeling();
  fresh->clear_flags();

  // What a merge must keep.
  Variables* played = new Variables();
  played->set_flag(12, 1);
  played->set_var("REP03", 1);
  stream->seek(0, kSeekSet);
  played->merge_block(stream);
  // Both are set again over whatever the block holds for them, unless the
  // table is full.
  const bool kept_state = played->get_flag(12) == 1 && played->get_var("REP03") == 1;
  if (played->count() < Variables::kCapacity && !kept_state) __builtin_trap();

  delete played;
  delete fresh;
  tracked_delete(&stream);
  return 0;
}
