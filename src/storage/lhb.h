// LHB archives: an index file NAME.lhb (a header and five tables) plus part
// files NAME.001, NAME.002, ... holding the entries' bytes. The class loads the
// index, finds entries by name and id, and is itself the back-end of the entry
// streams it opens, which read straight from the part files. It also builds,
// verifies and unpacks archives for the data tools.
//
// Threads: after load() the tables are only read, so find, name_of, has_data
// and open may run on several threads at once (the main thread and the script
// preload threads). Building (add_file, save, rebuild_tables, extract_all) is
// single-threaded and must not overlap with readers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/uniobj.h"
#include "storage/stream.h"

class LHB : private UniObj, public StreamMethods {
 public:
  // The three fixed-size records of the index, in host form; lhb.cpp holds the
  // one little-endian codec for them.
  struct Entry {
    uint32_t id;
    uint32_t size;      // 0 with part 0: a stub whose data lives in another archive
    uint32_t checksum;  // Crc32 register of the data
    uint32_t part;      // 1-based part file number
    uint32_t offset;    // byte offset in that part file
  };
  struct NameRecord {
    uint32_t id;
    uint32_t hash;      // lookup2 of the name
    char name[64];      // upper case, NUL-terminated; kept as stored
  };
  struct FreeBlock {
    uint32_t part;
    uint32_t offset;
    uint32_t size;
  };

  static constexpr size_t kHeaderSize = 28;
  static constexpr size_t kEntrySize = 20;
  static constexpr size_t kNameRecordSize = 72;
  static constexpr size_t kFreeBlockSize = 12;
  static constexpr uint16_t kVersion = 5;
  // Names are stored NUL-terminated in 64 bytes.
  static constexpr size_t kNameLimit = 64;
  static constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
  static constexpr const char* kInvalidName = "INVALID_IDX :(";

  // `name` is the base path of the archive ("DATA", "lang_EN", "out/DATA");
  // `root` goes in front of the index and part file names.
  explicit LHB(const std::string& name, const std::string& root = {});
  ~LHB() override;
  bool init() override { return true; }

  // Reads the index. False without a message when the index file does not
  // open; false with one error line (file and byte offset) when it is not an
  // index or is cut short. On failure the tables are left empty.
  bool load();

  // The id a name refers to, -1 when absent; names compare exactly.
  int32_t find(std::string_view name) const;
  // The first name record's name for `id`, or kInvalidName.
  std::string name_of(int32_t id) const;
  // A new stream over the entry (the caller owns it), or null. A stub, or an
  // entry whose part file is missing or too short, falls back to the file
  // system by name; that fallback never comes back to this entry.
  Stream* open(int32_t id);
  // Whether the first entry with `id` names a part file that opens.
  bool has_data(int32_t id) const;
  uint16_t data_revision() const { return data_revision_; }
  const std::string& name() const { return name_; }

  // True while this thread is inside open(id) of this archive; the file system
  // skips such entries when it resolves a fallback by name.
  bool opening(int32_t id) const;

  // ---- building (data tools) ----

  // Packs the bytes of `source` under `name` (upper-cased here) and answers
  // the entry's id, or -1 with last_error() set. Identical content is stored
  // once; a known name with new content reuses free space where it can.
  // find and open see a new entry only after rebuild_tables().
  int32_t add_file(const std::string& name, Stream* source, int32_t requested_id = -1);
  // Recomputes the hash table and the id map from the records. False when the
  // largest id would need an id map beyond kIdMapLimit slots.
  bool rebuild_tables();
  // Writes the index (atomically: a failure leaves the previous index). Part
  // files written since the last save are flushed to disk first.
  bool save();
  // Writes every entry, under each of its names, below `destination` (which
  // ends in "/" or is empty). False when any entry could not be written.
  bool extract_all(const std::string& destination);
  // Writes one entry to the file `target`, creating its directories.
  bool extract_to(int32_t id, const std::string& target);
  // Every inconsistency between the index, its lookup tables and the part
  // files, one readable line each; empty when the archive is sound.
  std::vector<std::string> verify() const;

  void set_data_revision(uint16_t revision) { data_revision_ = revision; }
  // Delegation: add_file stores the data in `storage` (not owned) and keeps a
  // stub entry here when the id it got is the one requested.
  void set_storage(LHB* storage) { storage_ = storage; }
  // The message of the last failed load or building operation.
  const std::wstring& last_error() const { return last_error_; }

