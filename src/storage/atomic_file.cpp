/*
 * Implements the write-to-temporary-then-rename replacement. The constructor opens the temporary
 * file, write records short writes, commit flushes and renames it, and the destructor removes any
 * temporary that was not committed.
 */
#include "storage/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/memory_manager.h"
#include "storage/stream.h"

AtomicFile::AtomicFile(const std::string& path) : path_(path), temp_path_(path + ".tmp") {
  stream_ = new Stream(temp_path_, O_WRONLY | O_CREAT | O_TRUNC);
}

AtomicFile::~AtomicFile() {
  const bool opened = is_open();
  tracked_delete(&stream_);
  // A failed commit leaves committed_ false, so its temporary file is removed here as well.
  if (opened && !committed_) ::unlink(temp_path_.c_str());
}

bool AtomicFile::is_open() const { return stream_ != nullptr && stream_->handle() != -1; }

void AtomicFile::write(const void* bytes, int64_t length) {
  if (stream_->write(bytes, length) != length) failed_ = true;
}

bool AtomicFile::commit() {
  if (!is_open() || failed_ || committed_) return false;
  if (::fsync(stream_->handle()) != 0) return false;
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) return false;
  committed_ = true;
  return true;
}
