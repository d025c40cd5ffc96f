/*
 * Keeps the flags and named variables in one fixed array of entries in their stored form, searched
 * linearly so that the first match wins, and appended to until kCapacity. The setters find or
 * append an entry and then echo the change on the overlay. The block is written straight from the
 * array. merge_block reads a block back into the array and then re-applies the flags and REP
 * variables that were set before the load. Every new entry, from a setter or from a merge, goes
 * through append, so once the table is full a new entry is dropped and logged.
 */
#include "routes/variables.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "routes/variables_overlay.h"
#include "storage/atomic_file.h"
#include "storage/stream.h"

Variables* g_variables = nullptr;

namespace {

// Used as a prefix by get_feeling but as the whole name by set_feeling, so an earlier variable
// such as "FEELINGX" is read in place of the "FEELING" that set_feeling writes.
constexpr std::string_view kFeelingPrefix = "FEELING";
constexpr std::string_view kReplayPrefix = "REP";

}  // namespace

uint16_t VarEntry::flag_number() const {
  // The number is copied out of bytes 0-1 rather than read through a cast of the char array; on
  // this little-endian layout flag 258 is stored as the bytes 0x02, 0x01.
  uint16_t number = 0;
  std::memcpy(&number, name, sizeof number);
  return number;
}

// strnlen stops at 16 bytes, so an entry from a block that lacks its NUL still gives a bounded
// view.
std::string_view VarEntry::name_view() const { return {name, strnlen(name, kNameSize)}; }

VarEntry VarEntry::make_flag(uint16_t number, uint8_t value) {
  // Value-initialised so that every byte the kind does not use is zero when written.
  VarEntry entry{};
  entry.kind = static_cast<uint32_t>(VarKind::Flag);
  std::memcpy(entry.name, &number, sizeof number);
  entry.name[2] = static_cast<char>(value);
  return entry;
}

VarEntry VarEntry::make_named(std::string_view name, int16_t value) {
  VarEntry entry{};
  entry.kind = static_cast<uint32_t>(VarKind::Named);
  // At most 15 bytes are copied, so name[15] keeps the NUL from the zeroed entry.
  std::memcpy(entry.name, name.data(), std::min(name.size(), kNameSize - 1));
  entry.value = value;
  return entry;
}

Variables::Variables() { g_variables = this; }

Variables::~Variables() {
  if (g_variables == this) g_variables = nullptr;
}

// ---- lookups: linear from the first entry; the first match wins ----------

VarEntry* Variables::find_flag(uint16_t number) {
  // The object is non-const here, so casting away the const that as_const added is allowed.
  return const_cast<VarEntry*>(std::as_const(*this).find_flag(number));
}

const VarEntry* Variables::find_flag(uint16_t number) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].is(VarKind::Flag) && entries_[i].flag_number() == number) return &entries_[i];
  }
  return nullptr;
}

VarEntry* Variables::find_named(std::string_view name) {
  return const_cast<VarEntry*>(std::as_const(*this).find_named(name));
}

const VarEntry* Variables::find_named(std::string_view name) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].is(VarKind::Named) && entries_[i].name_view() == name) return &entries_[i];
  }
  return nullptr;
}

VarEntry* Variables::append(const char* what, std::string_view which) {
  if (count_ >= kCapacity) {
    Log::error(this, L"Variables: Table is full (%u entries); %s %ls not stored", kCapacity, what,
               utf8_to_wide(which).c_str());
    return nullptr;
  }
  return &entries_[count_++];
}

// ---- flags ------------------------------------------------------------------

void Variables::set_flag(uint16_t number, uint8_t value) {
  VarEntry* entry = find_flag(number);
  if (entry == nullptr) {
    entry = append("flag", std::to_string(number));
    if (entry == nullptr) return;
    *entry = VarEntry::make_flag(number, value);
  } else {
    // An existing flag keeps its place in the table; only its value byte changes.
    entry->name[2] = static_cast<char>(value);
  }
  // Shown only after the value was stored; a refused new flag returns before this.
  VariablesOverlay::show(std::to_wstring(number) + L"=" + std::to_wstring(value));
}

uint8_t Variables::get_flag(uint16_t number) const {
  const VarEntry* entry = find_flag(number);
  return entry == nullptr ? 0 : entry->flag_value();
}

void Variables::clear_flags() {
  for (uint32_t i = 0; i < count_; ++i) {
    // The entries stay, so count_ and every entry's position are unchanged.
    if (entries_[i].is(VarKind::Flag)) entries_[i].name[2] = 0;
  }
}

