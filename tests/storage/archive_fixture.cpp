/*
 * Builds inputs for the archive tests: memory streams, a bitwise CRC register, name hashes, id
 * maps and index files written byte by byte, plus a packer that drives LHB and a log sink.
 * RawIndex::bytes writes a fixed header followed by the entry, name, free-block, id-map and hash
 * tables, each number little-endian. Counts can be forced to values that don't match the tables.
 * LogCapture stores lines in notify and reads them in lines, both under lock_.
 */
#include "archive_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/memory_manager.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "storage/lhb.h"
#include "storage/stream.h"

namespace storagetest {

namespace {

// Little-endian, low byte first: 0x1234 is written as 0x34 then 0x12.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// A forced count of −1 or less means "use the table's real size"; 0 or more replaces it, which is
// how headers are forged.
uint32_t count(int64_t forced, size_t actual) {
  return forced >= 0 ? static_cast<uint32_t>(forced) : static_cast<uint32_t>(actual);
}

}  // namespace

Stream* memory_with(const std::string& bytes) {
  Stream* s = new Stream();
  // The write leaves the position at the end, so the stream is sought back to 0 before it is
  // returned.
  s->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  s->seek(0, kSeekSet);
  return s;
}

uint32_t crc_register(const std::string& bytes) {
  // Starts from all ones and returns without the final inversion; each byte is folded in low bit
  // first, shifting right and applying the polynomial when the bit shifted out is 1.
  uint32_t reg = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    reg ^= c;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return reg;
}

// Seed 0, the same one the index stores for names.
uint32_t name_hash(const std::string& name) { return Utils::hash(name.data(), name.size(), 0); }

RawName with_hash(uint32_t id, const std::string& name) { return {id, name, name_hash(name)}; }

std::vector<uint32_t> id_map_for(const std::vector<RawEntry>& entries) {
  uint32_t slots = 0;
  // One slot per id up to the largest, so ids {10, 3} give 11 slots with map[10] = 0 and map[3] =
  // 1; ids that no entry uses stay 0xFFFFFFFF, and with duplicate ids the later entry wins.
  for (const RawEntry& e : entries) slots = std::max(slots, e.id + 1);
  std::vector<uint32_t> map(slots, 0xFFFFFFFFu);
  for (size_t i = 0; i < entries.size(); ++i) map[entries[i].id] = static_cast<uint32_t>(i);
  return map;
}

std::string RawIndex::bytes() const {
  std::string out = magic;
  put16(out, version);
  put16(out, revision);
  put32(out, parts);
  put32(out, count(entry_count, entries.size()));
  put32(out, count(name_count, names.size()));
  put32(out, count(free_count, free_blocks.size()));
  put32(out, count(map_count, id_map.size()));
  for (const RawEntry& e : entries) {
    for (uint32_t v : {e.id, e.size, e.checksum, e.part, e.offset}) put32(out, v);
  }
  for (const RawName& n : names) {
    put32(out, n.id);
    put32(out, n.hash);
    std::string field = n.name;
    // Names take a fixed 64-byte field: shorter ones are padded with zero bytes, longer ones are
    // cut to 64.
    field.resize(64, '\0');
    out += field;
  }
  for (const RawFree& f : free_blocks) {
    for (uint32_t v : {f.part, f.offset, f.size}) put32(out, v);
  }
  for (uint32_t slot : id_map) put32(out, slot);
  // With no hash table given, each name's hash field is written again, in name order.
  if (hashes.empty()) {
    for (const RawName& n : names) put32(out, n.hash);
  } else {
    for (uint32_t h : hashes) put32(out, h);
  }
  return out;
}

void pack(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
          uint16_t revision) {
  LHB* archive = new LHB(name);
  archive->load();  // packing into an existing archive updates it
  archive->set_data_revision(revision);
  for (const auto& [entry, content] : files) {
    Stream* source = memory_with(content);
    // add_file returns a negative value on failure; the archive's last error is printed with the
    // entry name.
    EXPECT_GE(archive->add_file(entry, source), 0) << entry << ": " << wide_to_utf8(archive->last_error());
    tracked_delete(&source);
  }
  // The tables are rebuilt before saving so the saved index describes the files just added.
  EXPECT_TRUE(archive->rebuild_tables());
  EXPECT_TRUE(archive->save()) << wide_to_utf8(archive->last_error());
  tracked_delete(&archive);
}

LogCapture::LogCapture() {
  // Debug and verbose output are turned on so Info and Success lines reach the capture; the
  // destructor sets them to false and 0, not to their earlier values.
  debug_enabled = true;
  verbose_level = 2;
  Log::attach_console(this);
}

LogCapture::~LogCapture() {
  debug_enabled = false;
  verbose_level = 0;
  Log::attach_console(nullptr);
}

void LogCapture::notify(LogLevel level, const std::wstring& text) {
  std::lock_guard guard(lock_);
  received_.emplace_back(level, text);
}

// A line matches when it contains text anywhere, not only when it equals it.
bool LogCapture::contains(LogLevel level, const std::wstring& text) {
  for (const std::wstring& line : lines(level)) {
    if (line.find(text) != std::wstring::npos) return true;
  }
  return false;
}

std::vector<std::wstring> LogCapture::lines(LogLevel level) {
  // The matching lines are copied out under the lock, so callers never read received_ while notify
  // appends to it.
  std::lock_guard guard(lock_);
  std::vector<std::wstring> out;
  for (const auto& [l, text] : received_) {
    if (l == level) out.push_back(text);
  }
  return out;
}

}  // namespace storagetest
