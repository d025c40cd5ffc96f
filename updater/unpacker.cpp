#include "unpacker.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "entry_name.h"

namespace {

// Entries are copied through buffers of this size, never read whole, so the
// memory used does not grow with the entry.
constexpr unsigned kChunk = 256 * 1024;

// An output file that is busy (a program being replaced, a file another
// process holds) is tried again this often, this far apart; other errors are
// reported at once.
constexpr int kAttempts = 20;
constexpr std::chrono::milliseconds kRetryPause{50};

constexpr unsigned long kBzip2Method = 12;
constexpr unsigned long kUnixHost = 3;
constexpr unsigned long kEncryptedFlag = 1;

// Appended to an entry's name while its bytes are written; the finished file
// is renamed over the target, so a damaged entry never replaces a good file
// and a running program can be replaced.
constexpr const char* kTempSuffix = ".updtmp";

bool is_transient(int error) {
  return error == EINTR || error == EAGAIN || error == EBUSY || error == ETXTBSY ||
         error == EMFILE || error == ENFILE;
}

// Runs `attempt` (answering 0 or -1 with errno) until it succeeds, fails for
// good, or the attempts are spent. Answers 0 or the last errno.
template <class Attempt>
int with_retries(Attempt attempt) {
  for (int tried = 1;; ++tried) {
    if (attempt() == 0) return 0;
    const int error = errno;
    if (!is_transient(error) || tried == kAttempts) return error;
    std::this_thread::sleep_for(kRetryPause);
  }
}

// Entries made on a UNIX host carry their file type in the high half of the
// external attributes.
bool is_symbolic_link(const unz_file_info64& info) {
  return (info.version >> 8) == kUnixHost && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

class ZipArchive {
 public:
  explicit ZipArchive(const std::string& path) : handle_(unzOpen64(path.c_str())) {}
  ~ZipArchive() {
    if (handle_ != nullptr) unzClose(handle_);
  }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  unzFile get() const { return handle_; }

 private:
  unzFile handle_;
};

// The archive's current entry while its data is read.
class OpenEntry {
 public:
  // `raw` delivers the stored bytes undecoded (bzip2 entries are decoded
  // here, as minizip may be built without bzip2).
  OpenEntry(unzFile zip, bool raw) : zip_(zip) {
    int method = 0;
    int level = 0;
    open_ = unzOpenCurrentFile2(zip_, &method, &level, raw ? 1 : 0) == UNZ_OK;
  }
  ~OpenEntry() { close(); }
  OpenEntry(const OpenEntry&) = delete;
  OpenEntry& operator=(const OpenEntry&) = delete;

  bool is_open() const { return open_; }
  // UNZ_CRCERROR when a fully read decoded entry does not match its CRC.
  int close() {
    if (!open_) return UNZ_OK;
    open_ = false;
    return unzCloseCurrentFile(zip_);
  }

 private:
  unzFile zip_;
  bool open_ = false;
};

class Bzip2Decoder {
 public:
  Bzip2Decoder() { ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() {
    if (ready_) BZ2_bzDecompressEnd(&stream_);
  }
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  bool ready() const { return ready_; }
  bz_stream& stream() { return stream_; }

 private:
  bz_stream stream_{};
  bool ready_ = false;
};

// The file an entry is written to: a temporary file beside the target that
// replaces it on commit, keeping the permission bits of the file it replaces.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path), temp_(path + kTempSuffix) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !committed_) ::unlink(temp_.c_str());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // 0 or an errno.
  int open() {
    ::unlink(temp_.c_str());  // left by an interrupted run
    const int error = with_retries([this] {
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      return fd_ >= 0 ? 0 : -1;
    });
    created_ = error == 0;
    return error;
  }

  // 0 or an errno.
  int write(const unsigned char* bytes, size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(fd_, bytes, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      bytes += n;
      length -= static_cast<size_t>(n);
    }
    return 0;
  }

  // 0 or an errno.
  int commit() {
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      ::fchmod(fd_, existing.st_mode & 07777);
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return errno;
    const int error = with_retries([this] { return ::rename(temp_.c_str(), path_.c_str()); });
    committed_ = error == 0;
    return error;
  }

  const std::string& temp_path() const { return temp_; }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};

// minizip cannot find an end-of-central-directory record at offset 0, which is
// where an archive without entries keeps it; such a file is recognised here.
bool is_empty_zip(const std::string& path) {
  constexpr size_t kRecord = 22;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
  unsigned char record[kRecord];
  if (size < static_cast<std::streamoff>(kRecord) ||
      !file.seekg(0).read(reinterpret_cast<char*>(record), kRecord)) {
    return false;
  }
  if (std::memcmp(record, "PK\5\6", 4) != 0) return false;
  for (size_t i = 4; i < 20; ++i) {  // disk numbers, entry counts, directory size and offset
    if (record[i] != 0) return false;
  }
  const std::streamoff comment = record[20] | record[21] << 8;
  return size == static_cast<std::streamoff>(kRecord) + comment;
}

std::vector<unsigned char>& input_buffer() {
  static std::vector<unsigned char> buffer(kChunk);
  return buffer;
}

std::vector<unsigned char>& output_buffer() {
  static std::vector<unsigned char> buffer(kChunk);
  return buffer;
}

// What went wrong while copying one entry; empty when nothing did.
using Problem = std::string;

Problem write_problem(int error) { return std::string("cannot write: ") + std::strerror(error); }

// Stored and deflated entries: minizip decodes and checks the CRC on close.
Problem copy_decoded(unzFile zip, const unz_file_info64& info, OutputFile& out) {
  OpenEntry entry(zip, false);
  if (!entry.is_open()) return "cannot read the entry's data";
  std::vector<unsigned char>& buffer = input_buffer();
  uint64_t total = 0;
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer.data(), kChunk);
    if (n < 0) return "the entry's data is damaged";
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (const int error = out.write(buffer.data(), static_cast<size_t>(n))) return write_problem(error);
  }
  const int closed = entry.close();
  if (total != info.uncompressed_size) return "the entry holds another size than its header says";
  if (closed != UNZ_OK) return "the entry's checksum does not match";
  return {};
}

