// The story state of a play-through: numbered flags and named 16-bit
// variables in one fixed table, and its stored form, the variables block
// ("./GlobalFlags.dat" and the tail of every save file). No lock: callers on
// different threads are serialised by the game controller.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Stream;

enum class VarKind : uint32_t { Named = 0, Flag = 1 };

// One entry, exactly as stored (little-endian, no padding). A flag keeps its
// number in bytes 0-1 and its value in byte 2 of the name field; the bytes an
// entry's kind does not use are written as zero and ignored when read.
struct VarEntry {
  static constexpr size_t kNameSize = 16;  // 15 bytes and the NUL

  uint32_t kind;
  char name[kNameSize];
  int16_t value;
  uint8_t unused[2];

  bool is(VarKind k) const { return kind == static_cast<uint32_t>(k); }
  uint16_t flag_number() const;
  uint8_t flag_value() const { return static_cast<uint8_t>(name[2]); }
  // The name up to its NUL, at most 16 bytes (a stored block may lack it).
  std::string_view name_view() const;

  static VarEntry make_flag(uint16_t number, uint8_t value);
  static VarEntry make_named(std::string_view name, int16_t value);
};
static_assert(sizeof(VarEntry) == 24 && offsetof(VarEntry, name) == 4 &&
                  offsetof(VarEntry, value) == 20,
              "the stored entry layout");
static_assert(std::endian::native == std::endian::little, "entries are stored as in memory");

class Variables {
 public:
  static constexpr uint32_t kCapacity = 4096;
  static constexpr size_t kMaxNameLength = VarEntry::kNameSize - 1;

  // An empty table that becomes g_variables.
  Variables();
  virtual ~Variables();
  Variables(const Variables&) = delete;
  Variables& operator=(const Variables&) = delete;

  // Stores the value in the first flag with that number, appending a flag
  // when there is none, and shows "number=value" on the overlay. With a full
  // table a new flag is not stored (logged).
  void set_flag(uint16_t number, uint8_t value);
  // 0 when there is no such flag.
  uint8_t get_flag(uint16_t number) const;
  // Every flag to 0; the entries stay.
  void clear_flags();

  // Like set_flag for a named variable; shows "name=value". A name ends at
  // its first NUL; one longer than 15 bytes does not fit an entry and is
  // refused (logged), as is a new name when the table is full.
  void set_var(std::string_view name, int16_t value);
  // The stored 16 bits read as unsigned (-1 reads 65535); 0 when absent.
  int get_var(std::string_view name) const;
  // get_var of the first variable whose name begins with "FEELING"; -2 when
  // there is none.
  int get_feeling() const;
  void set_feeling(int16_t value);

  // Replaces `path` with the block (atomically); nothing when the table is
  // empty, so an existing file is never emptied.
  void save_file(const std::string& path) const;
  // The count entries at the stream's position; nothing for a closed stream.
  void write_block(Stream* stream) const;
  // merge_block of the file on disk, then logs the resulting count. A missing
  // file leaves the table as it was.
  void load_file(const std::string& path);
  // Replaces the table by the block from the stream's position to its end
  // (a remainder of less than one entry is ignored; beyond kCapacity entries
  // the rest is dropped, logged), then sets again every flag that was set
  // before and every REP variable that was 1.
  void merge_block(Stream* stream);

  uint32_t count() const { return count_; }
  const VarEntry& entry(uint32_t index) const { return entries_[index]; }

 private:
  VarEntry* find_flag(uint16_t number);
  const VarEntry* find_flag(uint16_t number) const;
  VarEntry* find_named(std::string_view name);
  const VarEntry* find_named(std::string_view name) const;
  // The next free entry, or null (logged) when the table is full.
  VarEntry* append(const char* what, std::string_view which);

  uint32_t count_ = 0;
  VarEntry entries_[kCapacity];
};

// The one table, set by its constructor and cleared by its destructor.
extern Variables* g_variables;
