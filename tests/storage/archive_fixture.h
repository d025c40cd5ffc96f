// Fixtures for the archive and file-system tests: an index writer that knows
// the byte layout independently of LHB (for hand-made and damaged indexes), a
// bitwise CRC register, a packer over LHB, and a capture of log lines.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

class Stream;

namespace storagetest {

// A memory stream holding `bytes`, positioned at 0; the caller owns it.
Stream* memory_with(const std::string& bytes);

// The CRC-32 register without the final inversion, one bit at a time.
uint32_t crc_register(const std::string& bytes);

// lookup2 of a name, as the index stores it.
uint32_t name_hash(const std::string& name);

struct RawEntry {
  uint32_t id, size, checksum, part, offset;
};
struct RawName {
  uint32_t id;
  std::string name;
  uint32_t hash;  // written as given; see with_hash
};
struct RawFree {
  uint32_t part, offset, size;
};

// An index file assembled byte by byte. Counts default to the table sizes;
// set the overrides to forge headers.
struct RawIndex {
  std::string magic{"LHB\0", 4};
  uint16_t version = 5;
  uint16_t revision = 0;
  uint32_t parts = 0;
  std::vector<RawEntry> entries;
  std::vector<RawName> names;
  std::vector<RawFree> free_blocks;
  std::vector<uint32_t> id_map;
  std::vector<uint32_t> hashes;  // empty: the names' hash fields
  int64_t entry_count = -1, name_count = -1, free_count = -1, map_count = -1;

  std::string bytes() const;
};

RawName with_hash(uint32_t id, const std::string& name);
// The id map a consistent index has for `entries`.
std::vector<uint32_t> id_map_for(const std::vector<RawEntry>& entries);

// Packs `files` (name, content) into a new archive `name` with LHB's own
// building operations and saves it; fails the test on any error.
void pack(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
          uint16_t revision = 0);

// Turns the log on and collects every line logged while it lives.
class LogCapture : public LogConsole {
 public:
  LogCapture();
  ~LogCapture();
  void notify(LogLevel level, const std::wstring& text) override;
  // True when a line of `level` contains `text`.
  bool contains(LogLevel level, const std::wstring& text);
  std::vector<std::wstring> lines(LogLevel level);

 private:
  std::mutex lock_;
  std::vector<std::pair<LogLevel, std::wstring>> received_;
};

}  // namespace storagetest