  // Read-only views of the tables, for the tools.
  uint32_t part_count() const { return part_count_; }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<NameRecord>& names() const { return names_; }
  const std::vector<FreeBlock>& free_blocks() const { return free_blocks_; }
  const std::vector<uint32_t>& id_map() const { return id_map_; }
  const std::vector<uint32_t>& hash_table() const { return hash_table_; }

  // Bytes of the name field up to its NUL (at most 64).
  static std::string_view record_name(const NameRecord& record);
  // "DATA.007", "DATA.1000".
  std::string part_path(uint32_t number) const;
  static std::string upper_case(std::string_view text);
  // True when a name written below a destination stays below it: relative,
  // with no empty, "." or ".." component.
  static bool is_safe_name(std::string_view name);

  // ---- entry stream back-end ----
  int64_t seek(Stream* stream, int64_t offset, int whence) override;
  int64_t size(Stream* stream) override;
  int64_t resize(Stream* stream, int64_t length) override;
  int64_t read(Stream* stream, void* buffer, int64_t length) override;
  int64_t write(Stream* stream, const void* buffer, int64_t length) override;
  void close(Stream* stream) override;

  static constexpr uint64_t kIdMapLimit = uint64_t{1} << 28;
  // New parts start before one would reach 2 GiB.
  static constexpr int64_t kPartBudget = INT32_MAX;

 private:
  enum class PartMode { Read = 0, Create = 1, Update = 2 };

  // Length and checksum of a source stream.
  struct Digest {
    uint64_t size = 0;
    uint32_t checksum = 0;
  };

  Stream* open_part(uint32_t number, PartMode mode) const;
  void clear();
  void build_indexes();
  void index_name(uint32_t record);
  void index_entry(uint32_t index);
  bool id_mapped(uint32_t id) const;
  static bool is_stub(const Entry& entry) { return entry.size == 0 && entry.part == 0; }
  // The entry open(id) reads, or for an id not yet in the id map the first
  // entry with it; null when no entry has the id.
  Entry* entry_by_id(uint32_t id);
  int32_t find_by_scan(std::string_view name, size_t from) const;

  // Building helpers; each answers false with last_error_ set.
  bool digest(Stream* source, Digest* out);
  bool same_content(const Entry& entry, const Digest& digest, Stream* source) const;
  int64_t identical_entry(const Digest& digest, Stream* source) const;
  bool new_part();
  bool append(Stream* source, uint64_t size, uint32_t* part, uint32_t* offset);
  bool write_at(uint32_t part, uint32_t offset, Stream* source, uint64_t size);
  bool copy_source(Stream* source, Stream* target, uint64_t size, uint32_t part);
  int32_t replace_content(Entry* entry, Stream* source, const Digest& digest);
  int32_t add_delegated(const std::string& upper, Stream* source, int32_t requested_id);
  void append_entry(const Entry& entry);
  void append_name(uint32_t id, const std::string& upper);
  void fail(const wchar_t* format, ...);
  void close_append_stream();

  std::string name_;
  std::wstring wide_name_;  // for log lines
  std::string root_;
  uint16_t version_ = kVersion;
  uint16_t data_revision_ = 0;
  uint32_t part_count_ = 0;
  std::vector<Entry> entries_;
  std::vector<NameRecord> names_;
  std::vector<FreeBlock> free_blocks_;
  std::vector<uint32_t> id_map_;
  std::vector<uint32_t> hash_table_;

  // Lookup indexes beside the tables, giving the same answers as the linear
  // scans they replace. Rebuilt by load and rebuild_tables, extended by
  // add_file; read-only while the archive is shared between threads.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct NameSlot {
    uint32_t record;  // the name's first record
    uint32_t id;      // that record's id
    bool answers;     // its hash table element is right and its id is mapped
  };
  std::unordered_map<std::string, NameSlot, NameHash, std::equal_to<>> first_record_of_name_;
  std::unordered_map<uint32_t, uint32_t> first_record_of_id_;
  std::unordered_map<uint32_t, uint32_t> first_entry_of_id_;
  std::unordered_multimap<uint32_t, uint32_t> entries_of_checksum_;

  // Building state.
  uint64_t next_id_ = 0;       // the id the next automatic add gets
  int64_t budget_ = -1;        // bytes in the newest part; -1 until first needed
  Stream* append_stream_ = nullptr;  // the newest part, open while building
  uint32_t append_part_ = 0;
  std::vector<uint32_t> dirty_parts_;
  LHB* storage_ = nullptr;
  std::wstring last_error_;
};
