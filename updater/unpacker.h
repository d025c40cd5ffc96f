// Unpacks one zip archive into the working directory: the body of the
// `updater` program. Shares no code with the engine (a separate deliverable).
#pragma once

#include <unzip.h>

#include <string>

// The three fixed lines go to standard output (they are the program's
// interface); every problem goes to standard error as one line naming the
// archive or the entry.
class Unpacker {
 public:
  explicit Unpacker(std::string archive) : archive_(std::move(archive)) {}

  // Walks the entries in central-directory order. True when every entry was
  // unpacked; false when the archive could not be read or any entry was
  // skipped or failed. Entries after a failed one are still unpacked, so a
  // damaged entry costs only itself.
  bool run();

 private:
  bool unpack_entry(unzFile zip);
  bool unpack_directory(const std::string& name);
  bool unpack_file(unzFile zip, const std::string& name, const unz_file_info64& info);
  // Creates every directory on the way to `path` (not `path` itself).
  bool make_parents(const std::string& path);
  bool make_directory(const std::string& path);
  void report(const std::string& name, const std::string& what) const;

  std::string archive_;
  std::string last_parent_;  // the newest directory known to exist
};
