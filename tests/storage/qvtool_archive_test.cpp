// The archive commands of qvtool, run as a program: pack, list, extract and
// verify, and archives passing between the tool and the engine's reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive_fixture.h"
#include "storage/lhb.h"
#include "support/temp_dir.h"

#ifdef QVTOOL_PROGRAM

namespace {

using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::write_file;

// Creates the parent directories first, so nested names such as SE/COPY.OGG can be placed under
// src.
void put(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, content);
}

struct ToolRun {
  int status;
  std::string output;
};

// Runs the binary named by QVTOOL_PROGRAM and returns its exit status along with its captured
// output.
ToolRun qvtool(const std::vector<std::string>& args) {
  ToolRun run{};
  run.status = run_program(QVTOOL_PROGRAM, args, &run.output);
  return run;
}

// Every regular file below `root`, by path relative to it.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Only regular files count, so empty directories never show up; generic_string gives forward
    // slashes, matching the archive's names.
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).generic_string()] = read_file(entry.path().string());
    }
  }
  return files;
}

// Deterministic pseudo-random bytes: each step advances a 32-bit linear congruential state and
// keeps its bits 16..23, so different seeds give different contents.
std::string binary(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

TEST(QvtoolArchive, HelpListsTheCommands) {
  const ToolRun help = qvtool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"pack", "list", "extract", "verify"}) {
    EXPECT_NE(help.output.find(command), std::string::npos) << command;
    const ToolRun usage = qvtool({command, "--help"});
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.output.find("Usage: qvtool "), std::string::npos) << command;
  }
  // Both a missing source and a revision of 70000 are usage errors with status 2.
  EXPECT_EQ(qvtool({"pack", "ONLY_ARCHIVE"}).status, 2);
  EXPECT_EQ(qvtool({"pack", "--revision", "70000", "A", "B"}).status, 2);
}

TEST(QvtoolArchive, PackListExtractGivesBackIdenticalBytes) {
  TempDir dir;
  // The names are already uppercase, so the tree extracted under the stored names can equal this
  // map.
  const std::map<std::string, std::string> files = {
      {"SCRIPT/A01.BRS", "script bytes\r\n\0with a NUL"},
      {"MOVIE/M.OGV", binary(3 << 20, 7)},  // several copy chunks
      {"SE/COPY.OGG", "same content twice"},
      {"SE/SAME.OGG", "same content twice"},
      {"EMPTY.TXT", ""},
  };
  for (const auto& [name, content] : files) put("src/" + name, content);

  const ToolRun pack = qvtool({"pack", "--revision", "12", "out/DATA", "src"});
  ASSERT_EQ(pack.status, 0) << pack.output;
  // Five files are packed, and the progress output counts them.
  EXPECT_NE(pack.output.find("5/5"), std::string::npos) << "progress";

  const ToolRun list = qvtool({"list", "out/DATA"});
  ASSERT_EQ(list.status, 0) << list.output;
  for (const auto& [name, content] : files) EXPECT_NE(list.output.find(name), std::string::npos) << name;

  EXPECT_EQ(qvtool({"verify", "out/DATA"}).status, 0);
  const ToolRun extract = qvtool({"extract", "out/DATA", "back"});
  ASSERT_EQ(extract.status, 0) << extract.output;
  // Extracting everything reproduces each file byte for byte, including the empty one and both
  // copies of the shared content.
  EXPECT_EQ(tree("back"), files);

  // The archive may be given with its .lhb suffix, and the entry name matches in lowercase.
  const ToolRun some = qvtool({"extract", "out/DATA.lhb", "some", "se/same.ogg"});
  ASSERT_EQ(some.status, 0) << some.output;
  EXPECT_EQ(tree("some"), (std::map<std::string, std::string>{{"SE/SAME.OGG", "same content twice"}}));
  const ToolRun missing = qvtool({"extract", "out/DATA", "some", "NOT/THERE"});
  // An unknown entry name makes extract exit with status 1 and name the entry.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("NOT/THERE: no such entry"), std::string::npos);

  // The engine's reader sees what the tool wrote.
  LHB archive("out/DATA");
  ASSERT_TRUE(archive.load());
  EXPECT_EQ(archive.data_revision(), 12);
  // There are five names but four entries, since SE/COPY.OGG and SE/SAME.OGG share one.
  EXPECT_EQ(archive.entries().size(), 4u) << "identical content is stored once";
  EXPECT_EQ(archive.names().size(), 5u);
}

