// One byte-stream type over a file, a memory block or an archive entry. What a
// stream does is decided by its back-end (StreamMethods); loaders take a
// Stream* and test handle() against -1. A stream is used by one thread at a
// time; the back-ends themselves hold no state and are shared.
#pragma once

#include <cstdint>
#include <string>

#include "core/memory_manager.h"
#include "core/uniobj.h"

class LHB;
class Stream;

// Whence values of seek.
inline constexpr int kSeekSet = 0;
inline constexpr int kSeekCur = 1;
inline constexpr int kSeekEnd = 2;

class StreamMethods {
 public:
  // The target of seek(offset, whence) for back-ends that keep a position of
  // their own (memory streams, archive entries): offsets and sums wrap in
  // unsigned 32 bits, so seek(-1, end) on 10 bytes is 9. False for an unknown
  // whence, which leaves the position where it is.
  static bool wrapped_target(int64_t position, int64_t size, int64_t offset, int whence,
                             int64_t* target);

  virtual int64_t seek(Stream* stream, int64_t offset, int whence) = 0;
  virtual int64_t size(Stream* stream) = 0;
  // Sets the length; answers the position afterwards.
  virtual int64_t resize(Stream* stream, int64_t length) = 0;
  virtual int64_t read(Stream* stream, void* buffer, int64_t length) = 0;
  virtual int64_t write(Stream* stream, const void* buffer, int64_t length) = 0;
  virtual void close(Stream* stream) = 0;

 protected:
  ~StreamMethods() = default;  // the back-ends live for the whole process
};

// A POSIX descriptor; size and position live in the descriptor.
class BaseFileMethods final : public StreamMethods {
 public:
  int64_t seek(Stream* stream, int64_t offset, int whence) override;
  int64_t size(Stream* stream) override;
  int64_t resize(Stream* stream, int64_t length) override;
  int64_t read(Stream* stream, void* buffer, int64_t length) override;
  int64_t write(Stream* stream, const void* buffer, int64_t length) override;
  void close(Stream* stream) override;
};

// A heap buffer grown to exactly the size asked for. Offsets are computed in
// unsigned 32 bits, so small negative offsets wrap (size 10, seek(-1, end) is
// 9) and positions stay below 4 GiB; seeking past the end grows the stream.
class BaseMemoryMethods final : public StreamMethods {
 public:
  int64_t seek(Stream* stream, int64_t offset, int whence) override;
  int64_t size(Stream* stream) override;
  int64_t resize(Stream* stream, int64_t length) override;
  int64_t read(Stream* stream, void* buffer, int64_t length) override;
  int64_t write(Stream* stream, const void* buffer, int64_t length) override;
  void close(Stream* stream) override;
};

extern BaseFileMethods base_file_methods;
extern BaseMemoryMethods base_memory_methods;

class Stream : private UniObj {
 public:
  // A file opened with open(2) and these flags; new files get mode 0644.
  // handle() is -1 when the open failed.
  Stream(const std::string& path, int flags);
  // An empty memory stream.
  Stream();
  // A memory stream of `length` zeroed bytes.
  explicit Stream(int64_t length);
  // A stream over an archive entry, for LHB::open.
  Stream(StreamMethods* methods, int32_t handle);
  // Rewinds, then lets the back-end release what it holds.
  ~Stream() override;

  bool init() override { return true; }

  int64_t read(void* buffer, int64_t length);
  int64_t write(const void* buffer, int64_t length);
  void write_string(const std::string& text);
  // 4 bytes per character in host byte order (UTF-32LE here), no terminator.
  void write_wstring(const std::wstring& text);
  int64_t seek(int64_t offset, int whence);
  int64_t tell();
  int64_t size();
  void resize(int64_t length);
  bool eof();
  int32_t handle() const { return handle_; }

  // One line of narrow text. A terminator and every CR or LF right after it
  // are consumed together, so blank lines and CR LF pairs are skipped. A line
  // with its terminator must fit in kLineLimit bytes.
  std::string read_line();
  // Reads up to `length` bytes; the result stops at the first NUL.
  std::string read_string(int64_t length);
  // Copies from the current position to the end into `target`, then rewinds
  // `target`.
  void copy_to(Stream* target);
  // Memory streams: writes the bytes from the position to the end.
  void write_to(Stream* target);

  // Memory streams: the buffer (null while empty).
  const uint8_t* data() const { return data_; }

  static constexpr int64_t kLineLimit = 2048;

 private:
  friend class BaseFileMethods;
  friend class BaseMemoryMethods;
  friend class LHB;
  friend class FS;

  StreamMethods* methods_;
  uint8_t* data_ = nullptr;
  int32_t handle_ = 0;
  int64_t size_ = 0;
  int64_t position_ = 0;
  uint64_t entry_offset_ = 0;   // archive entries: offset inside the part file
  LHB* archive_ = nullptr;      // archive entries: not owned
  Stream* part_stream_ = nullptr;  // archive entries: owned, deleted by close
};

// Owns a heap stream for one scope and releases it with tracked_delete on
// every way out; release() hands it on.
class ScopedStream {
 public:
  explicit ScopedStream(Stream* stream = nullptr) : stream_(stream) {}
  ~ScopedStream() { tracked_delete(&stream_); }
  ScopedStream(ScopedStream&& other) noexcept : stream_(other.release()) {}
  ScopedStream& operator=(ScopedStream&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedStream(const ScopedStream&) = delete;
  ScopedStream& operator=(const ScopedStream&) = delete;

  Stream* get() const { return stream_; }
  Stream* operator->() const { return stream_; }
  // True when a stream is held and its handle is not -1.
  bool is_open() const { return stream_ != nullptr && stream_->handle() != -1; }
  Stream* release() {
    Stream* stream = stream_;
    stream_ = nullptr;
    return stream;
  }
  void reset(Stream* stream = nullptr) {
    tracked_delete(&stream_);
    stream_ = stream;
  }

 private:
  Stream* stream_;
};
