/*
 * Implements Stream, whose every operation forwards to the back-end in methods_: a POSIX
 * descriptor, a heap buffer, or one supplied for archive entries. The file back-end keeps size and
 * position in the descriptor; the memory back-end keeps them in size_ and position_ with the bytes
 * in data_. read_line, read_string and copy_to use only seek, tell, size and read, so they work
 * over any back-end.
 */
#include "storage/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"

// Stateless and shared; the constructors point methods_ at one of these two objects.
BaseFileMethods base_file_methods;
BaseMemoryMethods base_memory_methods;

// ---- file back-end ---------------------------------------------------------

int64_t BaseFileMethods::seek(Stream* stream, int64_t offset, int whence) {
  return ::lseek(stream->handle_, offset, whence);
}

int64_t BaseFileMethods::size(Stream* stream) {
  // Saves the position, measures by seeking to the end, then restores it; the answer is -1 when
  // lseek fails.
  const int64_t position = seek(stream, 0, kSeekCur);
  const int64_t end = seek(stream, 0, kSeekEnd);
  seek(stream, position, kSeekSet);
  return end;
}

int64_t BaseFileMethods::resize(Stream* stream, int64_t length) {
  // Moves the position only; the file's length is what its writes made it.
  const int64_t position = seek(stream, 0, kSeekCur);
  int64_t result = seek(stream, length, kSeekSet);
  if (length > position) result = seek(stream, position, kSeekSet);
  return result;
}

