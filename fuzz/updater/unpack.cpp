// The updater's whole unpack over arbitrary archive bytes, run in a scratch
// game directory: nothing may crash, and nothing may appear beside the game
// directory.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "unpacker.h"

namespace {

namespace fs = std::filesystem;

fs::path& scratch() {
  static fs::path path;
  return path;
}

// libFuzzer reads its corpus by relative paths: every run returns here.
fs::path& home() {
  static fs::path path;
  return path;
}

void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(scratch(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/quorvel-fuzz-unpack-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  scratch() = pattern;
  home() = fs::current_path();
  std::atexit(remove_scratch);
  // The fixed console lines are not looked at here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  // A small archive may claim and inflate to gigabytes: keep every file the
  // unpacker writes small, and let the write fail instead of the process.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{64 << 20, 64 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path archive = scratch() / "archive.zip";
  const fs::path game = scratch() / "game";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::create_directory(game);
  fs::current_path(game);
  Unpacker(archive.string()).run();
  fs::current_path(home());
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch())) {
    if (entry.path() != archive && entry.path() != game) __builtin_trap();
  }
  fs::remove_all(game);
  return 0;
}