// bzip2 entries: raw bytes from minizip through libbzip2; the size and the
// CRC are checked here.
Problem copy_bzip2(unzFile zip, const unz_file_info64& info, OutputFile& out) {
  OpenEntry entry(zip, true);
  if (!entry.is_open()) return "cannot read the entry's data";
  Bzip2Decoder decoder;
  if (!decoder.ready()) return "cannot start the bzip2 decoder";
  bz_stream& stream = decoder.stream();
  std::vector<unsigned char>& in = input_buffer();
  std::vector<unsigned char>& decoded = output_buffer();
  uint64_t total = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  bool input_done = false;
  for (;;) {
    if (stream.avail_in == 0 && !input_done) {
      const int n = unzReadCurrentFile(zip, in.data(), kChunk);
      if (n < 0) return "the entry's data is damaged";
      input_done = n == 0;
      stream.next_in = reinterpret_cast<char*>(in.data());
      stream.avail_in = static_cast<unsigned>(n);
    }
    stream.next_out = reinterpret_cast<char*>(decoded.data());
    stream.avail_out = kChunk;
    const int result = BZ2_bzDecompress(&stream);
    if (result != BZ_OK && result != BZ_STREAM_END) return "the entry's bzip2 data is damaged";
    const unsigned produced = kChunk - stream.avail_out;
    total += produced;
    // Stop before writing more than the header announced.
    if (total > info.uncompressed_size) return "the entry holds another size than its header says";
    crc = crc32(crc, decoded.data(), produced);
    if (const int error = out.write(decoded.data(), produced)) return write_problem(error);
    if (result == BZ_STREAM_END) break;
    if (produced == 0 && stream.avail_in == 0 && input_done) return "the entry's bzip2 data is cut short";
  }
  if (total != info.uncompressed_size) return "the entry holds another size than its header says";
  if (crc != info.crc) return "the entry's checksum does not match";
  return {};
}

}  // namespace

