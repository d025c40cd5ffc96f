// The extension rules file of the file system over arbitrary bytes, followed
// by path completion with whatever rules came out of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/memory_manager.h"
#include "fuzz_dir.h"
#include "storage/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& directory = fuzzstorage::scratch_directory();
  fuzzstorage::write_whole(directory + "EXTENTIONS.INI", data, size);
  FS* fs = new FS(directory);
  if (!fs->init()) __builtin_trap();  // no archive here: mounting cannot fail
  for (const char* path : {"se/x", "BG/A.JPEG", "", "NOEXT", "A/B/C.D"}) {
    const std::string normalised = fs->normalise(path);
    if (normalised.size() < std::string(path).size()) __builtin_trap();
  }
  tracked_delete(&fs);
  return 0;
}