int64_t BaseFileMethods::read(Stream* stream, void* buffer, int64_t length) {
  int64_t total = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (total < length) {
    const ssize_t n = ::read(stream->handle_, out + total, static_cast<size_t>(length - total));
    // A read cut short by a signal is retried; end of file or any other error ends the loop and
    // returns the bytes gathered so far, so a short count is the only sign of either.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

int64_t BaseFileMethods::write(Stream* stream, const void* buffer, int64_t length) {
  int64_t total = 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (total < length) {
    const ssize_t n = ::write(stream->handle_, in + total, static_cast<size_t>(length - total));
    // Same retry rule as read; a short count means the descriptor took no more bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

void BaseFileMethods::close(Stream* stream) {
  // Setting -1 makes a repeated close do nothing.
  if (stream->handle_ != -1) ::close(stream->handle_);
  stream->handle_ = -1;
}

bool StreamMethods::wrapped_target(int64_t position, int64_t size, int64_t offset, int whence,
                                   int64_t* target) {
  uint32_t base;
  switch (whence) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = static_cast<uint32_t>(position); break;
    case kSeekEnd: base = static_cast<uint32_t>(size); break;
    default: return false;
  }
  *target = static_cast<uint32_t>(base + static_cast<uint32_t>(offset));
  return true;
}

// ---- memory back-end -------------------------------------------------------

int64_t BaseMemoryMethods::seek(Stream* stream, int64_t offset, int whence) {
  int64_t target = 0;
  if (!wrapped_target(stream->position_, stream->size_, offset, whence, &target)) return stream->position_;
  // Seeking past the end grows the stream: size 10 and seek(20, set) make it 20 bytes, the new 10
  // zeroed.
  if (target > stream->size_) resize(stream, target);
  // A growth that failed leaves the stream as it was; never point past it.
  stream->position_ = std::min(target, stream->size_);
  return stream->position_;
}

int64_t BaseMemoryMethods::size(Stream* stream) { return stream->size_; }

int64_t BaseMemoryMethods::resize(Stream* stream, int64_t length) {
  if (length < 0) return stream->position_;
  if (length > stream->size_) {
    // Only growth reallocates; a shorter nonzero length keeps the buffer and lowers size_. Because
    // the clearing below starts at the old size_, bytes past a shrunk size are zeroed again on
    // regrowth.
    auto* grown = static_cast<uint8_t*>(std::realloc(stream->data_, static_cast<size_t>(length)));
    if (grown == nullptr) return stream->position_;
    // Cleared so that what a stream holds never depends on old heap contents.
    std::memset(grown + stream->size_, 0, static_cast<size_t>(length - stream->size_));
    stream->data_ = grown;
  } else if (length == 0 && stream->data_ != nullptr) {
    std::free(stream->data_);
    stream->data_ = nullptr;
  }
  stream->size_ = length;
  // Reads after a shrink start no later than the new end.
  stream->position_ = std::min(stream->position_, length);
  return stream->position_;
}

int64_t BaseMemoryMethods::read(Stream* stream, void* buffer, int64_t length) {
  if (length <= 0) return 0;
  // A position at or past the end reads nothing.
  const int64_t n = std::min(length, stream->size_ - stream->position_);
  if (n <= 0) return 0;
  std::memcpy(buffer, stream->data_ + stream->position_, static_cast<size_t>(n));
  stream->position_ += n;
  return n;
}

int64_t BaseMemoryMethods::write(Stream* stream, const void* buffer, int64_t length) {
  if (length <= 0) return 0;
  if (stream->position_ + length > stream->size_) {
    resize(stream, stream->position_ + length);
    // resize reports failure only by leaving size_ unchanged, so growth is checked here; a write
    // is all or nothing.
    if (stream->position_ + length > stream->size_) return 0;  // could not grow
  }
  std::memcpy(stream->data_ + stream->position_, buffer, static_cast<size_t>(length));
  stream->position_ += length;
  return length;
}

void BaseMemoryMethods::close(Stream* stream) {
  std::free(stream->data_);
  stream->data_ = nullptr;
}

// ---- Stream ----------------------------------------------------------------

Stream::Stream(const std::string& path, int flags)
    : UniObj(0, ObjectKind::Stream), methods_(&base_file_methods) {
  // Close-on-exec: the unpacker and the dialog tools must not inherit files.
  handle_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
}

// handle_ keeps its default 0, so a memory stream never shows the -1 of a failed open.
Stream::Stream() : UniObj(0, ObjectKind::Stream), methods_(&base_memory_methods) {}

Stream::Stream(int64_t length) : Stream() { resize(length); }

Stream::Stream(StreamMethods* methods, int32_t handle)
    : UniObj(0, ObjectKind::Stream), methods_(methods), handle_(handle) {}

Stream::~Stream() {
  methods_->seek(this, 0, kSeekSet);
  methods_->close(this);
}

int64_t Stream::read(void* buffer, int64_t length) { return methods_->read(this, buffer, length); }

int64_t Stream::write(const void* buffer, int64_t length) {
  return methods_->write(this, buffer, length);
}

void Stream::write_string(const std::string& text) {
  write(text.data(), static_cast<int64_t>(text.size()));
}

void Stream::write_wstring(const std::wstring& text) {
  static_assert(sizeof(wchar_t) == 4, "wide strings are UTF-32");
  write(text.data(), static_cast<int64_t>(text.size() * sizeof(wchar_t)));
}

int64_t Stream::seek(int64_t offset, int whence) { return methods_->seek(this, offset, whence); }

int64_t Stream::tell() { return seek(0, kSeekCur); }

int64_t Stream::size() { return methods_->size(this); }

void Stream::resize(int64_t length) { methods_->resize(this, length); }

bool Stream::eof() { return tell() >= size(); }

std::string Stream::read_line() {
  const int64_t start = tell();
  char buffer[kLineLimit];
  // Reads a whole kLineLimit chunk, then seeks back to just after the line and its run of CR and
  // LF bytes.
  const int64_t got = read(buffer, kLineLimit);
  if (got <= 0) return {};
  const size_t count = static_cast<size_t>(got);
  const size_t text_length = strnlen(buffer, count);  // the text ends early at a NUL

  size_t end = 0;
  while (end < text_length && buffer[end] != '\r' && buffer[end] != '\n') ++end;
  std::string line(buffer, end);

  // Example: chunk "ab\r\n\ncd" gives "ab" and leaves the position at start + 5. With no
  // terminator before the text ends, from a long line, the end of the stream or a NUL, the whole
  // chunk read is consumed.
  if (end < text_length) {
    size_t next = end;
    while (next < count && (buffer[next] == '\r' || buffer[next] == '\n')) ++next;
    seek(start + static_cast<int64_t>(next < count ? next : count), kSeekSet);
  } else {
    seek(start + got, kSeekSet);
  }
  return line;
}

std::string Stream::read_string(int64_t length) {
  if (length <= 0) return {};
  // Never allocate more than the stream can deliver: lengths come from files.
  const int64_t available = std::max<int64_t>(0, size() - tell());
  // Example: length 100 with size 50 and position 40 allocates and reads only 10 bytes.
  std::string bytes(static_cast<size_t>(std::min(length, available)), '\0');
  const int64_t got = read(bytes.data(), static_cast<int64_t>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  const size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  return bytes;
}

void Stream::copy_to(Stream* target) {
  // Chunked so that copying a large entry does not hold it whole in memory.
  constexpr int64_t kChunk = 1 << 20;
  // The remaining count is taken once and a short read ends the copy; 2.5 MiB left copies as 1
  // MiB, 1 MiB and 0.5 MiB.
  int64_t remaining = std::max<int64_t>(0, size() - tell());
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(remaining, kChunk)));
  while (remaining > 0) {
    const int64_t got = read(chunk.data(), std::min(remaining, kChunk));
    if (got <= 0) break;
    target->write(chunk.data(), got);
    remaining -= got;
  }
  target->seek(0, kSeekSet);
}

void Stream::write_to(Stream* target) {
  // File streams have no data_, so nothing is written for them; the source position is not
  // advanced.
  if (data_ == nullptr || position_ >= size_) return;
  target->write(data_ + position_, size_ - position_);
}
