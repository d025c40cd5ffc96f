// The flags and variables table: lookups, the 16-bit values, the stored
// block and what a merge keeps, the overlay lines and the limits.
#include "routes/variables.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "route_fixture.h"
#include "routes/variables_overlay.h"
#include "storage/stream.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using routes_fixture::memory_stream;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Registers itself through attach on construction and detaches on destruction, so lines reach
// `lines` only while an Overlay is in scope; the logging test relies on none being attached.
class Overlay : public VariablesOverlay {
 public:
  Overlay() { attach(this); }
  ~Overlay() { attach(nullptr); }
  void show_variables(const std::wstring& text) override { lines.push_back(text); }
  std::vector<std::wstring> lines;
};

// Copies the entry's raw in-memory bytes, which is the form merge_block reads; the expected block
// in the first test shows 24 bytes per entry.
std::string entry_bytes(const VarEntry& entry) {
  return std::string(reinterpret_cast<const char*>(&entry), sizeof entry);
}

// The table is large; tests keep it on the heap as the game does.
class VariablesTest : public ::testing::Test {
 protected:
  // Wraps the bytes in a memory stream, merges them from position 0, then frees the stream through
  // tracked_delete.
  void merge(const std::string& bytes) {
    Stream* stream = memory_stream(bytes);
    vars_->merge_block(stream);
    tracked_delete(&stream);
  }
  // Serialises the table into a fresh Stream and copies out exactly size() bytes, so tests can
  // compare the stored layout byte for byte.
  std::string block() const {
    Stream* stream = new Stream();
    vars_->write_block(stream);
    std::string bytes(reinterpret_cast<const char*>(stream->data()),
                      static_cast<size_t>(stream->size()));
    tracked_delete(&stream);
    return bytes;
  }

  TempDir dir_;
  // Constructing the table makes it the one g_variables points to, as the first test checks.
  std::unique_ptr<Variables> vars_ = std::make_unique<Variables>();
};

