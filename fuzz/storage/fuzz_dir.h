// A private scratch directory for one fuzzer process, so harnesses can hand
// files to loaders that open by name. The working directory is left alone:
// libFuzzer reads its seed files by relative path while the harness runs.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzzstorage {

// The directory with a trailing "/", created on first use and removed with
// its contents when the process exits normally.
inline const std::string& scratch_directory() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* path = [] {
    char pattern[] = "/tmp/quorvel-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) __builtin_trap();
    auto* made = new std::string(std::string(pattern) + "/");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*path, ignored);
    });
    return made;
  }();
  return *path;
}

inline void write_whole(const std::string& path, const uint8_t* bytes, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) __builtin_trap();
  if (size > 0 && std::fwrite(bytes, 1, size, file) != size) __builtin_trap();
  std::fclose(file);
}

}  // namespace fuzzstorage
