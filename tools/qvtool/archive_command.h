// What the archive commands of qvtool share: naming an archive on the command
// line and loading it with an error that names the index file.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "core/memory_manager.h"
#include "core/unicode.h"
#include "storage/lhb.h"

namespace qvtool {

// ARCHIVE is the base path ("out/DATA"); "out/DATA.lhb" is taken as the same.
inline std::string archive_base(const std::string& argument) {
  const std::string suffix = ".lhb";
  if (argument.size() > suffix.size() &&
      argument.compare(argument.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return argument.substr(0, argument.size() - suffix.size());
  }
  return argument;
}

inline std::string index_path(const std::string& base) { return base + ".lhb"; }

inline bool index_exists(const std::string& base) {
  struct stat info {};
  return stat(index_path(base).c_str(), &info) == 0;
}

// Loads the archive; on failure prints "qvtool COMMAND: ARCHIVE.lhb: why".
inline bool load_archive(const char* command, const std::string& base, LHB& archive) {
  if (archive.load()) return true;
  if (!index_exists(base)) {
    std::fprintf(stderr, "qvtool %s: %s: no such archive index\n", command, index_path(base).c_str());
  } else {
    std::fprintf(stderr, "qvtool %s: %s: %s\n", command, index_path(base).c_str(),
                 wide_to_utf8(archive.last_error()).c_str());
  }
  return false;
}

// Loads the archive at `base` and answers what `body(archive)` answers, or 1
// after printing why it did not load.
template <class Body>
int with_loaded_archive(const char* command, const std::string& base, Body&& body) {
  LHB* archive = new LHB(base);
  const int status = load_archive(command, base, *archive) ? body(*archive) : 1;
  tracked_delete(&archive);
  return status;
}

// Prints "\rDONE/TOTAL" on standard output for long operations.
inline void progress(size_t done, size_t total) {
  std::printf("\r%zu/%zu", done, total);
  std::fflush(stdout);
}

}  // namespace qvtool