TEST_F(VariablesTest, FlagsAndVariablesShareOneTableInOrderOfCreation) {
  EXPECT_EQ(g_variables, vars_.get());
  Overlay overlay;
  vars_->set_feeling(-1);
  vars_->set_flag(7, 1);
  vars_->set_flag(7, 0);
  vars_->set_flag(7, 1);
  vars_->set_var("LOVE", 300);
  // FEELING, flag 7 and LOVE: the second and third set_flag(7, …) update the existing entry.
  EXPECT_EQ(vars_->count(), 3u) << "setting again keeps one entry";
  EXPECT_EQ(vars_->get_flag(7), 1);
  EXPECT_EQ(vars_->get_flag(8), 0);
  // set_feeling(-1) stores 0xFFFF, and get_var reads those 16 bits back unsigned as 65535.
  EXPECT_EQ(vars_->get_var("FEELING"), 65535) << "the 16 bits read as unsigned";
  EXPECT_EQ(vars_->get_var("feeling"), 0) << "names are case-sensitive";
  EXPECT_EQ(vars_->get_var("LOVE"), 300);
  // Every set call sends one "name=value" line, repeats included; a flag's name is its number.
  EXPECT_EQ(overlay.lines,
            (std::vector<std::wstring>{L"FEELING=-1", L"7=1", L"7=0", L"7=1", L"LOVE=300"}));

  // Stored exactly: kind, then the flag's number and value or the name,
  // the value at byte 20, zeros elsewhere.
  const std::string expected = std::string("\0\0\0\0FEELING\0\0\0\0\0\0\0\0\0\xff\xff\0\0", 24) +
                               std::string("\1\0\0\0\7\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24) +
                               std::string("\0\0\0\0LOVE\0\0\0\0\0\0\0\0\0\0\0\0\x2c\x01\0\0", 24);
  // Trace: FEELING has kind 0 and value 0xFFFF at bytes 20–21; flag 7 has kind 1, number 7 at
  // bytes 4–5 and value 1 at bytes 6–7, with byte 20 left zero; LOVE's 300 is 0x012C, stored
  // little-endian as 2C 01 at byte 20.
  EXPECT_EQ(block(), expected);
}

TEST_F(VariablesTest, FeelingIsTheFirstVariableBeginningWithFeeling) {
  // With no variable beginning with FEELING, get_feeling answers -2.
  EXPECT_EQ(vars_->get_feeling(), -2);
  vars_->set_var("FEELING_OLD", 3);
  EXPECT_EQ(vars_->get_feeling(), 3);
  vars_->set_feeling(5);
  // get_feeling scans in creation order, so the exact "FEELING" that set_feeling writes is
  // shadowed by the earlier FEELING_OLD.
  EXPECT_EQ(vars_->get_feeling(), 3) << "FEELING_OLD comes first";
  EXPECT_EQ(vars_->get_var("FEELING"), 5);
}

TEST_F(VariablesTest, WithoutAnOverlayTheLinesAreLogged) {
  testsupport::LogCapture log;
  vars_->set_flag(12, 1);
  // No overlay is attached here, so the line goes to the log at Success level with a "Variables: "
  // prefix.
  EXPECT_TRUE(log.has(LogLevel::Success, L"Variables: 12=1"));
}

TEST_F(VariablesTest, MergeKeepsSetFlagsAndUnlockedReplays) {
  vars_->set_flag(12, 1);
  vars_->set_flag(13, 0);
  vars_->set_var("REP03", 1);
  vars_->set_var("REP04", 2);
  vars_->set_var("X", 4);
  // Trace: before the merge, flag 12=1, flag 13=0, REP03=1, REP04=2 and X=4; the block holds X=2,
  // flag 12=0 and REP04=0; afterwards, flag 12 is forced back to 1 and REP03 is appended, while
  // REP04 (which was 2, not 1) and flag 13 (which was 0) are not carried over.
  merge(entry_bytes(VarEntry::make_named("X", 2)) + entry_bytes(VarEntry::make_flag(12, 0)) +
        entry_bytes(VarEntry::make_named("REP04", 0)));
  EXPECT_EQ(vars_->get_var("X"), 2) << "other variables take the stored value";
  EXPECT_EQ(vars_->get_flag(12), 1) << "a flag ever set stays set";
  EXPECT_EQ(vars_->get_var("REP03"), 1) << "an unlocked replay stays unlocked";
  EXPECT_EQ(vars_->get_var("REP04"), 0) << "only REP variables that were exactly 1";
  EXPECT_EQ(vars_->count(), 4u) << "the block's three entries, then REP03 appended";
}

TEST_F(VariablesTest, BlockSizeDecidesTheEntryCount) {
  const std::string two =
      entry_bytes(VarEntry::make_flag(1, 1)) + entry_bytes(VarEntry::make_flag(2, 1));
  // 50 / 24 gives two whole entries; the 2-byte remainder is dropped.
  merge(two + "xy");  // 50 bytes: the last 2 are ignored
  EXPECT_EQ(vars_->count(), 2u);
  EXPECT_EQ(vars_->get_flag(2), 1);

  // The block starts at the stream's position (a save file's tail).
  Stream* save = memory_stream(std::string(58, 'S') + entry_bytes(VarEntry::make_named("A", 9)));
  // merge_block reads from the current position to the end, so skipping the 58-byte prefix leaves
  // exactly one 24-byte entry.
  save->seek(58, kSeekSet);
  vars_->merge_block(save);
  tracked_delete(&save);
  EXPECT_EQ(vars_->get_var("A"), 9);
  // Flag 1 came only from the previous merge; it survives this block, which lacks it, because it
  // was set.
  EXPECT_EQ(vars_->get_flag(1), 1);

  // Stored data is taken unchanged: other kinds stay but match nothing, and
  // a flag value of 7 reads as 7.
  VarEntry odd = VarEntry::make_flag(3, 7);
  VarEntry unknown = VarEntry::make_named("B", 1);
  // Kind 9 is neither a flag nor a named variable, so no lookup matches it.
  unknown.kind = 9;
  merge(entry_bytes(odd) + entry_bytes(unknown));
  EXPECT_EQ(vars_->get_flag(3), 7);
  EXPECT_EQ(vars_->get_var("B"), 0);
}

TEST_F(VariablesTest, FilesHoldExactlyTheBlock) {
  write_file("GlobalFlags.dat", "keep me");
  vars_->save_file("GlobalFlags.dat");
  // save_file leaves an existing file untouched when the table is empty.
  EXPECT_EQ(read_file("GlobalFlags.dat"), "keep me") << "an empty table writes nothing";

  for (int i = 0; i < 5; ++i) vars_->set_flag(static_cast<uint16_t>(i), 1);
  vars_->save_file("GlobalFlags.dat");
  // 5 flag entries × 24 bytes = 120 bytes.
  EXPECT_EQ(read_file("GlobalFlags.dat").size(), 5 * 24u);

  vars_->clear_flags();
  // clear_flags zeroes the flags but does not remove them from the table.
  EXPECT_EQ(vars_->count(), 5u) << "clearing keeps the entries";
  // The cleared flags are no longer set, so the merge keeps none of them and the table shrinks to
  // A alone; the file must shrink from 120 to 24 bytes.
  merge(entry_bytes(VarEntry::make_named("A", 1)));  // fewer entries than before
  vars_->save_file("GlobalFlags.dat");
  EXPECT_EQ(read_file("GlobalFlags.dat"), block()) << "nothing of the larger table remains";
  EXPECT_FALSE(testsupport::file_exists("GlobalFlags.dat.tmp"));

  testsupport::LogCapture log;
  Variables loaded;
  // A second, separate table reads the whole file as one block.
  loaded.load_file("GlobalFlags.dat");
  EXPECT_EQ(loaded.count(), 1u);
  EXPECT_EQ(loaded.get_var("A"), 1);
  EXPECT_TRUE(log.has(LogLevel::Success, L"Variables: Loaded 1 variables"));
  // A file that does not exist leaves the table as it was.
  loaded.load_file("missing.dat");
  EXPECT_EQ(loaded.count(), 1u);
  EXPECT_TRUE(log.has(LogLevel::Success, L"Variables: Loaded 1 variables"));

  // The path cannot be opened, so the stream is closed; writing and merging through it change
  // nothing.
  Stream closed("missing/dir/file", O_RDONLY);
  vars_->write_block(&closed);  // a closed stream is left alone
  vars_->merge_block(&closed);
  EXPECT_EQ(vars_->count(), 1u);
}

TEST_F(VariablesTest, NamesMustFitTheirField) {
  testsupport::LogCapture log;
  vars_->set_var("ABCDEFGHIJKLMNO", 1);  // 15 bytes: fits with its NUL
  // 16 bytes plus NUL would overflow the name field, so the name is refused and logged rather than
  // cut to the 15-byte name above.
  vars_->set_var("ABCDEFGHIJKLMNOP", 2);
  EXPECT_EQ(vars_->count(), 1u);
  EXPECT_EQ(vars_->get_var("ABCDEFGHIJKLMNO"), 1) << "the long name did not land on its prefix";
  EXPECT_TRUE(log.has_error(L"Variables: Name ABCDEFGHIJKLMNOP is longer than 15 bytes"));
  // A 5-character string with an embedded NUL is stored and looked up as "AB".
  vars_->set_var(std::string("AB\0CD", 5), 3);
  EXPECT_EQ(vars_->get_var("AB"), 3) << "a name ends at its NUL";
}

TEST_F(VariablesTest, AFullTableRefusesNewEntriesOnly) {
  // Fills all kCapacity (4096) slots with flags 0 to 4095.
  for (uint32_t i = 0; i < Variables::kCapacity; ++i) vars_->set_flag(static_cast<uint16_t>(i), 1);
  testsupport::LogCapture log;
  // Both new entries are refused and each is logged as an error.
  vars_->set_flag(60000, 1);
  vars_->set_var("NEW", 1);
  EXPECT_EQ(vars_->count(), Variables::kCapacity);
  EXPECT_EQ(vars_->get_flag(60000), 0);
  EXPECT_TRUE(log.has_error(L"Variables: Table is full (4096 entries); flag 60000 not stored"));
  EXPECT_TRUE(log.has_error(L"variable NEW not stored"));
  // Flag 5 already exists, so it still changes in a full table.
  vars_->set_flag(5, 0);
  EXPECT_EQ(vars_->get_flag(5), 0) << "existing entries still change";

  // A block larger than the table keeps its first 4096 entries.
  std::string big;
  for (uint32_t i = 0; i < Variables::kCapacity + 10; ++i) {
    // Names V0 to V4105: V4095 is the 4096th entry and is kept, while V4096 is the first one
    // dropped.
    big += entry_bytes(VarEntry::make_named("V" + std::to_string(i), 1));
  }
  Variables other;
  Stream* stream = memory_stream(big);
  other.merge_block(stream);
  tracked_delete(&stream);
  EXPECT_EQ(other.count(), Variables::kCapacity);
  EXPECT_EQ(other.get_var("V4095"), 1);
  EXPECT_EQ(other.get_var("V4096"), 0);
  EXPECT_TRUE(log.has_error(L"Variables: Block holds 4106 entries; only the first 4096 are kept"));
}

}  // namespace