TEST(QvtoolArchive, ReadsArchivesTheEngineBuilt) {
  TempDir dir;
  // This archive comes from the engine's writer through the fixture, not from qvtool.
  storagetest::pack("DATA", {{"A/B.TXT", "from the engine"}});
  const ToolRun list = qvtool({"list", "DATA"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("A/B.TXT"), std::string::npos);
  ASSERT_EQ(qvtool({"extract", "DATA", "x"}).status, 0);
  EXPECT_EQ(read_file("x/A/B.TXT"), "from the engine");
}

TEST(QvtoolArchive, PackIntoAnExistingArchiveUpdatesIt) {
  TempDir dir;
  put("src/KEEP.TXT", "unchanged");
  put("src/CHANGE.TXT", "first version, rather long");
  ASSERT_EQ(qvtool({"pack", "--revision", "1", "DATA", "src"}).status, 0);
  // The second pack shortens one file and adds another given as a file path rather than a
  // directory.
  put("src/CHANGE.TXT", "second");
  put("more/NEW.TXT", "new file");
  const ToolRun update = qvtool({"pack", "DATA", "src", "more/NEW.TXT"});
  ASSERT_EQ(update.status, 0) << update.output;

  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  EXPECT_EQ(archive.data_revision(), 1) << "kept without --revision";
  EXPECT_EQ(archive.free_blocks().size(), 1u) << "the shorter content left a free tail";
  EXPECT_EQ(archive.find("CHANGE.TXT"), 0) << "a known name keeps its id";
  ASSERT_EQ(qvtool({"extract", "DATA", "back"}).status, 0);
  EXPECT_EQ(tree("back"), (std::map<std::string, std::string>{
                              {"CHANGE.TXT", "second"}, {"KEEP.TXT", "unchanged"}, {"NEW.TXT", "new file"}}));
  EXPECT_EQ(qvtool({"verify", "DATA"}).status, 0);
}

TEST(QvtoolArchive, VerifyCatchesDamagedParts) {
  struct Case {
    const char* label;
    void (*damage)();
    const char* finding;
  };
  const Case cases[] = {
      {"corrupted byte",
       [] {
         std::string part = read_file("DATA.001");
         // Flipping bits in the middle byte keeps the length, so only the checksum can catch it.
         part[part.size() / 2] ^= 0x5A;
         write_file("DATA.001", part);
       },
       "checksum"},
      {"cut short", [] { write_file("DATA.001", read_file("DATA.001").substr(0, 100)); }, "run past the end"},
      {"missing", [] { std::filesystem::remove("DATA.001"); }, "DATA.001 is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // Two 5000-byte entries with different bytes, so both are stored, and cutting the part to 100
    // bytes leaves them past its end.
    put("src/A.BIN", binary(5000, 1));
    put("src/B.BIN", binary(5000, 2));
    ASSERT_EQ(qvtool({"pack", "DATA", "src"}).status, 0);
    c.damage();
    const ToolRun verify = qvtool({"verify", "DATA"});
    // Each kind of damage makes verify exit with 1 and name the problem.
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.output.find(c.finding), std::string::npos) << verify.output;
  }
}

TEST(QvtoolArchive, FailedPackLeavesThePreviousArchive) {
  TempDir dir;
  put("src/OLD.TXT", "old content");
  ASSERT_EQ(qvtool({"pack", "DATA", "src"}).status, 0);
  const std::string index = read_file("DATA.lhb");

  // Refused before anything is written.
  put("src/" + std::string(70, 'L'), "long name");
  const ToolRun long_name = qvtool({"pack", "DATA", "src"});
  EXPECT_EQ(long_name.status, 1);
  EXPECT_NE(long_name.output.find(std::string(70, 'L')), std::string::npos) << "names the file";
  EXPECT_EQ(read_file("DATA.lhb"), index);
  std::filesystem::remove("src/" + std::string(70, 'L'));

  // Fails after the data went to the part file: the index stays as it was.
  put("src/OLD.TXT", "replacement that is longer than the old content");
  std::filesystem::create_directories("DATA.lhb.tmp");  // the new index cannot be written
  const ToolRun late = qvtool({"pack", "DATA", "src"});
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.output.find("DATA.lhb"), std::string::npos) << late.output;
  // The index file keeps its old bytes even though the replacement data may already be in the part
  // file.
  EXPECT_EQ(read_file("DATA.lhb"), index);
  std::filesystem::remove("DATA.lhb.tmp");
  // The old index still describes intact data, so verify passes and the old content extracts.
  EXPECT_EQ(qvtool({"verify", "DATA"}).status, 0);
  ASSERT_EQ(qvtool({"extract", "DATA", "back"}).status, 0);
  EXPECT_EQ(read_file("back/OLD.TXT"), "old content");
}

}  // namespace

#endif  // QVTOOL_PROGRAM
