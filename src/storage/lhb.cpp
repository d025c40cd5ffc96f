/*
 * Reads and writes LHB archives. An index file <name>.lhb holds entries, name records, free
 * blocks, an id map and a hash table, and numbered part files hold the data. load decodes the
 * index, and build_indexes derives the maps used by find, name_of, entry_by_id and
 * identical_entry. add_file appends to the tables and keeps those maps current; rebuild_tables
 * recomputes the id map and hash table, and save flushes written parts before replacing the index.
 * open returns read-only entry streams, or falls back to g_fs by name, guarded by a thread-local
 * list.
 */
#include "storage/lhb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/log.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "storage/atomic_file.h"
#include "storage/crc32.h"
#include "storage/fs.h"

// The structs match the on-disk record sizes. The codecs below still go field by field, so the
// file layout does not depend on struct padding or host byte order.
static_assert(sizeof(LHB::Entry) == LHB::kEntrySize);
static_assert(sizeof(LHB::NameRecord) == LHB::kNameRecordSize);
static_assert(sizeof(LHB::FreeBlock) == LHB::kFreeBlockSize);
static_assert(sizeof(LHB::NameRecord::name) == LHB::kNameLimit);

namespace {

// ---- the index codec: the one place that knows the byte layout ------------
//
//   0  magic "LHB\0"      4  version u16     6  data revision u16
//   8  part count u32    12  entries E u32  16  names N u32
//  20  free blocks F u32 24  id map M u32   28  E entries, N names,
//  F free blocks, M id map slots, N name hashes; all little-endian.

constexpr uint8_t kMagic[4] = {'L', 'H', 'B', 0};

// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

struct Header {
  uint16_t version;
  uint16_t data_revision;
  uint32_t parts;
  uint32_t entries;
  uint32_t names;
  uint32_t free_blocks;
  uint32_t id_map;