// ---- named variables --------------------------------------------------------

namespace {
// Cuts the key the same way name_view reads it, so "ABC" followed by a NUL and more bytes matches
// the stored "ABC".
std::string_view up_to_nul(std::string_view name) { return name.substr(0, name.find('\0')); }
}  // namespace

void Variables::set_var(std::string_view name, int16_t value) {
  // A longer name would have to be shortened, and could then land on another
  // variable.
  const std::string_view key = up_to_nul(name);
  if (key.size() > kMaxNameLength) {
    Log::error(this, L"Variables: Name %ls is longer than %zu bytes; not stored",
               utf8_to_wide(key).c_str(), kMaxNameLength);
    return;
  }
  VarEntry* entry = find_named(key);
  if (entry == nullptr) {
    entry = append("variable", key);
    if (entry == nullptr) return;
    *entry = VarEntry::make_named(key, value);
  } else {
    entry->value = value;
  }
  VariablesOverlay::show(utf8_to_wide(key) + L"=" + std::to_wstring(value));
}

int Variables::get_var(std::string_view name) const {
  const VarEntry* entry = find_named(up_to_nul(name));
  return entry == nullptr ? 0 : static_cast<uint16_t>(entry->value);
}

int Variables::get_feeling() const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (entries_[i].is(VarKind::Named) && entries_[i].name_view().starts_with(kFeelingPrefix)) {
      return static_cast<uint16_t>(entries_[i].value);
    }
  }
  return -2;
}

void Variables::set_feeling(int16_t value) { set_var(kFeelingPrefix, value); }

// ---- the stored block -------------------------------------------------------

void Variables::save_file(const std::string& path) const {
  if (count_ == 0) return;
  AtomicFile file(path);
  write_block(file.stream());
  // For example, 10 entries must leave the position at 240; a shorter write is marked failed
  // before the commit.
  if (file.is_open() && file.stream()->tell() != static_cast<int64_t>(count_ * sizeof(VarEntry))) {
    file.mark_failed();
  }
  if (!file.commit()) {
    Log::error(this, L"Variables: Unable to write %ls", utf8_to_wide(path).c_str());
  }
}

void Variables::write_block(Stream* stream) const {
  if (stream == nullptr || stream->handle() == -1) return;
  stream->write(entries_, static_cast<int64_t>(count_ * sizeof(VarEntry)));
}

void Variables::load_file(const std::string& path) {
  // A missing file gives a stream whose handle is -1, so merge_block returns at once and the table
  // is left as it was.
  const ScopedStream file(new Stream(path, O_RDONLY));
  merge_block(file.get());
  Log::success(this, L"Variables: Loaded %i variables", static_cast<int>(count_));
}

void Variables::merge_block(Stream* stream) {
  if (stream == nullptr || stream->handle() == -1) return;

  // Copied first because the read below overwrites entries_ in place.
  const std::vector<VarEntry> old(entries_, entries_ + count_);

  // For example, 100 bytes left after the position give 4 entries (96 bytes); the last 4 bytes are
  // ignored.
  const int64_t available = std::max<int64_t>(0, stream->size() - stream->tell());
  int64_t stored = available / static_cast<int64_t>(sizeof(VarEntry));
  if (stored > kCapacity) {
    Log::error(this, L"Variables: Block holds %lld entries; only the first %u are kept",
               static_cast<long long>(stored), kCapacity);
    stored = kCapacity;
  }
  const int64_t got = stream->read(entries_, stored * static_cast<int64_t>(sizeof(VarEntry)));
  // Counted from the bytes actually read, so a short read keeps only its complete entries.
  count_ =
      static_cast<uint32_t>(std::max<int64_t>(got, 0) / static_cast<int64_t>(sizeof(VarEntry)));

  // What was ever set in this run stays set: flags, and unlocked replays.
  for (const VarEntry& entry : old) {
    if (entry.is(VarKind::Flag) && entry.flag_value() != 0) {
      // Set back to 1 rather than to the old value: a flag that was 3 and reads 0 from the block
      // ends as 1, and it is appended if the block lacks it.
      set_flag(entry.flag_number(), 1);
    } else if (entry.is(VarKind::Named) && entry.name_view().starts_with(kReplayPrefix) &&
               entry.value == 1) {
      // Only a REP variable whose value was exactly 1 is set again.
      set_var(entry.name_view(), 1);
    }
  }
}
