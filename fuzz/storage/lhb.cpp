// The LHB index loader and entry reads over arbitrary bytes. The input is a
// little-endian 32-bit index length, the index file, then the bytes of part 1
// (inputs shorter than four bytes are an index on their own).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory_manager.h"
#include "fuzz_dir.h"
#include "storage/lhb.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& directory = fuzzstorage::scratch_directory();
  size_t index_size = size;
  const uint8_t* index = data;
  if (size >= 4) {
    uint32_t declared = 0;
    std::memcpy(&declared, data, 4);
    index = data + 4;
    index_size = std::min<size_t>(declared, size - 4);
  }
  fuzzstorage::write_whole(directory + "F.lhb", index, index_size);
  fuzzstorage::write_whole(directory + "F.001", index + index_size, size - (index - data) - index_size);

  LHB* archive = new LHB("F", directory);
  if (archive->load()) {
    for (const LHB::NameRecord& record : archive->names()) {
      const int32_t id = archive->find(LHB::record_name(record));
      if (id != -1) archive->name_of(id);
    }
    uint8_t buffer[4096];
    size_t opened = 0;
    for (const LHB::Entry& e : archive->entries()) {
      if (++opened > 64) break;
      const int32_t id = static_cast<int32_t>(e.id);
      archive->has_data(id);
      Stream* s = archive->open(id);
      if (s == nullptr) continue;
      const int64_t total = s->size();
      int64_t got = 0;
      for (int64_t n; (n = s->read(buffer, sizeof buffer)) > 0;) got += n;
      if (got > total) __builtin_trap();
      s->seek(-7, kSeekEnd);
      s->read(buffer, 100);
      s->seek(total + 5, kSeekSet);
      if (s->read(buffer, 1) != 0) __builtin_trap();
      tracked_delete(&s);
    }
    archive->verify();
  }
  tracked_delete(&archive);
  return 0;
}
