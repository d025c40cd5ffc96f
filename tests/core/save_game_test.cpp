// Save game files: the layout pinned by a file built byte by byte, writing
// and reading back, atomic replacement, the old layout's conversion, loading
// into the variables, and damaged files refused with a log line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/save_game.h"
#include "render/texture_loader.h"
#include "routes/route_fixture.h"
#include "routes/variables.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using routes_fixture::poke;
using testsupport::file_exists;
using testsupport::LogCapture;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The save time in milliseconds. kPath is the name file_name must derive from it, inside ./SAVES.
constexpr int64_t kTime = 1700000000123;
constexpr const char* kPath = "./SAVES/SAVE_1700000000123.LHSV";

template <class T>
std::string le(T value) {
  // Copies the value's bytes in host order, so on a little-endian machine a uint16_t 7 becomes the
  // bytes 07 00.
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// One 24-byte entry of the variables block.
std::string flag_entry(uint16_t number, uint8_t value) {
  // Flag entry: type 1 in 4 bytes, the number in 2, the value in 1, then 17 zero bytes to make 24.
  std::string entry = le<uint32_t>(1) + le<uint16_t>(number) + std::string(1, char(value));
  return entry + std::string(24 - entry.size(), '\0');
}
std::string var_entry(const std::string& name, int16_t value) {
  // Var entry: type 0, the name zero-padded to a 16-byte field, the int16 value, then two zero
  // bytes, for 4+16+2+2 = 24.
  std::string field = name + std::string(16 - name.size(), '\0');
  return le<uint32_t>(0) + field + le<int16_t>(value) + std::string(2, '\0');
}

// A current save as the format describes it, field by field.
std::string save_bytes(int64_t time, const std::string& scene, uint16_t node, int64_t position,
                       const std::string& picture, const std::string& block) {
  // Header: a 4-byte magic ending in NUL, an 8-byte time, a 32-byte scene field, a 2-byte node, an
  // 8-byte position and a 4-byte picture size. That is 58 bytes, so the picture size sits at bytes
  // 54 to 57 and the picture starts at byte 58.
  std::string name = scene + std::string(32 - scene.size(), '\0');
  return std::string("LHS\0", 4) + le(time) + name + le(node) + le(position) +
         le<uint32_t>(static_cast<uint32_t>(picture.size())) + picture + block;
}

// The old layout: "LHSV", time, the scene as a text line, P, the picture,
// the position, then whatever followed it.
std::string old_save_bytes(int64_t time, const std::string& line, const std::string& picture,
                           int64_t position, const std::string& rest) {
  // The old magic is four letters with no NUL. The scene is a line ended by newline bytes, the
  // picture size comes before the picture, and the position comes after it.
  return std::string("LHSV") + le(time) + line + le<uint32_t>(static_cast<uint32_t>(picture.size())) +
         picture + le(position) + rest;
}

void put_save(const std::string& path, const std::string& bytes) {
  // The mkdir result is ignored, so a SAVES directory that already exists is fine.
  mkdir("SAVES", 0755);
  write_file(path, bytes);
}

// A JPEG of one colour, as the saves list would show it.
std::string solid_rgb(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // Raw RGB with three bytes per pixel, w*h pixels in all, and no file header. Encoding the
  // preview is left to SaveGame::save.
  std::string pixels;
  for (int i = 0; i < w * h; ++i) pixels += {char(r), char(g), char(b)};
  return pixels;
}

// Three nodes and two jumps in the fixture's text form. Conversion looks 02_B up by name and gets
// node 2.
const char* kStory =
    "node 00_START kind 2 at 0.1 0.5\n"
    "node 01_A kind 2 at 0.3 0.2\n"
    "node 02_B kind 2 at 0.5 0.2\n"
    "jump 00_START -> 01_A\n"
    "jump 01_A -> 02_B\n";

TEST(SaveGame, TheLayoutByteByByte) {
  TempDir dir;
  LogCapture log;
  const std::string picture = "\xff\xd8 picture \xff\xd9";
  const std::string block = flag_entry(7, 1) + var_entry("FEELING", -1) + var_entry("REP01", 1);
  const std::string bytes = save_bytes(kTime, "01_A", 1, 41999, picture, block);
  // 58 header bytes, plus the picture, plus three 24-byte entries (72).
  ASSERT_EQ(bytes.size(), 58 + picture.size() + 72);

  // The writer makes exactly these bytes.
  Variables vars;
  vars.set_flag(7, 1);
  vars.set_feeling(-1);
  vars.set_var("REP01", 1);
  mkdir("SAVES", 0755);
  // make only records the picture's size; write gets the picture bytes separately, so the two have
  // to agree.
  const SaveHeader header = SaveHeader::make(kTime, "01_A", 1, 41999, static_cast<uint32_t>(picture.size()));
  ASSERT_TRUE(SaveGame::write(kPath, header, reinterpret_cast<const uint8_t*>(picture.data()), vars));
  // In the expected block the entries follow the order the variables were set: flag 7, FEELING,
  // REP01.
  EXPECT_EQ(read_file(kPath), bytes);
  EXPECT_EQ(SaveGame::file_name(kTime), kPath);

  // And the reader takes every field from them.
  SaveHeader read{};
  ASSERT_TRUE(SaveGame::read_save_header(kPath, &read));
  EXPECT_EQ(read.time(), kTime);
  EXPECT_EQ(read.scene_name(), "01_A");
  EXPECT_EQ(read.node(), 1);
  EXPECT_EQ(read.position(), 41999);
  EXPECT_EQ(read.picture_size(), picture.size());

  Variables loaded_vars;
  SaveGame::Loaded loaded;
  ASSERT_TRUE(SaveGame::load(kPath, loaded_vars, &loaded));
  // load only parses the file. The variables change only in merge.
  EXPECT_EQ(loaded_vars.count(), 0u) << "merged only when asked";
  SaveGame::merge(loaded, loaded_vars);
  EXPECT_EQ(loaded.scene_name, "01_A");
  EXPECT_EQ(loaded.position, 41999);
  EXPECT_EQ(loaded_vars.count(), 3u);
  EXPECT_EQ(loaded_vars.get_flag(7), 1);
  // FEELING was written as the int16 -1, and get_var returns it as 65535.
  EXPECT_EQ(loaded_vars.get_var("FEELING"), 65535);
  EXPECT_EQ(log.count(LogLevel::Error), 0u);
}

TEST(SaveGame, SaveWritesTheSceneItsPictureAndTheVariables) {
  TempDir dir;
  LogCapture log;
  Variables vars;
  vars.set_var("LOVE", 3);
  vars.set_flag(2, 1);

  // Saved while a choice is on screen: 1 ms before it, so loading shows it.
  struct Case {
    const char* what;
    SaveGame::Scene scene;
    std::string name;
    uint16_t node;
    int64_t position;
  };
  // position_of keeps the current time (5000) while playing. At a choice it gives the choice's
  // start minus one (9000 - 1 = 8999), whatever the current time. A node of -1 becomes
  // kNoSaveNode. A 40-character name is cut to 31, so the 32-byte field keeps a terminating NUL.
  const Case cases[] = {
      {"playing", {"02_B", 2, SaveGame::position_of(5000, false, 9000)}, "02_B", 2, 5000},
      {"at a choice", {"02_B", 2, SaveGame::position_of(9500, true, 9000)}, "02_B", 2, 8999},
      {"no node", {"", -1, 0}, "", kNoSaveNode, 0},
      {"a long name", {std::string(40, 'n'), 7, 1}, std::string(31, 'n'), 7, 1},
  };
  const int w = 32, h = 24;
  const std::string pixels = solid_rgb(w, h, 200, 40, 40);
  for (const Case& c : cases) {
    // save names the file after the current time and returns the path, or an empty string when it
    // fails.
    const std::string path =
        SaveGame::save(c.scene, reinterpret_cast<const uint8_t*>(pixels.data()), w, h, vars);
    ASSERT_FALSE(path.empty()) << c.what;
    SaveHeader header{};
    ASSERT_TRUE(SaveGame::read_save_header(path, &header)) << c.what;
    EXPECT_EQ(path, SaveGame::file_name(header.time())) << c.what << ": the name is the save time";
    EXPECT_EQ(header.scene_name(), c.name) << c.what;
    EXPECT_EQ(header.node(), c.node) << c.what;
    EXPECT_EQ(header.position(), c.position) << c.what;

    const std::string bytes = read_file(path);
    // Two variables (LOVE and flag 2) give 48 bytes of block after the header and the picture.
    ASSERT_EQ(bytes.size(), 58 + header.picture_size() + 2 * 24) << c.what;
    ImageData image;
    // The preview is stored encoded at byte 58 and must decode to the original size. The colour
    // may differ by up to 8 per channel after encoding.
    ASSERT_TRUE(TextureLoader::load_image_memory(reinterpret_cast<const uint8_t*>(bytes.data()) + 58,
                                                 header.picture_size(), image))
        << c.what;
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_NEAR(image.pixels[0], 200, 8);
    EXPECT_NEAR(image.pixels[1], 40, 8);
    // The decoded pixels are released with tracked_free.
    tracked_free(&image.pixels);
    // save also writes the variables block to GlobalFlags.dat, and that file must equal the file's
    // tail.
    EXPECT_EQ(bytes.substr(58 + header.picture_size()), read_file("GlobalFlags.dat"))
        << c.what << ": the block, also stored as the global flags";
  }
  EXPECT_EQ(log.count(LogLevel::Error), 0u);

  // Without a picture the save is still made, with an empty preview.
  const std::string path = SaveGame::save({"01_A", 1, 10}, nullptr, 0, 0, vars);
  ASSERT_FALSE(path.empty());
  SaveHeader header{};
  ASSERT_TRUE(SaveGame::read_save_header(path, &header));
  EXPECT_EQ(header.picture_size(), 0u);
  EXPECT_TRUE(log.has_error(L"the save has no preview"));
}

TEST(SaveGame, AFailedWriteLeavesTheOldFile) {
  TempDir dir;
  LogCapture log;
  const std::string old = save_bytes(kTime, "01_A", 1, 5, "", flag_entry(1, 1));
  put_save(kPath, old);
  // The temporary file cannot be made: a directory holds its name.
  ASSERT_EQ(mkdir((std::string(kPath) + ".tmp").c_str(), 0755), 0);
  Variables vars;
  vars.set_var("X", 1);
  EXPECT_FALSE(SaveGame::write(kPath, SaveHeader::make(kTime, "02_B", 2, 9, 0), nullptr, vars));
  EXPECT_EQ(read_file(kPath), old);
  EXPECT_TRUE(log.has_error(L"Game: Unable to create savefile [./SAVES/SAVE_1700000000123.LHSV]"));

  // "./SAVES" cannot be made: a file holds its name. Nothing is written and
  // the caller hears of it.
  TempDir other;
  write_file("SAVES", "not a directory");
  // In a fresh directory, a plain file named SAVES makes save return an empty path and leaves that
  // file's content as it was.
  EXPECT_TRUE(SaveGame::save({"01_A", 1, 0}, nullptr, 0, 0, vars).empty());
  EXPECT_EQ(read_file("SAVES"), "not a directory");
}

TEST(SaveGame, OldLayoutIsConvertedOnce) {
  TempDir dir;
  LogCapture log;
  routes_fixture::Story story(kStory);
  const std::string picture = "old picture";
  const std::string block = var_entry("LOVE", 4);
  // Old file whose scene line ends in CR LF, followed by one var entry after the position.
  put_save(kPath, old_save_bytes(kTime, "02_B\r\n", picture, 7777, block));

  SaveHeader header{};
  ASSERT_TRUE(SaveGame::read_save_header(kPath, &header));
  // read_save_header rewrites the old file in place as a current save. The node comes from the
  // story by scene name, and the line-ending bytes are stripped from the name.
  EXPECT_EQ(read_file(kPath), save_bytes(kTime, "02_B", 2, 7777, picture, block))
      << "the node found by name, the bytes after the position kept as the block";
  EXPECT_EQ(header.node(), 2);
  EXPECT_TRUE(log.has(LogLevel::Info, L"Converted savefile"));

  // A scene the route tree does not know gets no node; nothing after the
  // position gives an empty block.
  const std::string other = "./SAVES/SAVE_2.LHSV";
  // Every trailing newline byte goes, giving "GONE". An unknown scene becomes kNoSaveNode, and
  // nothing after the position gives an empty block.
  put_save(other, old_save_bytes(2, "GONE\n\r\n", "p", 1, ""));
  ASSERT_TRUE(SaveGame::read_save_header(other, &header));
  EXPECT_EQ(read_file(other), save_bytes(2, "GONE", kNoSaveNode, 1, "p", ""));

  // A current file is left alone.
  const std::string current = read_file(other);
  // convert_save returns false for a file already in the current layout and leaves its bytes
  // alone.
  EXPECT_FALSE(SaveGame::convert_save(other));
  EXPECT_EQ(read_file(other), current);
}

TEST(SaveGame, LoadStoresTheGlobalFlagsAndMergeTakesTheBlock) {
  TempDir dir;
  LogCapture log;
  // The block is cut short: its last 10 bytes are not a whole entry.
  const std::string block = var_entry("X", 2) + flag_entry(5, 1) + std::string(10, '\x7f');
  put_save(kPath, save_bytes(kTime, "01_A", 1, 300, "pic", block));

  Variables vars;
  vars.set_var("X", 4);
  vars.set_flag(12, 1);
  vars.set_var("REP03", 1);
  SaveGame::Loaded loaded;
  ASSERT_TRUE(SaveGame::load(kPath, vars, &loaded));
  // load writes GlobalFlags.dat from the variables as they stood before the load, in the order
  // they were set.
  EXPECT_EQ(read_file("GlobalFlags.dat"), var_entry("X", 4) + flag_entry(12, 1) + var_entry("REP03", 1))
      << "the state before the load";
  SaveGame::merge(loaded, vars);
  // merge overwrites X with the saved 2, adds flag 5 and keeps the entries the save lacks, so the
  // count is 4.
  EXPECT_EQ(vars.get_var("X"), 2);
  EXPECT_EQ(vars.get_flag(5), 1);
  EXPECT_EQ(vars.get_flag(12), 1) << "a flag set in this run stays set";
  EXPECT_EQ(vars.get_var("REP03"), 1);
  EXPECT_EQ(vars.count(), 4u);
  EXPECT_EQ(loaded.header.picture_size(), 3u);
}

TEST(SaveGame, DamagedFilesAreRefusedWithALogLine) {
  TempDir dir;
  const std::string good = save_bytes(kTime, "01_A", 1, 0, "picture", var_entry("X", 1));
  std::string absurd = good;
  // Byte 54 holds the picture size. 0xFFFFFFF0 shows up in the log as 4294967280.
  poke<uint32_t>(&absurd, 54, 0xFFFFFFF0u);
  std::string one_past = good;
  // good.size() - 58 covers the picture and the block, so one more makes the preview claim one
  // byte past the end.
  poke<uint32_t>(&one_past, 54, static_cast<uint32_t>(good.size() - 58 + 1));
  struct Case {
    const char* what;
    std::string bytes;
    const wchar_t* message;
  };
  // Each case must fail both read_save_header and load with its log line. The old-layout cases
  // fail while converting: one has no newline to end the name, the other claims a 100-byte picture
  // with only 5 bytes left.
  const Case cases[] = {
      {"empty", "", L"is cut short: 0 bytes"},
      {"three bytes", "LHS", L"is cut short: 3 bytes"},
      {"wrong magic", "LHX" + good.substr(3), L"Game: Invalid savefile signature [./SAVES/SAVE_1.LHSV]"},
      {"a PNG", "\x89PNG\r\n\x1a\n" + std::string(60, '\0'), L"Invalid savefile signature"},
      {"header cut short", good.substr(0, 57), L"is cut short: 57 bytes, its header needs 58"},
      {"absurd preview size", absurd, L"the preview of 4294967280 bytes at byte 58 runs past the end"},
      {"preview one byte too long", one_past, L"runs past the end of the file"},
      {"old layout cut in its name", "LHSV" + le(kTime) + "01_A", L"Unable to convert savefile"},
      {"old layout, preview too long", "LHSV" + le<int64_t>(1) + "A\n" + le<uint32_t>(100) + "short",
       L"and the position run past the end of the file"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const std::string path = "./SAVES/SAVE_1.LHSV";
    put_save(path, c.bytes);
    SaveHeader header{};
    EXPECT_FALSE(SaveGame::read_save_header(path, &header)) << c.what;
    EXPECT_TRUE(log.has_error(c.message)) << c.what;

    Variables vars;
    vars.set_var("KEEP", 9);
    SaveGame::Loaded loaded;
    EXPECT_FALSE(SaveGame::load(path, vars, &loaded)) << c.what;
    // A refused load leaves the caller's variables exactly as they were.
    EXPECT_EQ(vars.count(), 1u) << c.what << ": the variables are not touched";
    EXPECT_EQ(vars.get_var("KEEP"), 9) << c.what;
  }
  LogCapture log;
  SaveHeader header{};
  Variables vars;
  SaveGame::Loaded loaded;
  // A missing file fails both calls, and the log line names the path.
  EXPECT_FALSE(SaveGame::read_save_header("./SAVES/MISSING.LHSV", &header));
  EXPECT_FALSE(SaveGame::load("./SAVES/MISSING.LHSV", vars, &loaded));
  EXPECT_TRUE(log.has_error(L"Game: Unable to open savefile [./SAVES/MISSING.LHSV]"));
}

}  // namespace

#ifdef QVTOOL_PROGRAM

namespace {

int qvtool(const std::vector<std::string>& args, std::string* output) {
  // TZ=UTC fixes the time zone, so the date shown for the save time is the same on every machine.
  return testsupport::run_program(QVTOOL_PROGRAM, args, output, {"TZ=UTC"});
}

TEST(QvtoolSave, MakeShowAndConvert) {
  TempDir dir;
  const std::string picture = "\xff\xd8 not decodable \xff\xd9";
  const std::string block = flag_entry(7, 1) + var_entry("FEELING", -1);
  write_file("pic.jpg", picture);
  write_file("flags.dat", block);
  std::string out;
  ASSERT_EQ(qvtool({"save", "make", "SAVE.LHSV", "--time", "1700000000123", "--scene", "01_A", "--node", "3",
                    "--position", "4000", "--picture", "pic.jpg", "--vars", "flags.dat"},
                   &out),
            0)
      << out;
  // save make assembles the same layout from its options, with the picture and the block copied
  // unchanged from the named files.
  EXPECT_EQ(read_file("SAVE.LHSV"), save_bytes(kTime, "01_A", 3, 4000, picture, block));

  ASSERT_EQ(qvtool({"save", "show", "SAVE.LHSV"}, &out), 0) << out;
  // show prints the header fields, says whether the preview decodes, and lists the block's
  // entries. The stored 16-bit value of FEELING is printed as -1.
  EXPECT_EQ(out,
            "SAVE.LHSV: save game, " + std::to_string(58 + picture.size() + 48) +
                " bytes\n"
                "  time      1700000000123 (2023-11-14 22:13:20.123)\n"
                "  scene     01_A\n"
                "  node      3\n"
                "  position  4000 ms\n"
                "  preview   " + std::to_string(picture.size()) +
                " bytes at byte 58: not a picture the game can decode (the cell shows no picture)\n"
                "  variables 2 entries from byte " + std::to_string(58 + picture.size()) +
                "\n"
                "    flag 7 = 1\n"
                "    var FEELING = -1\n");

  // The old layout, shown as it is and converted with the node from the
  // route file.
  write_file("ROUTES.DAT", routes_fixture::compile(kStory));
  write_file("OLD.LHSV", old_save_bytes(kTime, "02_B\n", "pic", 99, block));
  ASSERT_EQ(qvtool({"save", "show", "OLD.LHSV"}, &out), 0) << out;
  EXPECT_NE(out.find("OLD.LHSV: save game of the old layout"), std::string::npos) << out;
  // The 48 bytes after the position are the block's two 24-byte entries.
  EXPECT_NE(out.find("after the position: 48 bytes"), std::string::npos) << out;
  ASSERT_EQ(qvtool({"save", "convert", "OLD.LHSV", "--routes", "ROUTES.DAT"}, &out), 0) << out;
  EXPECT_EQ(read_file("OLD.LHSV"), save_bytes(kTime, "02_B", 2, 99, "pic", block));
  // A second convert finds a current-layout file and exits with status 1.
  EXPECT_EQ(qvtool({"save", "convert", "OLD.LHSV"}, &out), 1);
  EXPECT_NE(out.find("not a save game of the old layout"), std::string::npos) << out;
}

TEST(QvtoolSave, ReportsDamagedFilesAndUsage) {
  TempDir dir;
  std::string too_long = save_bytes(kTime, "01_A", 1, 0, "abc", "");
  // The picture "abc" is 3 bytes, so the file is 61 bytes. Claiming 4 bytes would need 62.
  poke<uint32_t>(&too_long, 54, 4);
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"wrong magic", "LHX" + std::string(60, '\0'), "not a save game"},
      {"cut short", std::string("LHS\0", 4) + "short", "cut short in its header (9 bytes of 58)"},
      {"preview too long", too_long, "preview (4 bytes at byte 58) runs past its end (61 bytes)"},
      {"old layout cut short", "LHSV" + le(kTime), "a save game of the old layout, cut short after the scene name"},
  };
  std::string out;
  for (const Case& c : cases) {
    write_file("BAD.LHSV", c.bytes);
    EXPECT_EQ(qvtool({"save", "show", "BAD.LHSV"}, &out), 1) << c.what;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
  }
  EXPECT_EQ(qvtool({"save", "show", "MISSING.LHSV"}, &out), 1);
  // Exit status 1 is used for bad or missing files and 2 for usage errors. An out-of-range --node
  // is refused before X.LHSV is created.
  EXPECT_EQ(qvtool({"save"}, &out), 2);
  EXPECT_EQ(qvtool({"save", "make", "X.LHSV", "--node", "70000"}, &out), 2);
  EXPECT_NE(out.find("--node needs a number from 0 to 65535"), std::string::npos) << out;
  EXPECT_FALSE(file_exists("X.LHSV"));
}

}  // namespace

#endif  // QVTOOL_PROGRAM
