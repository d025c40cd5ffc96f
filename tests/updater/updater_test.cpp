// The real updater binary on real zip files: archives made by the zip command
// and, for names and damage the zip command will not produce, by minizip's
// writer here. Each case unpacks into a fresh game directory.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../updater/entry_name.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::write_file;

// One updater run's exit status and its standard output and standard error, captured apart.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
};

struct ZipEntry {
  std::string name;
  std::string data;
  int method = Z_DEFLATED;
  uint32_t unix_mode = 0;  // non-zero: recorded as made on UNIX with this mode
};

// Writes a zip with minizip; names are taken as they are, hostile or not.
void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  // Mode 0 creates a new archive rather than appending to one.
  zipFile zip = zipOpen64(path.c_str(), 0);
  ASSERT_NE(zip, nullptr);
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    // The zip format keeps a Unix mode in the high 16 bits of the external attributes.
    info.external_fa = static_cast<uLong>(e.unix_mode) << 16;
    // Version made by: a high byte of 3 marks UNIX as the host system, so readers take the mode
    // bits; the low byte 20 is version 2.0.
    const uLong made_by = e.unix_mode != 0 ? (3u << 8) | 20u : 20u;
    // Level 6 for deflated entries and 0 for stored ones; -MAX_WBITS gives raw deflate data as zip
    // entries need, with memory level 8, and the final 0 writes no zip64 records.
    ASSERT_EQ(zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      e.method, e.method == 0 ? 0 : 6, 0, -MAX_WBITS, 8,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0, 0),
              ZIP_OK);
    // Empty entries such as directories get no write call.
    if (!e.data.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Text that spans several of the updater's 256 KiB copy chunks.
std::string large_text() {
  std::string text;
  // The numbers give lines of varying length, and the loop stops at the first size of at least 700
  // KiB, more than two copy chunks.
  for (int i = 0; text.size() < 700 * 1024; ++i) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
  return text;
}

// Little-endian, as every zip header field is.
void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Sets the uncompressed size in every local and central header of the file.
void patch_uncompressed_size(const std::string& path, uint32_t size) {
  // Offset 22 of a local file header and offset 24 of a central directory header hold the
  // uncompressed size, so both copies claim the same wrong size.
  std::string bytes = read_file(path);
  for (size_t at = bytes.find("PK\3\4"); at != std::string::npos; at = bytes.find("PK\3\4", at + 4)) {
    put32(bytes, at + 22, size);
  }
  for (size_t at = bytes.find("PK\1\2"); at != std::string::npos; at = bytes.find("PK\1\2", at + 4)) {
    put32(bytes, at + 24, size);
  }
  write_file(path, bytes);
}

class Updater : public testing::Test {
 protected:
  // root_ is declared before game_, so it exists when game_ is built from its path.
  Updater() : game_(root_.file("game")) { fs::create_directory(game_); }

  // Runs the updater in the game directory, standard output and standard
  // error apart.
  Outcome unpack(const std::vector<std::string>& args) {
    Outcome run;
    const std::string err_file = root_.file("stderr.txt");
    // The shell execs the updater ($0) with the given arguments ($@) and sends standard error to a
    // file, so the exit status is the updater's own and the two streams stay apart.
    std::vector<std::string> shell_args{"-c", "exec \"$0\" \"$@\" 2>\"" + err_file + "\"", QUORVEL_UPDATER};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    run.status = run_program("/bin/sh", shell_args, &run.out, {}, game_);
    run.err = read_file(err_file);
    return run;
  }

  // Runs the zip command in `dir` with the arguments.
  void zip(const std::string& dir, const std::vector<std::string>& args) {
    std::string output;
    ASSERT_EQ(run_program(ZIP_PROGRAM, args, &output, {}, dir), 0) << output;
  }

  std::string in_game(const std::string& name) const { return game_ + "/" + name; }

  TempDir root_{false};
  std::string game_;
};

TEST(EntryName, OnlyRelativeNamesThatStayInsideAreSafe) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Names that merely contain "..", such as "..data", are safe; drive prefixes, leading separators
  // and backslash forms are not. The last name is built with length 8 so the embedded NUL and the
  // climb after it stay in the string.
  const Case cases[] = {
      {"data.lhb", true},         {"Movies/intro.ogv", true},  {"a/./b", true},
      {"..data/x..y", true},      {"dir/", true},              {"", false},
      {"..", false},              {"../x", false},             {"a/../../x", false},
      {"a/..", false},            {"..\\x", false},            {"a\\..\\x", false},
      {"/etc/passwd", false},     {"\\server\\share", false},  {"C:evil", false},
      {"c:\\windows\\x", false},  {std::string("ok\0/../x", 8), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << c.name;
}

TEST_F(Updater, WithoutArgumentsPrintsNothing) {
  const Outcome run = unpack({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// One archive per method, made by the zip command: a directory entry, a file
// inside it larger than one copy chunk, and two more files.
TEST_F(Updater, UnpacksStoredDeflatedAndBzip2EntriesMadeByZip) {
  const std::string source = root_.file("source");
  fs::create_directories(source + "/Script");
  const std::string big = large_text();
  write_file(source + "/Script/big.txt", big);
  write_file(source + "/a.txt", "alpha\n");
  write_file(source + "/empty.txt", "");

  // Each label names the zip option used: -0 stores, -6 deflates, -Z bzip2 compresses with bzip2.
  const std::vector<std::pair<std::string, std::vector<std::string>>> methods = {
      {"stored", {"-0"}}, {"deflated", {"-6"}}, {"bzip2", {"-Z", "bzip2"}}};
  for (const auto& [label, options] : methods) {
    SCOPED_TRACE(label);
    const std::string archive = root_.file(label + ".zip");
    std::vector<std::string> args{"-q", "-r", "-X"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {archive, "Script", "a.txt", "empty.txt"});
    zip(source, args);
    // A fresh game directory per method, so a file left by an earlier method cannot satisfy the
    // checks.
    fs::remove_all(game_);
    fs::create_directory(game_);

    // Any argument after the archive is ignored.
    const Outcome run = unpack({archive, "ignored-second-argument"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The count of 4 includes the Script/ directory entry that zip -r adds, yet only file entries
    // get a line, each showing the name, the flag field (0 here) and the size.
    EXPECT_EQ(run.out, "Quorvel Updater\nUnpacking " + archive + " (contains 4 files)\n" +
                           "\tScript/big.txt: 0 " + std::to_string(big.size()) + " bytes\n" +
                           "\ta.txt: 0 6 bytes\n\tempty.txt: 0 0 bytes\nAll done, exiting.\n");
    EXPECT_EQ(read_file(in_game("Script/big.txt")), big);
    EXPECT_EQ(read_file(in_game("a.txt")), "alpha\n");
    EXPECT_TRUE(file_exists(in_game("empty.txt")));
  }
}

TEST_F(Updater, ThreeFilesPrintThreeLinesAndTheFlagField) {
  write_file(root_.file("one"), "1");
  write_file(root_.file("two"), "22");
  write_file(root_.file("three"), "333");
  zip(root_.path(), {"-q", "-X", "-0", root_.file("three.zip"), "one", "two", "three"});
  const Outcome run = unpack({"../three.zip"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Quorvel Updater\nUnpacking ../three.zip (contains 3 files)\n"
            "\tone: 0 1 bytes\n\ttwo: 0 2 bytes\n\tthree: 0 3 bytes\nAll done, exiting.\n");
  EXPECT_EQ(read_file(in_game("three")), "333");

  // Flag bit 3 (sizes in a data descriptor) comes from a zip written to a pipe.
  const std::string piped = root_.file("piped.zip");
  std::string output;
  // zip reads standard input and writes standard output, naming its only entry "-"; piping through
  // cat keeps that output a pipe, so zip cannot seek back and records the sizes in a data
  // descriptor, flag bit 3.
  ASSERT_EQ(run_program("/bin/sh", {"-c", "seq 1 1000 | \"$0\" -q - - | cat > \"$1\"", ZIP_PROGRAM, piped},
                        &output, {}, root_.path()),
            0)
      << output;
  const Outcome from_pipe = unpack({piped});
  EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
  // seq 1 1000 prints 9 two-byte, 90 three-byte and 900 four-byte lines and one five-byte line: 18
  // + 270 + 3600 + 5 = 3893 bytes; the flag field shows 8, bit 3.
  EXPECT_NE(from_pipe.out.find("\t-: 8 3893 bytes\n"), std::string::npos) << from_pipe.out;
  EXPECT_EQ(read_file(in_game("-")).size(), 3893u);
}

TEST_F(Updater, EmptyArchivePrintsACountOfZero) {
  // With no entries the file is only the 22-byte end of central directory record, whose comment
  // length sits at offset 20; setting it to 5 and appending five bytes gives a valid archive with
  // a comment.
  write_zip(root_.file("empty.zip"), {});
  std::string commented = read_file(root_.file("empty.zip"));
  commented[20] = 5;
  write_file(root_.file("commented.zip"), commented + "hello");
  for (const std::string name : {"empty.zip", "commented.zip"}) {
    const Outcome run = unpack({root_.file(name)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Quorvel Updater\nUnpacking " + root_.file(name) +
                           " (contains 0 files)\nAll done, exiting.\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(Updater, DirectoriesAreCreatedWithOrWithoutTheirOwnEntries) {
  // x/y gets no directory entry of its own; D/ has one, which is counted but not listed.
  write_zip(root_.file("dirs.zip"), {{"D/", ""}, {"D/file.txt", "in D"}, {"x/y/z.txt", "deep"}});
  const Outcome run = unpack({root_.file("dirs.zip")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("(contains 3 files)\n\tD/file.txt: 0 4 bytes\n\tx/y/z.txt: 0 4 bytes\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(read_file(in_game("D/file.txt")), "in D");
  EXPECT_EQ(read_file(in_game("x/y/z.txt")), "deep");
}

TEST_F(Updater, HostileNamesAndLinksAreSkippedAndNothingLeavesTheGameDirectory) {
  const std::string absolute = root_.file("absolute.txt");
  // Climbing out with / or \, an absolute path, a drive prefix, a directory entry outside, and a
  // symlink pointing at root_ followed by an entry beneath it.
  write_zip(root_.file("hostile.zip"),
            {{"../escaped.txt", "x"},
             {"Script/../../escaped2.txt", "x"},
             {absolute, "x"},
             {"C:drive.txt", "x"},
             {"..\\backslash.txt", "x"},
             {"../outside_dir/", ""},
             {"link", root_.path(), Z_DEFLATED, S_IFLNK | 0777},
             {"link/through.txt", "inside"},
             {"good.txt", "good"}});
  const Outcome run = unpack({root_.file("hostile.zip")});
  // Status 1 reports the skipped entries, while good.txt is still written.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(in_game("good.txt")), "good");
  EXPECT_FALSE(file_exists(root_.file("escaped.txt")));
  EXPECT_FALSE(file_exists(root_.file("escaped2.txt")));
  EXPECT_FALSE(file_exists(absolute));
  EXPECT_FALSE(file_exists(root_.file("outside_dir")));
  EXPECT_FALSE(file_exists(root_.file("through.txt")));
  // The link entry was not created, so the next entry made a real directory.
  struct stat info {};
  ASSERT_EQ(lstat(in_game("link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(read_file(in_game("link/through.txt")), "inside");
  // Only these names are checked for a skipped message.
  for (const std::string name : {"../escaped.txt", "C:drive.txt", "..\\backslash.txt", "../outside_dir/", "link"}) {
    EXPECT_NE(run.err.find("updater: " + name + ": skipped"), std::string::npos) << name << "\n" << run.err;
  }
  // Hostile file entries are still listed, as every file entry is.
  EXPECT_NE(run.out.find("\t../escaped.txt: 0 1 bytes\n"), std::string::npos);
  EXPECT_EQ(run.out.find("\tlink: "), std::string::npos) << "a link is not a file";
  EXPECT_TRUE(run.out.ends_with("All done, exiting.\n"));
}

TEST_F(Updater, LinksStoredByTheZipCommandAreNotRecreated) {
  write_file(root_.file("outside.txt"), "keep");
  const std::string source = root_.file("source");
  fs::create_directory(source);
  // zip -y stores the link itself rather than the file it points at.
  fs::create_symlink("../outside.txt", source + "/settings.txt");
  zip(source, {"-q", "-y", "-X", root_.file("links.zip"), "settings.txt"});
  const Outcome run = unpack({root_.file("links.zip")});
  // The link entry is skipped with status 1, no link or file appears, and the file outside keeps
  // its content.
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::is_symlink(in_game("settings.txt")));
  EXPECT_FALSE(file_exists(in_game("settings.txt")));
  EXPECT_EQ(read_file(root_.file("outside.txt")), "keep");
}

TEST_F(Updater, AnExistingLinkInTheGameDirectoryIsReplacedNotFollowed) {
  write_file(root_.file("outside.txt"), "keep");
  // A link already in the game directory pointing outside; the unpacked entry must replace the
  // link rather than write through it.
  fs::create_symlink(root_.file("outside.txt"), in_game("GAME.INI"));
  write_zip(root_.file("ini.zip"), {{"GAME.INI", "name=Lunhaven\n"}});
  const Outcome run = unpack({root_.file("ini.zip")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::is_symlink(in_game("GAME.INI")));
  EXPECT_EQ(read_file(in_game("GAME.INI")), "name=Lunhaven\n");
  EXPECT_EQ(read_file(root_.file("outside.txt")), "keep");
}

TEST_F(Updater, ReplacedFilesKeepTheirPermissionBits) {
  write_file(in_game("tool"), "old");
  // 0750 differs from what a new file would get, so keeping it is visible.
  chmod(in_game("tool").c_str(), 0750);
  write_zip(root_.file("tool.zip"), {{"tool", "new"}, {"fresh", "new"}});
  ASSERT_EQ(unpack({root_.file("tool.zip")}).status, 0);
  struct stat info {};
  ASSERT_EQ(stat(in_game("tool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(read_file(in_game("tool")), "new");
  // umask cannot be read without setting it, so it is set to 0 and restored at once; a new file is
  // expected to get 0666 less the mask.
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(in_game("fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

// The engine waits for the unpacker while an engine update replaces it: a
// program that is running must still be replaceable.
TEST_F(Updater, ReplacesARunningProgram) {
  // A copy of sleep running as quorvel stands in the place of the engine binary that is in use
  // during an engine update.
  fs::copy_file("/bin/sleep", in_game("quorvel"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(in_game("quorvel").c_str(), "quorvel", "30", static_cast<char*>(nullptr));
    // Reached only if execl fails.
    _exit(127);
  }
  // Wait until the copy is really executing.
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  // Polls up to 200 times at 10 ms, about two seconds, until /proc shows the child executing the
  // copy.
  for (int i = 0; i < 200 && fs::read_symlink(exe).string() != in_game("quorvel"); ++i) usleep(10000);
  write_zip(root_.file("engine.zip"), {{"quorvel", "new engine build"}});
  const Outcome run = unpack({root_.file("engine.zip")});
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(in_game("quorvel")), "new engine build");
}

TEST_F(Updater, AFileThatCannotBeWrittenIsReportedWithoutLooping) {
  // A non-empty directory where the archive has a file, and a file where the archive needs a
  // directory.
  fs::create_directories(in_game("Saves/old"));  // a non-empty directory in the way
  write_file(in_game("blocker"), "a file where a directory is needed");
  write_zip(root_.file("blocked.zip"),
            {{"Saves", "file over a directory"}, {"blocker/x.txt", "x"}, {"after.txt", "after"}});
  const auto start = std::chrono::steady_clock::now();
  const Outcome run = unpack({root_.file("blocked.zip")});
  // The 20 second bound catches an updater that keeps retrying a write that cannot succeed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("updater: Saves: cannot replace the file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("updater: blocker: cannot create the directory"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(in_game("after.txt")), "after") << "later entries are still unpacked";
  // No temporary .updtmp file is left where the blocked file would have gone.
  EXPECT_FALSE(file_exists(in_game("Saves.updtmp")));
}

TEST_F(Updater, DamagedArchivesNeverReplaceGoodFiles) {
  const std::string big = large_text();
  struct Case {
    std::string label;
    int method;
    uint32_t declared_size;  // 0: keep the true size, damage the data instead
  };
  // Sizes patched too large or too small, and a damaged data byte, each for stored and deflated
  // entries; every case must keep the old data.bin and leave no .updtmp file.
  const Case cases[] = {
      {"stored, claims more", 0, 5000000},      {"stored, claims less", 0, 10},
      {"deflated, claims more", Z_DEFLATED, 5000000}, {"deflated, claims less", Z_DEFLATED, 10},
      {"deflated, damaged data", Z_DEFLATED, 0},      {"stored, damaged data", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(in_game("data.bin"), "good old file");
    const std::string archive = root_.file("damaged.zip");
    write_zip(archive, {{"data.bin", big, c.method}, {"next.txt", "next"}});
    if (c.declared_size != 0) {
      patch_uncompressed_size(archive, c.declared_size);
    } else {
      std::string bytes = read_file(archive);
      // 30 is the fixed local header size and 8 the length of "data.bin", so this lands 1000 bytes
      // into the data; XOR with 0x55 changes four bits of that byte.
      bytes[bytes.find("PK\3\4") + 30 + 8 + 1000] ^= 0x55;  // inside the first entry's data
      write_file(archive, bytes);
    }
    const Outcome run = unpack({archive});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(in_game("data.bin")), "good old file");
    EXPECT_NE(run.err.find("updater: data.bin: "), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(in_game("data.bin.updtmp")));
  }
}

TEST_F(Updater, DamagedBzip2EntryIsNotWritten) {
  const std::string source = root_.file("source");
  fs::create_directory(source);
  write_file(source + "/data.bin", large_text());
  zip(source, {"-q", "-X", "-Z", "bzip2", root_.file("bz.zip"), "data.bin"});
  std::string bytes = read_file(root_.file("bz.zip"));
  // Same offset arithmetic, 2000 bytes into the bzip2 data; with no earlier data.bin in the game
  // directory, none may appear.
  bytes[bytes.find("PK\3\4") + 30 + 8 + 2000] ^= 0x55;
  write_file(root_.file("bz.zip"), bytes);
  const Outcome run = unpack({root_.file("bz.zip")});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(file_exists(in_game("data.bin")));
  EXPECT_NE(run.err.find("updater: data.bin: "), std::string::npos) << run.err;
}

TEST_F(Updater, TruncatedAndForeignFilesAreReportedAsUnreadable) {
  write_zip(root_.file("whole.zip"), {{"a.txt", large_text()}, {"b.txt", "b"}});
  const std::string whole = read_file(root_.file("whole.zip"));
  // The first half lacks the central directory at the archive's end, so it cannot be opened.
  write_file(root_.file("cut.zip"), whole.substr(0, whole.size() / 2));
  write_file(root_.file("text.zip"), "this is not a zip archive at all\n");
  std::string noise;
  // Fixed arithmetic noise, the same bytes on every run.
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 2654435761u) >> 13);
  write_file(root_.file("noise.zip"), noise);
  for (const std::string name : {"cut.zip", "text.zip", "noise.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    const Outcome run = unpack({root_.file(name)});
    EXPECT_EQ(run.status, 1);
    // An archive that cannot be opened still prints the header, a count of zero and the closing
    // line; the cause goes to standard error and the status is 1.
    EXPECT_EQ(run.out, "Quorvel Updater\nUnpacking " + root_.file(name) +
                           " (contains 0 files)\nAll done, exiting.\n");
    EXPECT_NE(run.err.find("cannot open the archive"), std::string::npos) << run.err;
  }
  // None of the four runs wrote anything into the game directory.
  EXPECT_TRUE(fs::is_empty(game_));
}

TEST_F(Updater, TenThousandEntries) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 10000; ++i) {
    // 100 directories of 100 entries each, none with its own directory entry.
    entries.push_back({"many/" + std::to_string(i / 100) + "/" + std::to_string(i), std::to_string(i)});
  }
  write_zip(root_.file("many.zip"), entries);
  const Outcome run = unpack({root_.file("many.zip")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("(contains 10000 files)\n"), std::string::npos);
  // One header line, one Unpacking line, 10000 entry lines and the closing line make 10003.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 10003);
  EXPECT_EQ(read_file(in_game("many/99/9999")), "9999");
  EXPECT_EQ(read_file(in_game("many/0/0")), "0");
}

}  // namespace
