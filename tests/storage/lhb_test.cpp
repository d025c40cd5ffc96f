/*
 * Exercises the LHB archive reader and writer against index and part files built in a temporary
 * directory. RawIndex, pack, with_hash and id_map_for from the archive fixture lay out index bytes
 * by hand, and write_file supplies part files named after the archive with a numeric suffix.
 * LHB::load, find, open, add_file, rebuild_tables, save and verify are checked against those
 * files, while LogCapture records the error lines each failure must log. Writing tests add
 * entries, then call rebuild_tables before save, or before the names of new entries can be found.
 */
#include "storage/lhb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <unordered_map>

#include "archive_fixture.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "storage/crc32.h"
#include "storage/fs.h"
#include "storage/stream.h"
#include "support/temp_dir.h"

namespace {

using storagetest::crc_register;
using storagetest::id_map_for;
using storagetest::LogCapture;
using storagetest::memory_with;
using storagetest::pack;
using storagetest::RawIndex;
using storagetest::with_hash;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;


// The whole content of a stream from its start; "<null>" or "<closed>" when
// there is none.
std::string read_all(Stream* s) {
  // A null stream and a stream whose handle is -1 get separate markers, so a comparison against
  // real content fails with a readable value.
  if (s == nullptr) return "<null>";
  if (s->handle() == -1) return "<closed>";
  std::string out;
  char buffer[7];  // small on purpose: many reads per entry
  // Rewinding first makes the result independent of any earlier seek or read; the loop ends on the
  // first read that returns zero or a negative count.
  s->seek(0, kSeekSet);
  for (int64_t got; (got = s->read(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
  return out;
}

// Opens the entry, reads it whole and passes the stream, null or not, to tracked_delete; a failed
// open yields "<null>" from read_all.
std::string open_and_read(LHB* archive, int32_t id) {
  Stream* s = archive->open(id);
  std::string out = read_all(s);
  tracked_delete(&s);
  return out;
}

// Wraps the content in a memory stream and returns the id add_file chose, or -1 when it refused;
// the default request of -1 lets the archive pick the id.
int32_t add(LHB* archive, const std::string& name, const std::string& content, int32_t requested = -1) {
  Stream* source = memory_with(content);
  const int32_t id = archive->add_file(name, source, requested);
  tracked_delete(&source);
  return id;
}

// Two different 8-byte strings with the same CRC-32 register, found by the
// birthday bound (about 80,000 tries). The bytes must vary in every bit: CRC
// is linear, so strings that differ only in a few bits may never collide.
std::pair<std::string, std::string> crc_collision() {
  // Maps each checksum seen so far to the first string that produced it.
  std::unordered_map<uint32_t, std::string> seen;
  // A fixed seed and a linear congruential step make the search deterministic, so every run finds
  // the same pair.
  uint64_t state = 0x9E3779B97F4A7C15u;
  // The loop has no exit other than a found collision.
  for (;;) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The eight raw bytes of the state, in memory order, form the candidate string.
    const std::string text(reinterpret_cast<const char*>(&state), sizeof state);
    // emplace keeps the stored string when the checksum is already a key, and fresh is then false;
    // comparing the strings skips the case of the generator yielding the same eight bytes twice.
    const auto [it, fresh] = seen.emplace(Crc32::of(text.data(), text.size()), text);
    if (!fresh && it->second != text) return {it->second, text};
  }
}

TEST(LHB, ChecksumIsTheInvertedCrc32) {
  EXPECT_EQ(Crc32::of("123456789", 9), ~0xCBF43926u);
  EXPECT_EQ(Crc32::of("", 0), 0xFFFFFFFFu);
  std::string text;
  for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>(i * 7 + 3));
  // Any split and alignment gives the bitwise result.
  const uint32_t whole = crc_register(text);
  EXPECT_EQ(Crc32::of(text.data(), text.size()), whole);
  // Thirteen is an odd split point, so update resumes from a partial register at an unaligned
  // address and must reach the same value as one pass.
  EXPECT_EQ(Crc32::update(Crc32::of(text.data(), 13), text.data() + 13, text.size() - 13), whole);
}

TEST(LHB, LoadsAnEmptyIndex) {
  TempDir dir;
  write_file("DATA.lhb", RawIndex{}.bytes());
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  EXPECT_TRUE(archive.entries().empty());
  EXPECT_TRUE(archive.names().empty());
  EXPECT_EQ(archive.find("A"), -1);
  // An empty archive answers every lookup with -1, the "INVALID_IDX :(" marker or a null stream,
  // without failing.
  EXPECT_EQ(archive.name_of(0), "INVALID_IDX :(");
  EXPECT_EQ(archive.open(0), nullptr);
}

TEST(LHB, RejectsDamagedIndexes) {
  // one_entry is a small valid index whose byte string seeds the truncated cases below.
  RawIndex one_entry;
  // Entry fields in order are id, size, checksum, part and offset, as the later tests read them
  // back.
  one_entry.entries = {{0, 1, 0, 1, 0}};
  one_entry.id_map = {0};
  RawIndex many;
  // Counts of 0xFFFFFFFF with no table bytes behind them must be reported as cut short.
  many.entry_count = 0xFFFFFFFF;
  many.name_count = 0xFFFFFFFF;
  RawIndex forged_map;
  // An id map count of 1000 with no map bytes present.
  forged_map.map_count = 1000;
  const std::string whole = one_entry.bytes();

  struct Case {
    const char* label;
    std::string bytes;
    const wchar_t* message;
  };
  // The first case replaces the first four bytes with "LHB!" and keeps the rest of a valid index.
  const Case cases[] = {
      {"fourth magic byte", std::string("LHB!", 4) + whole.substr(4), L"LHB: Invalid file format."},
      {"three bytes", "LHB", L"LHB: Invalid file format."},
      {"header cut short", whole.substr(0, 20), L"the header needs 28 bytes"},
      {"entry table cut short", whole.substr(0, whole.size() - 5), L"is cut short"},
      {"counts of 4 billion", many.bytes(), L"is cut short"},
      {"id map count beyond the file", forged_map.bytes(), L"is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file("DATA.lhb", c.bytes);
    LogCapture log;
    LHB archive("DATA");
    EXPECT_FALSE(archive.load());
    // A failed load leaves entries and the id map empty, so nothing from a partly parsed index
    // stays visible.
    EXPECT_TRUE(archive.entries().empty());
    EXPECT_TRUE(archive.id_map().empty());
    // last_error is printed only as a diagnostic when the expected log line is absent.
    EXPECT_TRUE(log.contains(LogLevel::Error, c.message)) << wide_to_utf8(archive.last_error());
  }

  TempDir dir;
  LogCapture log;
  // A missing index file makes load return false without logging any error.
  LHB missing("NOPE");
  EXPECT_FALSE(missing.load());
  EXPECT_TRUE(log.lines(LogLevel::Error).empty()) << "a missing index is the caller's to report";
}

// Bytes after the tables are ignored (an index is never truncated in place).
TEST(LHB, IgnoresBytesAfterTheTables) {
  TempDir dir;
  RawIndex index;
  index.entries = {{0, 3, crc_register("abc"), 1, 0}};
  index.names = {with_hash(0, "A")};
  index.id_map = {0};
  // Bytes appended after a valid index must not change what load reads.
  write_file("DATA.lhb", index.bytes() + "trailing garbage");
  write_file("DATA.001", "abc");
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  EXPECT_EQ(open_and_read(&archive, archive.find("A")), "abc");
}

TEST(LHB, LookupRules) {
  TempDir dir;
  RawIndex index;
  index.parts = 1;
  // Two 3-byte entries, ids 0 and 10, at offsets 0 and 3 of part 1.
  index.entries = {{0, 3, 0, 1, 0}, {10, 3, 0, 1, 3}};
  index.id_map = id_map_for(index.entries);  // 11 slots, 1..9 empty
  index.names = {
      with_hash(0, "FIRST.TXT"),   with_hash(0, "SECOND.TXT"),  // two names, one id
      with_hash(5, "GAP.TXT"),                                  // empty id map slot
      with_hash(20, "BEYOND.TXT"),                              // id past the map
      {10, "BADHASH.TXT", 1},                                   // hash table disagrees
      with_hash(7, "TWICE.TXT"),   with_hash(10, "TWICE.TXT"),  // first record unusable
  };
  write_file("DATA.lhb", index.bytes());
  write_file("DATA.001", "aaabbb");
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());

  EXPECT_EQ(archive.find("FIRST.TXT"), 0);
  EXPECT_EQ(archive.find("SECOND.TXT"), 0);
  EXPECT_EQ(archive.find("first.txt"), -1) << "names compare exactly";
  EXPECT_EQ(archive.find("GAP.TXT"), -1);
  EXPECT_EQ(archive.find("BEYOND.TXT"), -1);
  EXPECT_EQ(archive.find("BADHASH.TXT"), -1);
  // TWICE.TXT's first record names id 7, an empty map slot, so lookup goes on to the second record
  // and returns 10.
  EXPECT_EQ(archive.find("TWICE.TXT"), 10);
  EXPECT_EQ(archive.find(""), -1);

  EXPECT_EQ(archive.name_of(0), "FIRST.TXT") << "the earlier record's name";
  // Id 10 is named first by BADHASH.TXT, so name_of returns that name even though find rejects the
  // record's hash.
  EXPECT_EQ(archive.name_of(10), "BADHASH.TXT");
  // An empty slot and a negative id both give the marker.
  EXPECT_EQ(archive.name_of(3), "INVALID_IDX :(");
  EXPECT_EQ(archive.name_of(-1), "INVALID_IDX :(");

  EXPECT_TRUE(archive.has_data(0));
  // Id 5 has a name record but no entry behind its map slot.
  EXPECT_FALSE(archive.has_data(5));

  // Part numbers are padded to three digits and written in full when longer.
  EXPECT_EQ(archive.part_path(7), "DATA.007");
  EXPECT_EQ(archive.part_path(1000), "DATA.1000");
}

TEST(LHB, EntryStreamReadsAWindowOfThePart) {
  TempDir dir;
  std::string part = "HEAD-";
  const std::string content = "0123456789abcdefghijABCDEFGHIJ";  // 30 bytes at offset 5
  part += content + "-TAIL";
  RawIndex index;
  index.parts = 1;
  index.entries = {{42, 30, crc_register(content), 1, 5}};
  index.id_map = id_map_for(index.entries);
  index.names = {with_hash(42, "E.BIN")};
  write_file("DATA.lhb", index.bytes());
  write_file("DATA.001", part);

  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  Stream* s = archive.open(42);
  ASSERT_NE(s, nullptr);
  // The entry stream reports the entry id as its handle.
  EXPECT_EQ(s->handle(), 42);
  EXPECT_EQ(s->size(), 30);
  char buffer[100];
  EXPECT_EQ(s->seek(20, kSeekSet), 20);
  // Reads are clipped to the entry window: from position 20 only 10 of the 100 requested bytes
  // remain, and nothing of "-TAIL" is returned.
  EXPECT_EQ(s->read(buffer, 100), 10);
  EXPECT_EQ(std::string(buffer, 10), "ABCDEFGHIJ");
  EXPECT_EQ(s->read(buffer, 100), 0);
  EXPECT_TRUE(s->eof());
  EXPECT_EQ(s->seek(-4, kSeekEnd), 26);
  // From position 26, a seek of -30 gives -4, which wraps to 0xFFFFFFFC; a read there returns
  // nothing.
  EXPECT_EQ(s->seek(-30, kSeekCur), static_cast<int64_t>(0xFFFFFFFCu)) << "32-bit wrap-around";
  EXPECT_EQ(s->read(buffer, 1), 0);
  EXPECT_EQ(s->seek(50, kSeekSet), 50) << "past the end without growing";
  EXPECT_EQ(s->size(), 30);
  EXPECT_EQ(s->seek(3, 9), 50) << "an unknown whence keeps the position";
  // The entry stream is read-only: write stores nothing and resize leaves the size at 30.
  EXPECT_EQ(s->write("x", 1), 0);
  s->resize(5);
  EXPECT_EQ(s->size(), 30);
  // read_all rewinds, so the whole window still reads back after the odd seeks.
  EXPECT_EQ(read_all(s), content);
  tracked_delete(&s);
}

TEST(LHB, OpenFailsCleanly) {
  TempDir dir;
  RawIndex index;
  index.parts = 2;
  index.entries = {
      {0, 4, 0, 1, 0},   // fine
      {10, 4, 0, 2, 0},  // part 2 missing
      {20, 4, 0, 1, 2},  // runs past the end of part 1
      {30, 0, 0, 0, 0},  // stub, no file system to fall back to
  };
  index.id_map = id_map_for(index.entries);
  index.id_map.push_back(9);  // slot 31 points outside the entry table
  index.names = {with_hash(0, "OK"), with_hash(10, "NOPART"), with_hash(20, "SHORT"),
                 with_hash(30, "STUB"), with_hash(31, "OUTSIDE")};
  write_file("DATA.lhb", index.bytes());
  write_file("DATA.001", "abcd");
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  // The sound entry opens even though the others in the same archive are broken.
  EXPECT_EQ(open_and_read(&archive, 0), "abcd");

  struct Case {
    int32_t id;
    const wchar_t* detail;
  };
  // Each failure logs its cause: the missing part file, the overrun, the stub's id and name, the
  // entry index outside the table, and for -1 the id printed as unsigned 32-bit (4294967295) with
  // the marker name.
  const Case cases[] = {{10, L"DATA.002"}, {20, L"runs past the end of DATA.001"},
                        {30, L"Unable to open file ID#30 (STUB)"}, {31, L"entry 9 of 4"},
                        {-1, L"Invalid file index ID#4294967295 (INVALID_IDX :()"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    LogCapture log;
    EXPECT_EQ(archive.open(c.id), nullptr);
    EXPECT_TRUE(log.contains(LogLevel::Error, c.detail));
  }
}

TEST(LHB, EmptyFileIsAnEntryNotAStub) {
  TempDir dir;
  pack("DATA", {{"EMPTY.TXT", ""}, {"FULL.TXT", "x"}});
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  // The zero-size entry opens as a stream of size 0, whereas the stub in OpenFailsCleanly fails to
  // open.
  Stream* s = archive.open(archive.find("EMPTY.TXT"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size(), 0);
  tracked_delete(&s);
  EXPECT_TRUE(archive.verify().empty());
}

// The saved index, byte for byte, against the layout written out by hand.
TEST(LHB, SavedIndexMatchesTheFormat) {
  TempDir dir;
  // Names are stored uppercased, B/COPY.TXT shares id 0 with b/one.txt because their content
  // matches, ids step 0 then 10, and the final 7 is the revision.
  pack("DATA", {{"b/one.txt", "first"}, {"TWO.TXT", "second!"}, {"B/COPY.TXT", "first"}}, 7);

  RawIndex expected;
  expected.revision = 7;
  expected.parts = 1;
  // Only two entries: the part holds "first" at offset 0 and "second!" at offset 5, back to back.
  expected.entries = {{0, 5, crc_register("first"), 1, 0}, {10, 7, crc_register("second!"), 1, 5}};
  expected.names = {with_hash(0, "B/ONE.TXT"), with_hash(10, "TWO.TXT"), with_hash(0, "B/COPY.TXT")};
  expected.id_map = id_map_for(expected.entries);
  EXPECT_EQ(read_file("DATA.lhb"), expected.bytes());
  EXPECT_EQ(read_file("DATA.001"), "firstsecond!");

  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  EXPECT_EQ(archive.data_revision(), 7);
  EXPECT_EQ(open_and_read(&archive, archive.find("B/COPY.TXT")), "first");
  EXPECT_EQ(open_and_read(&archive, archive.find("TWO.TXT")), "second!");
}

TEST(LHB, IdsAndNames) {
  TempDir dir;
  // Automatic ids walk the table: ids 5 then 14 give 15, not 24.
  RawIndex index;
  index.parts = 1;
  index.entries = {{5, 1, crc_register("a"), 1, 0}, {14, 1, crc_register("b"), 1, 1}};
  index.id_map = id_map_for(index.entries);
  index.names = {with_hash(5, "A"), with_hash(14, "B")};
  write_file("DATA.lhb", index.bytes());
  write_file("DATA.001", "ab");

  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  EXPECT_EQ(add(&archive, "C", "c"), 15);
  EXPECT_EQ(add(&archive, "D", "d", 1000), 1000) << "a requested id is kept";
  // After the requested 1000, the next automatic id is 1010.
  EXPECT_EQ(add(&archive, "E", "e"), 1010);
  EXPECT_EQ(add(&archive, "lower/case", "a"), 5) << "identical content is stored once";
  // Names are stored uppercased.
  EXPECT_EQ(archive.names().back().name, std::string("LOWER/CASE"));
  EXPECT_EQ(archive.find("C"), -1) << "new entries wait for rebuild_tables";
  EXPECT_EQ(archive.find("LOWER/CASE"), 5) << "a new name for a mapped id is found at once";

  // A 63-character name is the longest accepted; at 64 characters add_file returns -1, logs the
  // limit and keeps it in last_error.
  EXPECT_EQ(add(&archive, std::string(63, 'N'), "63"), 1020);
  LogCapture log;
  EXPECT_EQ(add(&archive, std::string(64, 'N'), "64"), -1);
  EXPECT_TRUE(log.contains(LogLevel::Error, L"at most 63 characters"));
  EXPECT_NE(archive.last_error().find(L"at most 63 characters"), std::wstring::npos);

  ASSERT_TRUE(archive.rebuild_tables());
  EXPECT_EQ(archive.find("C"), 15);
  // The map has one slot per id up to the highest, 1020, hence 1021 slots.
  EXPECT_EQ(archive.id_map().size(), 1021u);
  EXPECT_TRUE(archive.verify().empty());
}

// A CRC-32 match alone is not identical content.
TEST(LHB, EqualChecksumsWithDifferentBytesAreBothKept) {
  TempDir dir;
  // first and second differ in their bytes but share a CRC-32 register.
  const auto [first, second] = crc_collision();
  ASSERT_NE(first, second);
  // FIRST appears twice with identical content, so three names must still give only two entries.
  pack("DATA", {{"FIRST", first}, {"SECOND", second}, {"FIRST", first}});
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  EXPECT_NE(archive.find("FIRST"), archive.find("SECOND"));
  EXPECT_EQ(open_and_read(&archive, archive.find("FIRST")), first);
  EXPECT_EQ(open_and_read(&archive, archive.find("SECOND")), second);
  EXPECT_EQ(archive.entries().size(), 2u);
}

TEST(LHB, NameAddedTwiceInOneSessionKeepsTheNewerContent) {
  TempDir dir;
  // The second add of X replaces the content under the same single name record.
  pack("DATA", {{"X", "old content"}, {"X", "newer"}});
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  EXPECT_EQ(archive.names().size(), 1u);
  EXPECT_EQ(open_and_read(&archive, archive.find("X")), "newer");
  EXPECT_TRUE(archive.verify().empty());
}

// Replacing the content of a known name, in the order of preference.
TEST(LHB, ReplacedContentReusesFreeSpace) {
  struct Case {
    const char* label;
    std::vector<storagetest::RawFree> free_before;
    std::string content;
    uint32_t part, offset;
    std::vector<storagetest::RawFree> free_after;
  };
  // The entry "X" starts as 10 bytes at offset 10 of part 1; part 1 is 40
  // bytes, part 2 is 20.
  const Case cases[] = {
      {"free block after", {{1, 20, 10}}, "fifteen bytes!!", 1, 10, {{1, 25, 5}}},
      {"free block before", {{1, 0, 10}}, "fifteen bytes!!", 1, 0, {{1, 15, 5}}},
      {"exact block in another part", {{2, 4, 12}}, "twelve bytes", 2, 4, {{1, 10, 10}}},
      {"in place, tail freed", {}, "six!!!", 1, 10, {{1, 16, 4}}},
      {"appended", {{1, 30, 3}}, "twenty bytes of text", 2, 20, {{1, 30, 3}, {1, 10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    RawIndex index;
    index.parts = 2;
    index.entries = {{0, 10, crc_register("0123456789"), 1, 10}};
    index.id_map = {0};
    index.names = {with_hash(0, "X")};
    for (const auto& f : c.free_before) index.free_blocks.push_back(f);
    write_file("DATA.lhb", index.bytes());
    // Part 1 is 40 bytes with X's content at 10..20; the dots and colons pad the parts to the
    // sizes the cases assume.
    write_file("DATA.001", std::string(10, '.') + "0123456789" + std::string(20, '.'));
    write_file("DATA.002", std::string(20, ':'));

    LHB archive("DATA");
    ASSERT_TRUE(archive.load());
    EXPECT_EQ(add(&archive, "X", c.content), 0);
    // Entry 0 is X: a known name keeps its id while its location changes.
    const LHB::Entry& e = archive.entries()[0];
    EXPECT_EQ(e.size, c.content.size());
    EXPECT_EQ(e.checksum, crc_register(c.content));
    EXPECT_EQ(e.part, c.part);
    EXPECT_EQ(e.offset, c.offset);
    ASSERT_EQ(archive.free_blocks().size(), c.free_after.size());
    for (size_t i = 0; i < c.free_after.size(); ++i) {
      EXPECT_EQ(archive.free_blocks()[i].part, c.free_after[i].part);
      EXPECT_EQ(archive.free_blocks()[i].offset, c.free_after[i].offset);
      EXPECT_EQ(archive.free_blocks()[i].size, c.free_after[i].size);
    }
    // Rebuilding and reading back shows that the new location holds the new content.
    ASSERT_TRUE(archive.rebuild_tables());
    EXPECT_EQ(open_and_read(&archive, 0), c.content);
    EXPECT_TRUE(archive.verify().empty());
  }
}

TEST(LHB, AlternativeNameIsPackedFirst) {
  TempDir dir;
  const std::string name = "EVENT01_0_00001_000000000_A.OGV";
  std::string alternative = name;
  // The alternative differs from the name only by 'Z' at positions 5, 8, 14 and 24, and it exists
  // as a file in src/.
  alternative[5] = alternative[8] = alternative[14] = alternative[24] = 'Z';
  std::filesystem::create_directories("src");
  write_file("src/" + alternative, "the alternative");
  // With this FS rooted at src/ in scope, adding the name also packs the alternative file, ahead
  // of it and with id 0.
  FS fs("src/");

  LHB archive("DATA");
  EXPECT_EQ(add(&archive, name, "the original"), 10);
  ASSERT_EQ(archive.names().size(), 2u);
  EXPECT_EQ(LHB::record_name(archive.names()[0]), alternative);
  EXPECT_EQ(archive.names()[0].id, 0u);
  EXPECT_EQ(add(&archive, alternative, "the alternative"), 0) << "already packed";
  // A name too short for those positions gets no alternative, so only one name record is added.
  EXPECT_EQ(add(&archive, "EVENT01_SHORT.OGV", "short names have none"), 20);
  EXPECT_EQ(archive.names().size(), 3u);
}

TEST(LHB, DelegatedStorageLeavesStubs) {
  TempDir dir;
  LHB main_archive("DATA");
  LHB addon("addon_a");
  // With set_storage, the addon keeps only a stub while the data goes to main_archive.
  addon.set_storage(&main_archive);
  EXPECT_EQ(add(&addon, "S.TXT", "stored in main", 100), 100);
  EXPECT_EQ(add(&addon, "T.TXT", "stored in main", 200), 100) << "identical content: no stub";
  ASSERT_EQ(addon.entries().size(), 1u);
  const LHB::Entry& stub = addon.entries()[0];
  EXPECT_EQ(stub.id, 100u);
  EXPECT_EQ(stub.size, 0u);
  EXPECT_EQ(stub.part, 0u);
  EXPECT_EQ(main_archive.entries().size(), 1u);
  // Both archives are rebuilt and saved so that FS finds them on disk.
  for (LHB* a : {&main_archive, &addon}) {
    ASSERT_TRUE(a->rebuild_tables());
    ASSERT_TRUE(a->save());
  }
  EXPECT_FALSE(file_exists("addon_a.001")) << "the addon stores no data";

  // The addon is searched first; its stub falls back by name and must end in
  // the main archive, never in itself.
  FS fs("");
  ASSERT_TRUE(fs.init());
  Stream* s = fs.open(std::string_view("S.TXT"));
  EXPECT_EQ(read_all(s), "stored in main");
  tracked_delete(&s);
  // Opening by id takes the same fallback as opening by name.
  s = fs.open_id(100);
  EXPECT_EQ(read_all(s), "stored in main");
  tracked_delete(&s);
}

// Stubs in three archives that lead to each other, with the data nowhere:
// the fallback visits each once and ends with a failure.
TEST(LHB, StubsWithoutDataEndTheFallback) {
  TempDir dir;
  for (const char* name : {"DATA", "addon_a", "addon_b"}) {
    RawIndex index;
    // Each archive holds only a zero-size stub for id 3 under the same name.
    index.entries = {{3, 0, 0, 0, 0}};
    index.id_map = id_map_for(index.entries);
    index.names = {with_hash(3, "LOOP.TXT")};
    write_file(std::string(name) + ".lhb", index.bytes());
    write_file(std::string(name) + ".000", "");  // so that every stub claims to have data
  }
  FS fs("");
  ASSERT_TRUE(fs.init());
  LogCapture log;
  Stream* s = fs.open(std::string_view("LOOP.TXT"));
  // The open must end with null instead of circling between the three archives.
  EXPECT_EQ(s, nullptr);
  tracked_delete(&s);
  EXPECT_EQ(fs.open_id(3), nullptr);
  EXPECT_TRUE(log.contains(LogLevel::Error, L"Unable to open file ID#3 (LOOP.TXT)"));
}

TEST(LHB, ExtractAllWritesEveryNameInsideTheDestination) {
  TempDir dir;
  // A/B.TXT and C.TXT share content and therefore one entry.
  pack("DATA", {{"A/B.TXT", "same"}, {"C.TXT", "same"}, {"D/E/F.TXT", "other"}, {"EMPTY", ""}});
  // A forged name that would climb out of the destination.
  {
    LHB archive("DATA");
    ASSERT_TRUE(archive.load());
    // The name is saved as it stands, so the archive on disk carries a path with "..".
    add(&archive, "../ESCAPED.TXT", "evil");
    ASSERT_TRUE(archive.rebuild_tables());
    ASSERT_TRUE(archive.save());
  }
  std::filesystem::create_directories("out");
  // A longer file already at out/C.TXT must be replaced whole, not overwritten from its start with
  // its tail left behind.
  write_file("out/C.TXT", "a longer stale file that must not leave a tail");
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  testing::internal::CaptureStdout();
  // extract_all reports failure because of the ".." name, yet still writes the four other files.
  EXPECT_FALSE(archive.extract_all("out/"));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("4/4"), std::string::npos);
  EXPECT_EQ(read_file("out/A/B.TXT"), "same");
  EXPECT_EQ(read_file("out/C.TXT"), "same");
  EXPECT_EQ(read_file("out/D/E/F.TXT"), "other");
  EXPECT_TRUE(file_exists("out/EMPTY"));
  // Relative to out/, the ".." name points at ESCAPED.TXT in the working directory, and no file
  // may appear there.
  EXPECT_FALSE(file_exists("ESCAPED.TXT"));
}

TEST(LHB, VerifyFindsDamage) {
  struct Case {
    const char* label;
    // damage runs after pack and before the archive is loaded.
    void (*damage)();
    const char* finding;
  };
  const Case cases[] = {
      {"sound", [] {}, nullptr},
      {"flipped byte", [] { write_file("DATA.001", "abXdef"); }, "checksum"},
      {"truncated part", [] { write_file("DATA.001", "abc"); }, "run past the end of DATA.001"},
      {"missing part", [] { std::remove("DATA.001"); }, "DATA.001 is missing"},
      {"stale id map",
       [] {
         LHB a("DATA");
         a.load();
         add(&a, "NEW", "new");
         a.save();
       },
       "the id map does not lead to it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    pack("DATA", {{"ABC", "abc"}, {"DEF", "def"}});
    c.damage();
    LHB archive("DATA");
    ASSERT_TRUE(archive.load());
    const std::vector<std::string> problems = archive.verify();
    if (c.finding == nullptr) {
      EXPECT_TRUE(problems.empty());
      continue;
    }
    ASSERT_FALSE(problems.empty());
    bool found = false;
    for (const std::string& p : problems) found |= p.find(c.finding) != std::string::npos;
    EXPECT_TRUE(found) << problems.front();
  }
}

// After load the archive is only read: the main thread and preload threads
// open and read entries at the same time.
TEST(LHB, ConcurrentReaders) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  // Twenty files, each 1000+i copies of one letter, so any mix-up between entries changes the
  // bytes read.
  for (int i = 0; i < 20; ++i) files.emplace_back("F" + std::to_string(i), std::string(1000 + i, 'a' + i));
  pack("DATA", files);
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  // An atomic counter collects mismatches from all threads, and the result is checked once after
  // the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  // Four threads each make twenty passes over every file and share one loaded LHB with no locking.
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& [name, content] : files) {
          if (open_and_read(&archive, archive.find(name)) != content) ++wrong;
        }
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