  // Bytes of the five tables that follow the header.
  uint64_t tables_size() const {
    // Computed in 64 bits, so counts near 2^32 cannot overflow before load compares the sum with
    // the file size. For example, 2 entries, no names, 1 free block and 3 id map slots need 40 +
    // 12 + 12 = 64 bytes.
    return uint64_t{entries} * LHB::kEntrySize + uint64_t{names} * LHB::kNameRecordSize +
           uint64_t{free_blocks} * LHB::kFreeBlockSize + uint64_t{id_map} * 4 + uint64_t{names} * 4;
  }
};

// Bytes 0 to 3 hold the magic, which load checks itself, so decoding starts at offset 4.
Header decode_header(const uint8_t* p) {
  return {get16(p + 4), get16(p + 6), get32(p + 8), get32(p + 12),
          get32(p + 16), get32(p + 20), get32(p + 24)};
}

void encode_header(uint8_t* p, const Header& h) {
  std::memcpy(p, kMagic, 4);
  put16(p + 4, h.version);
  put16(p + 6, h.data_revision);
  put32(p + 8, h.parts);
  put32(p + 12, h.entries);
  put32(p + 16, h.names);
  put32(p + 20, h.free_blocks);
  put32(p + 24, h.id_map);
}

LHB::Entry decode_entry(const uint8_t* p) {
  return {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
}
void encode_entry(uint8_t* p, const LHB::Entry& e) {
  put32(p, e.id);
  put32(p + 4, e.size);
  put32(p + 8, e.checksum);
  put32(p + 12, e.part);
  put32(p + 16, e.offset);
}

LHB::NameRecord decode_name(const uint8_t* p) {
  // Zeroed first; the name field is copied as all kNameLimit bytes, whether or not it contains a
  // NUL.
  LHB::NameRecord r{};
  r.id = get32(p);
  r.hash = get32(p + 4);
  std::memcpy(r.name, p + 8, LHB::kNameLimit);
  return r;
}
void encode_name(uint8_t* p, const LHB::NameRecord& r) {
  put32(p, r.id);
  put32(p + 4, r.hash);
  std::memcpy(p + 8, r.name, LHB::kNameLimit);
}

LHB::FreeBlock decode_free_block(const uint8_t* p) { return {get32(p), get32(p + 4), get32(p + 8)}; }
void encode_free_block(uint8_t* p, const LHB::FreeBlock& b) {
  put32(p, b.part);
  put32(p + 4, b.offset);
  put32(p + 8, b.size);
}

// ---- helpers ----------------------------------------------------------------

// A block from the tracked allocator, freed on every way out of a scope.
class TrackedBuffer {
 public:
  TrackedBuffer(size_t size, const char* tag)
      : bytes_(static_cast<uint8_t*>(MemoryManager::alloc(size, tag))) {}
  // Freed through tracked_free on every return path of the function that holds it.
  ~TrackedBuffer() { tracked_free(&bytes_); }
  TrackedBuffer(const TrackedBuffer&) = delete;
  TrackedBuffer& operator=(const TrackedBuffer&) = delete;
  uint8_t* data() const { return bytes_; }

 private:
  uint8_t* bytes_;
};

// Data is moved between streams in pieces of this size, so packing or
// checking a large movie never holds it whole in memory.
constexpr int64_t kChunk = int64_t{1} << 20;

// The piece size for `size` bytes: small files take small buffers, which
// matters when a pack holds many thousands of them.
size_t chunk_for(int64_t size) { return static_cast<size_t>(std::clamp<int64_t>(size, 1, kChunk)); }

// The entries this thread is opening right now. A stub falls back to the file
// system by name, which may lead to the same archive again; entries listed
// here are skipped there, so the fallback can never return to where it began.
struct OpeningEntry {
  const LHB* archive;
  uint32_t id;
};
// One list per thread: an entry that another thread is opening does not count as being opened
// here.
thread_local std::vector<OpeningEntry> t_opening;

class OpeningGuard {
 public:
  // Pushed on construction and popped on destruction, so the list is a stack that follows the
  // nesting of LHB::open calls on this thread.
  OpeningGuard(const LHB* archive, uint32_t id) { t_opening.push_back({archive, id}); }
  ~OpeningGuard() { t_opening.pop_back(); }
  OpeningGuard(const OpeningGuard&) = delete;
  OpeningGuard& operator=(const OpeningGuard&) = delete;
};

// The length of an open file, -1 when it cannot be asked.
int64_t file_size(const Stream* file) {
  struct stat info {};
  // Returns -1 when fstat fails, for example on a stream whose handle is -1.
  return fstat(file->handle(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

std::string hex32(uint32_t value) {
  char text[16];
  // 0x1A gives "0x0000001A".
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// ---- construction and loading -------------------------------------------------

LHB::LHB(const std::string& name, const std::string& root)
    : UniObj(0, ObjectKind::Objects), name_(name), wide_name_(utf8_to_wide(name)), root_(root) {}

// Closes the part stream kept open for appending, if there is one.
LHB::~LHB() { close_append_stream(); }

// Resets to an empty archive of the current version and empties the lookup maps. budget_ -1 means
// the newest part's size has not been measured yet.
void LHB::clear() {
  close_append_stream();
  version_ = kVersion;
  data_revision_ = 0;
  part_count_ = 0;
  entries_.clear();
  names_.clear();
  free_blocks_.clear();
  id_map_.clear();
  hash_table_.clear();
  dirty_parts_.clear();
  budget_ = -1;
  build_indexes();
}

bool LHB::load() {
  // Cleared first, so a failed load leaves an empty archive, never part of the old one.
  clear();
  const std::string path = root_ + name_ + ".lhb";
  ScopedStream file(new Stream(path, O_RDONLY));
  if (!file.is_open()) return false;  // the caller names what it missed

  const int64_t file_size = file->size();
  uint8_t header_bytes[kHeaderSize];
  const int64_t got = file->read(header_bytes, kHeaderSize);
  // Fewer than four bytes or a wrong magic is treated as a foreign file. A correct magic with a
  // short header is a truncated archive and gets its own message.
  if (got < 4 || std::memcmp(header_bytes, kMagic, 4) != 0) {
    fail(L"LHB: Invalid file format.");
    return false;
  }
  if (got < static_cast<int64_t>(kHeaderSize)) {
    fail(L"LHB: %s is cut short: the header needs %zu bytes, the file has %lld", path.c_str(),
         kHeaderSize, static_cast<long long>(got));
    return false;
  }
  const Header h = decode_header(header_bytes);
  // Every count is checked against the bytes present before anything is
  // allocated, so a forged count cannot ask for more memory than the file has.
  const uint64_t need = h.tables_size();
  // A header claiming 2^32 - 1 entries asks for about 80 GiB of tables. On a small file that is
  // rejected here, before anything is allocated.
  if (need > static_cast<uint64_t>(file_size) - kHeaderSize) {
    fail(L"LHB: %s is cut short: its tables run from byte %zu to byte %llu, the file ends at "
         L"byte %lld",
         path.c_str(), kHeaderSize, static_cast<unsigned long long>(kHeaderSize + need),
         static_cast<long long>(file_size));
    return false;
  }
  TrackedBuffer tables(static_cast<size_t>(need), "LHB::load");
  const int64_t read = file->read(tables.data(), static_cast<int64_t>(need));
  // A short read reports the byte where it stopped. When read answered a negative count, the
  // reported byte is the start of the tables.
  if (read != static_cast<int64_t>(need)) {
    fail(L"LHB: %s: reading the tables failed at byte %lld", path.c_str(),
         static_cast<long long>(kHeaderSize + std::max<int64_t>(read, 0)));
    return false;
  }

  const uint8_t* p = tables.data();
  entries_.resize(h.entries);
  // The tables are decoded in their file order. p advances by each record's size, and need
  // guarantees that every byte read here is present.
  for (Entry& e : entries_) e = decode_entry(p), p += kEntrySize;
  names_.resize(h.names);
  for (NameRecord& r : names_) r = decode_name(p), p += kNameRecordSize;
  free_blocks_.resize(h.free_blocks);
  for (FreeBlock& b : free_blocks_) b = decode_free_block(p), p += kFreeBlockSize;
  id_map_.resize(h.id_map);
  for (uint32_t& slot : id_map_) slot = get32(p), p += 4;
  // The hash table has one element per name record, as the layout requires.
  hash_table_.resize(h.names);
  for (uint32_t& hash : hash_table_) hash = get32(p), p += 4;

  version_ = h.version;
  data_revision_ = h.data_revision;
  part_count_ = h.parts;
  // The lookup maps are derived from the tables just read, so they match this archive only after
  // this call.
  build_indexes();
  Log::success(this, L"LHB: Loaded %i entries %i names", static_cast<int>(h.entries),
               static_cast<int>(h.names));
  return true;
}

// ---- lookup indexes -------------------------------------------------------------

std::string_view LHB::record_name(const NameRecord& record) {
  // A name occupies at most kNameLimit bytes; strnlen stops at the first NUL or at the limit, so
  // an unterminated name is still bounded.
  return {record.name, strnlen(record.name, kNameLimit)};
}

void LHB::build_indexes() {
  first_record_of_name_.clear();
  first_record_of_id_.clear();
  first_entry_of_id_.clear();
  entries_of_checksum_.clear();
  first_record_of_name_.reserve(names_.size());
  first_record_of_id_.reserve(names_.size());
  first_entry_of_id_.reserve(entries_.size());
  entries_of_checksum_.reserve(entries_.size());
  // Names first, in one go, so the nodes that find walks lie together.
  for (uint32_t r = 0; r < names_.size(); ++r) index_name(r);
  // try_emplace keeps the first record of each id, which is the name that name_of returns.
  for (uint32_t r = 0; r < names_.size(); ++r) first_record_of_id_.try_emplace(names_[r].id, r);
  // next_id_ is recomputed from zero by index_entry as it walks the entries.
  next_id_ = 0;
  for (uint32_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

void LHB::index_name(uint32_t record) {
  const NameRecord& r = names_[record];
  const std::string_view name = record_name(r);
  // The id map and the hash table change only in load and rebuild_tables,
  // which rebuild this index, so whether the record answers find is fixed.
  const bool answers = hash_table_[record] == Utils::hash(name.data(), name.size(), 0) && id_mapped(r.id);
  // try_emplace keeps only the first record of each name; later records with that name are reached
  // through find_by_scan.
  first_record_of_name_.try_emplace(std::string(name), NameSlot{record, r.id, answers});
}

void LHB::index_entry(uint32_t index) {
  const Entry& e = entries_[index];
  // The first entry of each id wins, as in the name index. For next_id_: ids 0, 5, 3 in table
  // order leave it at 10, and ids 12, 4 leave it at 22.
  first_entry_of_id_.try_emplace(e.id, index);
  // Stubs carry no data of their own, so they never take part in the content match of
  // identical_entry.
  if (!is_stub(e)) entries_of_checksum_.emplace(e.checksum, index);
  // Automatic ids: walking the table, every id not below the running value
  // moves it to that id + 10.
  if (e.id >= next_id_) next_id_ = uint64_t{e.id} + 10;
}

// An id past the map's end, or whose slot holds kNoEntry, counts as unmapped; find and open treat
// such ids as not present here.
bool LHB::id_mapped(uint32_t id) const { return id < id_map_.size() && id_map_[id] != kNoEntry; }

int32_t LHB::find(std::string_view name) const {
  // The index holds each name's first record; the records before it carry
  // other names, so when that record qualifies it is what a scan of the hash
  // table would have found first.
  const auto it = first_record_of_name_.find(name);
  if (it == first_record_of_name_.end()) return -1;
  const NameSlot& slot = it->second;
  if (slot.answers) return static_cast<int32_t>(slot.id);
  // The same name may appear in later records that do qualify, so the scan starts right after the
  // first record.
  return find_by_scan(name, slot.record + 1);
}

int32_t LHB::find_by_scan(std::string_view name, size_t from) const {
  const uint32_t hash = Utils::hash(name.data(), name.size(), 0);
  // The hash is compared first, then the full name, and the id must be mapped. The first
  // qualifying record in table order wins.
  for (size_t i = from; i < hash_table_.size(); ++i) {
    if (hash_table_[i] != hash || record_name(names_[i]) != name) continue;
    if (id_mapped(names_[i].id)) return static_cast<int32_t>(names_[i].id);
  }
  return -1;
}

std::string LHB::name_of(int32_t id) const {
  // -1 is the not-found answer of find, so it maps to kInvalidName without a lookup.
  if (id == -1) return kInvalidName;
  const auto it = first_record_of_id_.find(static_cast<uint32_t>(id));
  if (it == first_record_of_id_.end()) return kInvalidName;
  return std::string(record_name(names_[it->second]));
}

bool LHB::has_data(int32_t id) const {
  const auto it = first_entry_of_id_.find(static_cast<uint32_t>(id));
  if (it == first_entry_of_id_.end()) return false;
  // Having data here only means the entry's part file opens for reading; size and bounds are not
  // checked.
  ScopedStream part(open_part(entries_[it->second].part, PartMode::Read));
  return part.is_open();
}

bool LHB::opening(int32_t id) const {
  return std::any_of(t_opening.begin(), t_opening.end(), [&](const OpeningEntry& o) {
    return o.archive == this && o.id == static_cast<uint32_t>(id);
  });
}

LHB::Entry* LHB::entry_by_id(uint32_t id) {
  // The id map is used only when its slot points at an entry carrying that id. Otherwise the first
  // entry with the id is used, which covers entries added since the last rebuild_tables.
  if (id_mapped(id) && id_map_[id] < entries_.size() && entries_[id_map_[id]].id == id) {
    return &entries_[id_map_[id]];
  }
  const auto it = first_entry_of_id_.find(id);
  return it == first_entry_of_id_.end() ? nullptr : &entries_[it->second];
}

// ---- part files and entry streams ------------------------------------------------

std::string LHB::part_path(uint32_t number) const {
  char suffix[16];
  // Parts get at least three digits: part 1 gives ".001", part 1234 gives ".1234".
  std::snprintf(suffix, sizeof suffix, ".%03u", number);
  return root_ + name_ + suffix;
}

Stream* LHB::open_part(uint32_t number, PartMode mode) const {
  int flags;
  switch (mode) {
    // Create has no O_TRUNC, so an existing part keeps its bytes. Update opens only an existing
    // part, for reading and writing.
    case PartMode::Read: flags = O_RDONLY; break;
    case PartMode::Create: flags = O_WRONLY | O_CREAT; break;
    case PartMode::Update: flags = O_RDWR; break;
    default: return nullptr;
  }
  return new Stream(part_path(number), flags);
}

Stream* LHB::open(int32_t id) {
  const uint32_t uid = static_cast<uint32_t>(id);
  // kNoEntry, the value of an empty id map slot, is rejected before any lookup.
  if (uid == kNoEntry) {
    Log::error(this, L"Invalid file index ID#%u (%s)", uid, kInvalidName);
    return nullptr;
  }
  const std::string entry_name = name_of(id);
  const std::wstring& archive = wide_name_;
  Log::info(this, L"LHB(%S): Opened file '%s'", archive.c_str(), entry_name.c_str());

  // Only mapped ids are served from this archive's parts; an unmapped id goes straight to the
  // fallback.
  if (id_mapped(uid)) {
    const uint32_t index = id_map_[uid];
    if (index >= entries_.size()) {
      Log::error(this, L"LHB(%S): the id map sends ID#%u (%s) to entry %u of %zu", archive.c_str(),
                 uid, entry_name.c_str(), index, entries_.size());
    } else if (!is_stub(entries_[index])) {
      // An entry of size 0 in a real part is an empty file, not a stub.
      const Entry& e = entries_[index];
      ScopedStream part(open_part(e.part, PartMode::Read));
      if (!part.is_open()) {
        Log::error(this, L"LHB(%S): part file %s of ID#%u (%s) does not open", archive.c_str(),
                   part_path(e.part).c_str(), uid, entry_name.c_str());
      } else if (const int64_t part_size = file_size(part.get());
                 uint64_t{e.offset} + e.size > static_cast<uint64_t>(std::max<int64_t>(part_size, 0))) {
        Log::error(this, L"LHB(%S): ID#%u (%s) at offset %u, %u bytes, runs past the end of %s (%lld bytes)",
                   archive.c_str(), uid, entry_name.c_str(), e.offset, e.size,
                   part_path(e.part).c_str(), static_cast<long long>(part_size));
      } else {
        // The entry stream takes ownership of the open part file through release. It reads at
        // entry_offset_ + position_, and close deletes the part file.
        Stream* stream = new Stream(this, id);
        stream->size_ = e.size;
        stream->position_ = 0;
        stream->entry_offset_ = e.offset;
        stream->archive_ = this;
        stream->part_stream_ = part.release();
        return stream;
      }
    }
  }

  // Fallback by name: stubs and unreadable entries may be served by a loose
  // file or by another archive.
  if (g_fs != nullptr) {
    // While the guard lives, this entry counts as being opened. holder_of and exists then skip it,
    // so the lookup cannot come back to this entry.
    OpeningGuard guard(this, uid);
    std::string probe = entry_name;
    if (g_fs->exists(probe, false)) {
      ScopedStream other(g_fs->open(probe));
      // A fallback stream that does not open is closed by its ScopedStream, and the error below is
      // logged.
      if (other.is_open()) return other.release();
    }
  }
  Log::error(this, L"Unable to open file ID#%u (%s)", uid, entry_name.c_str());
  return nullptr;
}

int64_t LHB::seek(Stream* stream, int64_t offset, int whence) {
  // As memory streams, except that the position may pass the end without
  // growing anything.
  int64_t target = 0;
  if (wrapped_target(stream->position_, stream->size_, offset, whence, &target)) stream->position_ = target;
  return stream->position_;
}

int64_t LHB::size(Stream* stream) { return stream->size_; }

// Entry streams are read-only: resize changes nothing, and write reports 0 bytes.
int64_t LHB::resize(Stream* stream, int64_t) { return stream->position_; }

int64_t LHB::read(Stream* stream, void* buffer, int64_t length) {
  // A read at or past the end, of a non-positive length, or without a part stream gives 0. With
  // size 100, position 90 and length 50, the read returns 10 bytes.
  if (length <= 0 || stream->position_ >= stream->size_ || stream->part_stream_ == nullptr) return 0;
  const int64_t n = std::min(length, stream->size_ - stream->position_);
  // pread: one system call per read, and the part's own file position does
  // not matter, so a large movie streams as fast as the part file itself.
  const int fd = stream->part_stream_->handle_;
  const int64_t start = static_cast<int64_t>(stream->entry_offset_) + stream->position_;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < n) {
    // Interrupted calls are retried. An error or end of file ends the loop, the short count is
    // returned, and the position advances by what was read.
    const ssize_t r = ::pread(fd, out + got, static_cast<size_t>(n - got), start + got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  stream->position_ += got;
  return got;
}

int64_t LHB::write(Stream*, const void*, int64_t) { return 0; }

// Deletes the part file that the entry stream owns.
void LHB::close(Stream* stream) { tracked_delete(&stream->part_stream_); }

// ---- building -------------------------------------------------------------------

bool LHB::is_safe_name(std::string_view name) {
  // Rejects names that are empty, absolute, or contain an empty, "." or ".." component. "A/B"
  // passes, while "A//B", "A/B/" and "A/../B" fail; the loop also checks the field after the last
  // slash.
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::string LHB::upper_case(std::string_view text) {
  // Only ASCII letters change; other bytes, including those of UTF-8 sequences, pass through
  // unchanged.
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

void LHB::fail(const wchar_t* format, ...) {
  wchar_t buffer[Log::kMessageLimit + 1];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to kMessageLimit characters. The terminator is set explicitly,
  // whatever vswprintf returned.
  vswprintf(buffer, Log::kMessageLimit + 1, format, args);
  va_end(args);
  buffer[Log::kMessageLimit] = L'\0';
  // Kept as the text of the last failure; add_file clears it at its start.
  last_error_ = buffer;
  Log::error(this, L"%S", buffer);
}

void LHB::close_append_stream() {
  tracked_delete(&append_stream_);
  // append_part_ 0 names no part, because parts are numbered from 1.
  append_part_ = 0;
}

bool LHB::digest(Stream* source, Digest* out) {
  // One byte more than the size the stream claims, so its end is seen in one
  // read; a stream that holds more than it claims is still read to its end.
  const size_t piece = chunk_for(source->size() + 1);
  TrackedBuffer chunk(piece, "LHB::add_file");
  source->seek(0, kSeekSet);
  uint32_t reg = Crc32::kInitial;
  uint64_t total = 0;
  for (;;) {
    const int64_t got = source->read(chunk.data(), static_cast<int64_t>(piece));
    if (got <= 0) break;
    reg = Crc32::update(reg, chunk.data(), static_cast<size_t>(got));
    total += static_cast<uint64_t>(got);
  }
  // Rewound so the next reader of the source, same_content or append, starts at byte 0.
  source->seek(0, kSeekSet);
  out->size = total;
  out->checksum = reg;
  return true;
}

bool LHB::same_content(const Entry& entry, const Digest& digest, Stream* source) const {
  // The checksum only preselects: different data with an equal CRC-32 is
  // common enough in a large archive that it must never count as a match.
  if (is_stub(entry) || entry.checksum != digest.checksum || entry.size != digest.size) return false;
  // Two empty contents are equal without opening a part.
  if (entry.size == 0) return true;
  ScopedStream part(open_part(entry.part, PartMode::Read));
  if (!part.is_open() || part->seek(entry.offset, kSeekSet) != entry.offset) return false;
  const size_t piece = chunk_for(entry.size);
  TrackedBuffer ours(piece, "LHB::add_file #2");
  TrackedBuffer theirs(piece, "LHB::add_file #3");
  source->seek(0, kSeekSet);
  uint64_t left = entry.size;
  bool same = true;
  while (same && left > 0) {
    const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, piece));
    // Any short read or differing piece ends the loop with false. The source is rewound in either
    // case.
    same = part->read(theirs.data(), n) == n && source->read(ours.data(), n) == n &&
           std::memcmp(ours.data(), theirs.data(), static_cast<size_t>(n)) == 0;
    left -= static_cast<uint64_t>(n);
  }
  source->seek(0, kSeekSet);
  return same;
}

int64_t LHB::identical_entry(const Digest& digest, Stream* source) const {
  std::vector<uint32_t> candidates;
  // Only entries with the same checksum are compared byte by byte.
  const auto [first, last] = entries_of_checksum_.equal_range(digest.checksum);
  for (auto it = first; it != last; ++it) candidates.push_back(it->second);
  std::sort(candidates.begin(), candidates.end());  // the first record in table order wins
  for (uint32_t index : candidates) {
    if (same_content(entries_[index], digest, source)) return index;
  }
  return -1;
}

bool LHB::new_part() {
  if (part_count_ == UINT32_MAX) {
    fail(L"LHB(%S): no part numbers left", wide_name_.c_str());
    return false;
  }
  close_append_stream();
  // Created and closed at once, because the part only has to exist; append reopens it for update.
  ScopedStream created(open_part(part_count_ + 1, PartMode::Create));
  if (!created.is_open()) {
    fail(L"LHB(%S): Unable to create %s", wide_name_.c_str(),
         part_path(part_count_ + 1).c_str());
    return false;
  }
  // part_count_ grows only after the file exists, so a failed creation leaves the count unchanged.
  ++part_count_;
  // A fresh part holds nothing, so its budget starts at 0.
  budget_ = 0;
  return true;
}

bool LHB::copy_source(Stream* source, Stream* target, uint64_t size, uint32_t part) {
  const size_t piece = chunk_for(static_cast<int64_t>(size));
  TrackedBuffer chunk(piece, "LHB::add_file #4");
  source->seek(0, kSeekSet);
  uint64_t left = size;
  while (left > 0) {
    const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, piece));
    const int64_t got = source->read(chunk.data(), n);
    // The source must deliver exactly size bytes. size was measured by digest, so a shorter source
    // fails the copy with the number of bytes still missing.
    if (got != n) {
      fail(L"LHB(%S): the source ended %llu bytes early while writing %s",
           wide_name_.c_str(), static_cast<unsigned long long>(left),
           part_path(part).c_str());
      return false;
    }
    if (target->write(chunk.data(), n) != n) {
      fail(L"LHB(%S): Unable to write %s (%s)", wide_name_.c_str(),
           part_path(part).c_str(), std::strerror(errno));
      return false;
    }
    left -= static_cast<uint64_t>(n);
  }
  source->seek(0, kSeekSet);
  // Each written part is listed once, so save flushes it before it writes the index.
  if (std::find(dirty_parts_.begin(), dirty_parts_.end(), part) == dirty_parts_.end()) {
    dirty_parts_.push_back(part);
  }
  return true;
}

bool LHB::append(Stream* source, uint64_t size, uint32_t* part, uint32_t* offset) {
  // budget_ is -1 after clear, and so after load; the first append in a session measures the
  // newest part.
  if (budget_ < 0 && part_count_ > 0) {
    // The budget counts what the newest part already holds, so repeated packs
    // into a loaded archive keep every part below 2 GiB and every offset in
    // its 32 bits.
    ScopedStream newest(open_part(part_count_, PartMode::Read));
    budget_ = newest.is_open() ? std::max<int64_t>(newest->size(), 0) : 0;
  }
  // A new part is started when there is none yet, or when this data would take the newest part
  // past kPartBudget.
  if (part_count_ == 0 || budget_ + static_cast<int64_t>(size) > kPartBudget) {
    if (!new_part()) return false;
  }
  // The append stream stays open across calls while the part number is unchanged; new_part closes
  // it.
  if (append_stream_ == nullptr || append_part_ != part_count_) {
    close_append_stream();
    append_stream_ = open_part(part_count_, PartMode::Update);
    append_part_ = part_count_;
    if (append_stream_->handle() == -1) {
      fail(L"LHB(%S): Unable to open %s for writing", wide_name_.c_str(),
           part_path(part_count_).c_str());
      close_append_stream();
      return false;
    }
  }
  // Data goes at the part's actual end, whatever budget_ says.
  const int64_t end = append_stream_->seek(0, kSeekEnd);
  // A part ending at 4,294,000,000 cannot take 1,000,000 more bytes, because the end would pass
  // 4,294,967,295.
  if (end < 0 || static_cast<uint64_t>(end) + size > UINT32_MAX) {
    fail(L"LHB(%S): %s already holds %lld bytes; %llu more would not fit 32-bit offsets",
         wide_name_.c_str(), part_path(part_count_).c_str(), static_cast<long long>(end),
         static_cast<unsigned long long>(size));
    return false;
  }
  if (!copy_source(source, append_stream_, size, part_count_)) return false;
  *part = part_count_;
  *offset = static_cast<uint32_t>(end);
  budget_ += static_cast<int64_t>(size);
  return true;
}

bool LHB::write_at(uint32_t part, uint32_t offset, Stream* source, uint64_t size) {
  ScopedStream target(open_part(part, PartMode::Update));
  // The seek has to report exactly offset before anything is written.
  if (!target.is_open() || target->seek(offset, kSeekSet) != offset) {
    fail(L"LHB(%S): Unable to open %s for writing at offset %u", wide_name_.c_str(),
         part_path(part).c_str(), offset);
    return false;
  }
  return copy_source(source, target.get(), size, part);
}

void LHB::append_entry(const Entry& entry) {
  entries_.push_back(entry);
  // The new entry is indexed at once. Later add_file calls in the session then find it by id and
  // by checksum, and next_id_ moves past its id.
  index_entry(static_cast<uint32_t>(entries_.size() - 1));
}

void LHB::append_name(uint32_t id, const std::string& upper) {
  NameRecord record{};
  record.id = id;
  record.hash = Utils::hash(upper.data(), upper.size(), 0);
  // The record starts zeroed and at most kNameLimit - 1 bytes are copied, so the stored name
  // always ends with a NUL.
  std::memcpy(record.name, upper.data(), std::min(upper.size(), kNameLimit - 1));
  names_.push_back(record);
  // The hash table grows together with names_, keeping one element per record.
  hash_table_.push_back(record.hash);
  const uint32_t index = static_cast<uint32_t>(names_.size() - 1);
  index_name(index);
  first_record_of_id_.try_emplace(id, index);
}

int32_t LHB::replace_content(Entry* entry, Stream* source, const Digest& digest) {
  // The position is kept because the entry is looked up again through it after append.
  const uint32_t index = static_cast<uint32_t>(entry - entries_.data());
  const bool stub = is_stub(*entry);  // a stub has no region of its own to reuse or free
  const uint32_t new_size = static_cast<uint32_t>(digest.size);
  // Saved before any field changes; (b) and (d) free exactly this region.
  const FreeBlock old_region{entry->part, entry->offset, entry->size};
  bool placed = false;

  // (a) a free block right before or after the old region in the same part
  // that, joined with it, holds the new data; what is left stays free.
  for (size_t i = 0; !stub && !placed && i < free_blocks_.size(); ++i) {
    FreeBlock& block = free_blocks_[i];
    if (block.part != entry->part) continue;
    // Example: an entry at part 2, offset 100, size 50, with a free block at offset 150 of 30
    // bytes (after), and new size 70. Since 80 >= 70, the data goes to offset 100 and the block
    // becomes offset 170, size 10.
    const bool before = uint64_t{block.offset} + block.size == entry->offset;
    const bool after = uint64_t{entry->offset} + entry->size == block.offset;
    if (!before && !after) continue;
    if (uint64_t{block.size} + entry->size < new_size) continue;
    const uint32_t low = before ? block.offset : entry->offset;
    if (!write_at(entry->part, low, source, new_size)) return -1;
    block.offset = low + new_size;
    block.size = static_cast<uint32_t>(uint64_t{block.size} + entry->size - new_size);
    entry->offset = low;
    placed = true;
  }
  // (b) a free block of exactly the new size in another part.
  for (size_t i = 0; !placed && i < free_blocks_.size(); ++i) {
    // Copied because the element is erased below.
    const FreeBlock block = free_blocks_[i];
    if (block.part == entry->part || block.size != new_size) continue;
    if (!write_at(block.part, block.offset, source, new_size)) return -1;
    free_blocks_.erase(free_blocks_.begin() + static_cast<ptrdiff_t>(i));
    // The old region joins the free list only when the entry had one.
    if (!stub) free_blocks_.push_back(old_region);
    entry->part = block.part;
    entry->offset = block.offset;
    placed = true;
  }
  // (c) in place, freeing the unused tail.
  if (!placed && !stub && new_size <= entry->size) {
    if (!write_at(entry->part, entry->offset, source, new_size)) return -1;
    if (entry->size > new_size) {
      free_blocks_.push_back({entry->part, entry->offset + new_size, entry->size - new_size});
    }
    placed = true;
  }
  // (d) appended to the newest part; the old region becomes free.
  if (!placed) {
    uint32_t part = 0;
    uint32_t offset = 0;
    if (!append(source, new_size, &part, &offset)) return -1;
    if (!stub) free_blocks_.push_back(old_region);
    // The entry is looked up again through its index before its fields change.
    entry = &entries_[index];
    entry->part = part;
    entry->offset = offset;
  }

  // Re-file the entry under its new checksum.
  const auto [first, last] = entries_of_checksum_.equal_range(entry->checksum);
  for (auto it = first; it != last; ++it) {
    if (it->second == index) {
      entries_of_checksum_.erase(it);
      break;
    }
  }
  entry->size = new_size;
  entry->checksum = digest.checksum;
  entries_of_checksum_.emplace(entry->checksum, index);
  // The id is the same in every case; only where the data lives changes.
  return static_cast<int32_t>(entry->id);
}

int32_t LHB::add_delegated(const std::string& name, Stream* source, int32_t requested_id) {
  // With a storage_ delegate, the delegate stores the data and its error text is copied on
  // failure.
  const int32_t result = storage_->add_file(name, source, requested_id);
  if (result < 0) {
    last_error_ = storage_->last_error();
    return -1;
  }
  // A local record is added only when the delegate honoured a requested id. That record is an
  // entry with zero size, checksum, part and offset plus a name record, each added only if
  // missing.
  if (requested_id < 0 || result != requested_id) return result;
  const uint32_t id = static_cast<uint32_t>(result);
  if (first_entry_of_id_.find(id) == first_entry_of_id_.end()) append_entry({id, 0, 0, 0, 0});
  const std::string upper = upper_case(name);
  if (first_record_of_name_.find(upper) == first_record_of_name_.end()) append_name(id, upper);
  return result;
}

int32_t LHB::add_file(const std::string& name, Stream* source, int32_t requested_id) {
  last_error_.clear();
  const std::wstring& archive = wide_name_;
  // The name must leave room for the NUL that append_name writes after it.
  if (name.size() >= kNameLimit) {
    fail(L"LHB(%S): Unable to add %s: a name holds at most %zu characters", archive.c_str(),
         name.c_str(), kNameLimit - 1);
    return -1;
  }
  if (source == nullptr || source->handle() == -1) {
    fail(L"LHB(%S): Unable to add %s: its source is not open", archive.c_str(), name.c_str());
    return -1;
  }
  if (storage_ != nullptr) return add_delegated(name, source, requested_id);

  // Scene movies and pictures may have an alternative (the name with "Z" at
  // 5, 8, 14 and 24) that the scripts probe for; it is packed first.
  if (name.size() > 25 && (name.starts_with("EVENT") || name.starts_with("MOVIE")) &&
      name[5] != 'Z') {
    std::string alternative = name;
    alternative[5] = alternative[8] = alternative[14] = alternative[24] = 'Z';
    // The alternative is packed only when this archive does not know it yet and the file system
    // has it.
    if (g_fs != nullptr && first_record_of_name_.find(upper_case(alternative)) == first_record_of_name_.end() &&
        g_fs->exists(alternative, false)) {
      std::string path = alternative;
      ScopedStream alternative_source(g_fs->open(path));
      // The alternative gets an automatic id. If packing it fails, the whole call fails; an
      // alternative that does not open is skipped.
      if (alternative_source.is_open() && add_file(alternative, alternative_source.get(), -1) < 0) {
        return -1;
      }
    }
  }

  const std::string upper = upper_case(name);
  Digest digest_of_source;
  if (!digest(source, &digest_of_source)) return -1;
  // Entry sizes are 32 bits.
  if (digest_of_source.size > UINT32_MAX) {
    fail(L"LHB(%S): Unable to add %s: %llu bytes do not fit an entry", archive.c_str(), upper.c_str(),
         static_cast<unsigned long long>(digest_of_source.size));
    return -1;
  }

  // The name is resolved through its record even before rebuild_tables, so a
  // name added twice in one session updates its entry instead of orphaning it.
  const auto record = first_record_of_name_.find(upper);
  Entry* known = record == first_record_of_name_.end() ? nullptr : entry_by_id(names_[record->second.record].id);

  int32_t result;
  if (known == nullptr) {
    // A new name whose content already exists shares that entry's id, so the data is not stored
    // twice.
    const int64_t same = identical_entry(digest_of_source, source);
    if (same >= 0) {
      result = static_cast<int32_t>(entries_[static_cast<size_t>(same)].id);
    } else {
      // A requested id is used as given; otherwise next_id_ is used, which index_entry keeps past
      // every id seen.
      const uint64_t id = requested_id >= 0 ? static_cast<uint64_t>(requested_id) : next_id_;
      if (id >= kNoEntry) {
        fail(L"LHB(%S): Unable to add %s: no ids left", archive.c_str(), upper.c_str());
        return -1;
      }
      uint32_t part = 0;
      uint32_t offset = 0;
      if (!append(source, digest_of_source.size, &part, &offset)) return -1;
      append_entry({static_cast<uint32_t>(id), static_cast<uint32_t>(digest_of_source.size),
                    digest_of_source.checksum, part, offset});
      result = static_cast<int32_t>(id);
    }
  } else if (same_content(*known, digest_of_source, source)) {
    // Same name and same bytes: nothing is written.
    result = static_cast<int32_t>(known->id);
  } else {
    // Same name with new bytes: the entry keeps its id, and replace_content moves or overwrites
    // its data.
    result = replace_content(known, source, digest_of_source);
    if (result < 0) return -1;
  }

  if (record == first_record_of_name_.end()) {
    append_name(static_cast<uint32_t>(result), upper);
  } else if (known == nullptr) {
    // The name's record pointed at an id with no entry: it now names the data.
    names_[record->second.record].id = static_cast<uint32_t>(result);
    // Rebuilt because the record's id changed, and with it the answers flag and the id index.
    build_indexes();
  }
  return result;
}

bool LHB::rebuild_tables() {
  uint64_t slots = 0;
  // Ids 0, 7 and 3 give 8 slots; slots 1, 2, 4, 5 and 6 stay kNoEntry.
  for (const Entry& e : entries_) slots = std::max(slots, uint64_t{e.id} + 1);
  if (slots > kIdMapLimit) {
    fail(L"LHB(%S): the largest id %llu would need an id map of more than %llu slots",
         wide_name_.c_str(), static_cast<unsigned long long>(slots - 1),
         static_cast<unsigned long long>(kIdMapLimit));
    return false;
  }
  hash_table_.resize(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) hash_table_[i] = names_[i].hash;
  id_map_.assign(static_cast<size_t>(slots), kNoEntry);
  // When ids repeat, the later entry in table order takes the slot.
  for (uint32_t i = 0; i < entries_.size(); ++i) id_map_[entries_[i].id] = i;
  // answers depends on the id map and the hash table, so the indexes are rebuilt after both.
  build_indexes();
  return true;
}

bool LHB::save() {
  const std::wstring& archive = wide_name_;
  // The part data must be on disk before an index that points at it.
  for (uint32_t part : dirty_parts_) {
    // Each part is opened read-only just to fsync its descriptor. dirty_parts_ is cleared only
    // after the index is committed, so a failed save flushes the same parts again next time.
    ScopedStream file(open_part(part, PartMode::Read));
    if (!file.is_open() || ::fsync(file->handle()) != 0) {
      fail(L"LHB(%S): Unable to flush %s (%s)", archive.c_str(), part_path(part).c_str(),
           std::strerror(errno));
      return false;
    }
  }

  // The header always carries kVersion, even for an archive loaded from another version.
  const Header h{kVersion,
                 data_revision_,
                 part_count_,
                 static_cast<uint32_t>(entries_.size()),
                 static_cast<uint32_t>(names_.size()),
                 static_cast<uint32_t>(free_blocks_.size()),
                 static_cast<uint32_t>(id_map_.size())};
  const size_t total = kHeaderSize + static_cast<size_t>(h.tables_size());
  TrackedBuffer bytes(total, "LHB::save");
  uint8_t* p = bytes.data();
  encode_header(p, h);
  p += kHeaderSize;
  for (const Entry& e : entries_) encode_entry(p, e), p += kEntrySize;
  for (const NameRecord& r : names_) encode_name(p, r), p += kNameRecordSize;
  for (const FreeBlock& b : free_blocks_) encode_free_block(p, b), p += kFreeBlockSize;
  for (uint32_t slot : id_map_) put32(p, slot), p += 4;
  for (size_t i = 0; i < names_.size(); ++i) {
    // Names past the end of hash_table_ are written with the record's own hash.
    put32(p, i < hash_table_.size() ? hash_table_[i] : names_[i].hash);
    p += 4;
  }

  const std::string path = root_ + name_ + ".lhb";
  // The index is replaced as a whole, so a failed save leaves the previous index in place.
  AtomicFile file(path);
  if (!file.is_open()) {
    fail(L"LHB(%S): Unable to create %s.tmp (%s)", archive.c_str(), path.c_str(), std::strerror(errno));
    return false;
  }
  file.write(bytes.data(), static_cast<int64_t>(total));
  if (!file.commit()) {
    fail(L"LHB(%S): Unable to write %s (%s)", archive.c_str(), path.c_str(), std::strerror(errno));
    return false;
  }
  version_ = kVersion;
  dirty_parts_.clear();
  return true;
}

// ---- unpacking and checking ------------------------------------------------------

bool LHB::extract_to(int32_t id, const std::string& target) {
  const size_t slash = target.rfind('/');
  // Parent directories of the target are created first. A target without a slash, or with only a
  // leading one, needs none.
  if (slash != std::string::npos && slash > 0) Utils::make_path(target.substr(0, slash), 0777);
  ScopedStream entry(open(id));
  if (entry.get() == nullptr || entry->handle() == -1) return false;
  AtomicFile file(target);
  if (!file.is_open()) return false;
  entry->copy_to(file.stream());
  // A copy whose size differs from the entry marks the file failed, so commit refuses and the
  // temporary file is removed.
  if (file.stream()->size() != entry->size()) file.mark_failed();
  return file.commit();
}

bool LHB::extract_all(const std::string& destination) {
  // Every name of an entry is written, so identical files packed under
  // several names all come back.
  std::unordered_map<uint32_t, std::vector<uint32_t>> records_of_id;
  // Records are grouped by id in table order. Entries without any record are reported and skipped.
  for (uint32_t r = 0; r < names_.size(); ++r) records_of_id[names_[r].id].push_back(r);

  bool all_written = true;
  const int total = static_cast<int>(entries_.size());
  for (int i = 0; i < total; ++i) {
    const Entry& e = entries_[static_cast<size_t>(i)];
    // Progress is a single line rewritten with a carriage return, such as "3/10".
    std::printf("\r%i/%i", i + 1, total);
    std::fflush(stdout);
    const auto records = records_of_id.find(e.id);
    if (records == records_of_id.end()) {
      std::printf("\nID#%u has no name\n", e.id);
      continue;
    }
    for (uint32_t r : records->second) {
      const std::string name(record_name(names_[r]));
      const std::string target = destination + name;
      // The name is checked before it is joined to destination. A name that fails is reported and
      // counts as not written.
      if (!is_safe_name(name)) {
        Log::error(this, L"LHB(%S): %s would be written outside %s", wide_name_.c_str(),
                   name.c_str(), destination.c_str());
        std::printf("\n%s: the name leaves the destination; skipped\n", target.c_str());
        all_written = false;
        continue;
      }
      if (!extract_to(static_cast<int32_t>(e.id), target)) {
        std::printf("\n%s\n", target.c_str());
        all_written = false;
      }
    }
  }
  std::printf("\n");
  std::fflush(stdout);
  return all_written;
}

std::vector<std::string> LHB::verify() const {
  std::vector<std::string> problems;
  const auto label = [&](uint32_t index) {
    const Entry& e = entries_[index];
    return "entry " + std::to_string(index) + " (ID#" + std::to_string(e.id) + " " +
           name_of(static_cast<int32_t>(e.id)) + ")";
  };

  // Part files are opened once each; -1 marks one that does not open.
  std::unordered_map<uint32_t, ScopedStream> parts;
  // Each part is opened once and kept in parts, so the checksum pass reads through the stream that
  // measured its size.
  const auto part_size = [&](uint32_t number) -> int64_t {
    auto it = parts.find(number);
    if (it == parts.end()) it = parts.emplace(number, ScopedStream(open_part(number, PartMode::Read))).first;
    return it->second.is_open() ? it->second->size() : -1;
  };

  TrackedBuffer chunk(kChunk, "LHB::verify");
  std::unordered_map<uint32_t, uint32_t> first_with_id;
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    // The first entry of each id is remembered, and any later entry with that id is reported.
    const auto [seen, fresh] = first_with_id.emplace(e.id, i);
    if (!fresh) problems.push_back(label(i) + ": the id is also used by entry " + std::to_string(seen->second));
    if (is_stub(e)) continue;  // the data lives in another archive
    if (e.part == 0 || e.part > part_count_) {
      problems.push_back(label(i) + ": part " + std::to_string(e.part) + " is not one of the parts 1.." +
                         std::to_string(part_count_));
      // A part number above part_count_ is still looked up, so a missing file is reported too.
      // Part 0 is not a file and is skipped.
      if (e.part == 0) continue;
    }
    const int64_t available = part_size(e.part);
    if (available < 0) {
      problems.push_back(part_path(e.part) + " is missing (needed by " + label(i) + ")");
      continue;
    }
    const uint64_t end = uint64_t{e.offset} + e.size;
    if (end > static_cast<uint64_t>(available)) {
      problems.push_back(label(i) + ": bytes " + std::to_string(e.offset) + ".." + std::to_string(end) +
                         " run past the end of " + part_path(e.part) + " (" + std::to_string(available) +
                         " bytes)");
      continue;
    }
    // at cannot miss here, because part_size has just put this part in the map.
    Stream* part = parts.at(e.part).get();
    part->seek(e.offset, kSeekSet);
    uint32_t reg = Crc32::kInitial;
    uint64_t left = e.size;
    while (left > 0) {
      const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, kChunk));
      const int64_t got = part->read(chunk.data(), n);
      // A read of 0 or less ends the loop with left > 0, which is reported as a read failure.
      if (got <= 0) break;
      reg = Crc32::update(reg, chunk.data(), static_cast<size_t>(got));
      left -= static_cast<uint64_t>(got);
    }
    if (left > 0) {
      problems.push_back(label(i) + ": reading " + part_path(e.part) + " failed");
    } else if (reg != e.checksum) {
      problems.push_back(label(i) + ": the index says checksum " + hex32(e.checksum) + ", the data in " +
                         part_path(e.part) + " has " + hex32(reg));
    }
  }

  for (uint32_t r = 0; r < names_.size(); ++r) {
    const NameRecord& record = names_[r];
    const std::string_view name = record_name(record);
    const std::string what = "name record " + std::to_string(r) + " (" + std::string(name) + ")";
    const uint32_t hash = Utils::hash(name.data(), name.size(), 0);
    // A name that fills all kNameLimit bytes has no terminator inside the record.
    if (name.size() == kNameLimit) problems.push_back(what + ": the name has no NUL terminator");
    if (record.hash != hash) problems.push_back(what + ": the record's hash " + hex32(record.hash) + " is not the name's " + hex32(hash));
    if (hash_table_[r] != hash) problems.push_back(what + ": hash table element " + hex32(hash_table_[r]) + " is not the name's " + hex32(hash));
    // Checked against first_with_id, so a record is satisfied when any entry carries its id.
    if (first_with_id.find(record.id) == first_with_id.end()) {
      problems.push_back(what + ": refers to ID#" + std::to_string(record.id) + ", which has no entry");
    }
  }

  uint64_t slots = 0;
  for (const Entry& e : entries_) slots = std::max(slots, uint64_t{e.id} + 1);
  // The map must have exactly max id + 1 slots, the size rebuild_tables gives it.
  if (id_map_.size() != slots) {
    problems.push_back("the id map has " + std::to_string(id_map_.size()) + " slots; the largest id needs " +
                       std::to_string(slots));
  }
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    const uint32_t id = entries_[i].id;
    // Each entry must be reachable through its slot; the next loop checks the other direction,
    // that each used slot leads to an entry with its id.
    if (id >= id_map_.size() || id_map_[id] >= entries_.size() || entries_[id_map_[id]].id != id) {
      problems.push_back(label(i) + ": the id map does not lead to it");
    }
  }
  for (size_t slot = 0; slot < id_map_.size(); ++slot) {
    const uint32_t value = id_map_[slot];
    if (value == kNoEntry) continue;
    if (value >= entries_.size() || entries_[value].id != slot) {
      problems.push_back("id map slot " + std::to_string(slot) + " points to entry " + std::to_string(value) +
                         ", which does not carry ID#" + std::to_string(slot));
    }
  }

  for (size_t b = 0; b < free_blocks_.size(); ++b) {
    const FreeBlock& block = free_blocks_[b];
    const int64_t available = part_size(block.part);
    // A free block in a part that does not open, or reaching past the part's end, is reported.
    if (available < 0 || uint64_t{block.offset} + block.size > static_cast<uint64_t>(available)) {
      problems.push_back("free block " + std::to_string(b) + " (" + part_path(block.part) + ", offset " +
                         std::to_string(block.offset) + ", " + std::to_string(block.size) +
                         " bytes) lies outside its part file");
    }
  }
  return problems;
}