bool Unpacker::run() {
  ZipArchive zip(archive_);
  unz_global_info64 global{};
  const bool readable = zip.get() != nullptr && unzGetGlobalInfo64(zip.get(), &global) == UNZ_OK;
  const unsigned long long count = readable ? global.number_entry : 0;
  std::printf("Quorvel Updater\nUnpacking %s (contains %llu files)\n", archive_.c_str(), count);

  bool complete = readable || is_empty_zip(archive_);
  if (!complete) report(archive_, "cannot open the archive (missing, unreadable or not a zip file)");
  if (readable && count > 0) {
    unsigned long long walked = 0;
    int status = unzGoToFirstFile(zip.get());
    while (status == UNZ_OK) {
      ++walked;
      if (!unpack_entry(zip.get())) complete = false;
      status = unzGoToNextFile(zip.get());
    }
    // An archive of exactly 65535 entries is walked until its records end.
    if (status != UNZ_END_OF_LIST_OF_FILE && walked < count) {
      report(archive_, "the archive's directory is damaged after entry " + std::to_string(walked));
      complete = false;
    }
  }
  std::printf("All done, exiting.\n");
  std::fflush(stdout);
  return complete;
}

bool Unpacker::unpack_entry(unzFile zip) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    report(archive_, "cannot read an entry's header");
    return false;
  }
  // The whole name, however long: a cut name would be another file.
  std::string name(info.size_filename, '\0');
  if (!name.empty() &&
      unzGetCurrentFileInfo64(zip, &info, name.data(), info.size_filename, nullptr, 0, nullptr, 0) !=
          UNZ_OK) {
    report(archive_, "cannot read an entry's header");
    return false;
  }
  if (!name.empty() && name.back() == '/') return unpack_directory(name);
  if (is_symbolic_link(info)) {
    report(name, "skipped: symbolic links are not unpacked");
    return false;
  }
  std::printf("\t%s: %i %llu bytes\n", name.c_str(), static_cast<int>(info.flag),
              static_cast<unsigned long long>(info.uncompressed_size));
  if (!is_safe_entry_name(name)) {
    report(name, "skipped: the name leads outside the game directory");
    return false;
  }
  return unpack_file(zip, name, info);
}

bool Unpacker::unpack_directory(const std::string& name) {
  if (!is_safe_entry_name(name)) {
    report(name, "skipped: the name leads outside the game directory");
    return false;
  }
  return make_parents(name);
}

bool Unpacker::unpack_file(unzFile zip, const std::string& name, const unz_file_info64& info) {
  if ((info.flag & kEncryptedFlag) != 0) {
    report(name, "skipped: encrypted entries are not supported");
    return false;
  }
  const unsigned long method = info.compression_method;
  if (method != 0 && method != Z_DEFLATED && method != kBzip2Method) {
    report(name, "skipped: compression method " + std::to_string(method) + " is not supported");
    return false;
  }
  if (!make_parents(name)) return false;

  OutputFile out(name);
  if (const int error = out.open()) {
    report(name, "cannot create " + out.temp_path() + ": " + std::strerror(error));
    return false;
  }
  const Problem problem =
      method == kBzip2Method ? copy_bzip2(zip, info, out) : copy_decoded(zip, info, out);
  if (!problem.empty()) {
    report(name, problem + "; not written");
    return false;
  }
  if (const int error = out.commit()) {
    report(name, std::string("cannot replace the file: ") + std::strerror(error));
    return false;
  }
  return true;
}

bool Unpacker::make_parents(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string parent = path.substr(0, slash);
  if (parent == last_parent_) return true;
  for (size_t next = path.find('/'); next != std::string::npos && next <= slash;
       next = path.find('/', next + 1)) {
    if (!make_directory(path.substr(0, next))) return false;
  }
  last_parent_ = parent;
  return true;
}

bool Unpacker::make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  const int error = errno;
  struct stat info {};
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  report(path, std::string("cannot create the directory: ") + std::strerror(error));
  return false;
}

void Unpacker::report(const std::string& name, const std::string& what) const {
  std::fprintf(stderr, "updater: %s: %s\n", name.c_str(), what.c_str());
}
