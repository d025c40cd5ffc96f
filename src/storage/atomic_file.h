// Replaces a file as a whole: the bytes go to a temporary file beside the
// target, which is flushed to disk and renamed over it by commit(). A crash or
// a failed write at any point leaves either the old file or the new one, never
// a truncated mix. Used for every file the engine writes back (settings,
// global flags, history, saves).
#pragma once

#include <string>

class Stream;

class AtomicFile {
 public:
  // Opens "<path>.tmp" for writing (mode 0644); stream() has handle -1 when
  // that failed.
  explicit AtomicFile(const std::string& path);
  // Without a successful commit the temporary file is removed and the target
  // is left untouched.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Stream* stream() const { return stream_; }
  bool is_open() const;

  // Flushes and renames the temporary file over the target. False (and the
  // target unchanged) when any write fell short or the rename failed.
  bool commit();

  // Call after a write that reported fewer bytes than asked: commit then fails.
  void mark_failed() { failed_ = true; }
  // Writes and remembers a short write.
  void write(const void* bytes, int64_t length);

 private:
  std::string path_;
  std::string temp_path_;
  Stream* stream_ = nullptr;
  bool failed_ = false;
  bool committed_ = false;
};
