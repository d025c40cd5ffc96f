// ScriptText: the readable form of scene scripts, its exact round trip and
// its errors; and the qvtool script commands run as a program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "core/localization.h"
#include "script/script_text.h"
#include "script_fixture.h"
#include "storage/fs.h"

namespace scripttest {
namespace {

// The names include "NONE" and a name with a space, so the text form must tell the word none from
// a name and quote names that have spaces; "Anna" is both text 2 and text 9.
class ScriptTextTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    mount({{"BG/ROOM.JPG", "r"}, {"SE/DOOR.OGG", "d"}, {"MOVIE/A B.MP4", "m"}, {"FACE/ANNA.DAT", "f"},
           {"SEL/SHEET.PNG", "s"}, {"NONE", "n"}});
    // The .loc line for text 1 holds escaped quotes and a backslash-n, as the quoted text in the
    // scripts must match.
    texts("1:Hello \"there\"\\nfriend\n2:Anna\n3:Left\n4:Right\n5:NULL\n9:Anna\n");
  }

  std::string compile_ok(const std::string& text) {
    std::string bytes;
    std::string error;
    // EXPECT rather than ASSERT, so the caller still receives the bytes or the error and can check
    // more.
    EXPECT_TRUE(ScriptText::compile(text, "scene.txt", fs_, localization_, &bytes, &error)) << error;
    return bytes;
  }

  std::string compile_error(const std::string& text) {
    std::string bytes;
    std::string error;
    EXPECT_FALSE(ScriptText::compile(text, "scene.txt", fs_, localization_, &bytes, &error)) << text;
    return error;
  }
};

TEST_F(ScriptTextTest, CompilesEveryOperationIntoItsFields) {
  // Besides every operation, the text covers a comment, a blank line, operation names in any case,
  // a lower-case resource name, escapes, a raw operation number with numbered fields, and a quoted
  // name with a space.
  const std::string bytes = compile_ok(
      "# a comment\n"
      "\n"
      "0 5000 CreateBG bg/room.jpg\n"
      "0 1000 BlackFade out\n"
      "1000 4000 PrintText \"Hello \\\"there\\\"\\nfriend\" by \"Anna\"\n"
      "1000 4000 lipsync FACE/ANNA.DAT\n"
      "5000 9000 SetSELECT \"Left\" or \"A new text\"\n"
      "5000 9000 UserSelect sheet SEL/SHEET.PNG picture none movie \"MOVIE/A B.MP4\" flag -3\n"
      "-5 7 #25 a=1 r2=255\n"
      "12000 12000 Next\n");
  const std::vector<ScriptRecord> r = ScriptText::records(bytes);
  // Ten lines, less the comment and the blank one, give eight records.
  ASSERT_EQ(r.size(), 8u);
  EXPECT_TRUE(r[0].is(ScriptOp::CreateBG));
  EXPECT_EQ(r[0].resource, id("BG/ROOM.JPG"));
  EXPECT_EQ(r[0].end, 5000);
  // "out" is stored as direction 1.
  EXPECT_EQ(r[1].direction, 1);
  EXPECT_EQ(r[2].a, 1u);
  EXPECT_EQ(r[2].b, 2u) << "the smallest id of a text";
  EXPECT_EQ(r[3].b, id("FACE/ANNA.DAT"));
  EXPECT_EQ(r[4].c, 3u);
  // Ids 1 to 5 and 9 are taken, so the new text gets 6 and is added to the table during the
  // compile.
  EXPECT_EQ(r[4].d, 6u) << "a new text takes the first free id";
  EXPECT_EQ(localization_->get(6), L"A new text");
  EXPECT_EQ(r[5].a, id("SEL/SHEET.PNG"));
  EXPECT_EQ(r[5].b, ScriptRecord::kNone);
  EXPECT_EQ(r[5].c, id("MOVIE/A B.MP4"));
  // The flag -3 is sign-extended to 32 bits, giving 0xFFFFFFFD.
  EXPECT_EQ(r[5].d, 0xFFFFFFFDu);
  EXPECT_EQ(r[6].operation, 25u);
  EXPECT_EQ(r[6].start, -5);
  EXPECT_EQ(r[6].a, 1u);
  // rN names reserved[N-1], so r2=255 sets reserved[1].
  EXPECT_EQ(r[6].reserved[1], 255);
  EXPECT_TRUE(r[7].is(ScriptOp::Next));
}

TEST_F(ScriptTextTest, DecompilingAndCompilingGivesTheSameBytes) {
  std::vector<ScriptRecord> records;
  ScriptRecord odd = rec(ScriptOp::BlackFade, 0, 10);
  odd.direction = 7;  // neither in nor out
  odd.reserved[0] = 3;
  records.push_back(odd);
  ScriptRecord screen = rec(ScriptOp::UserSelect, 1, 2);
  screen.a = id("NONE");  // the word none in capitals: a name
  screen.b = 123456;      // in no archive
  screen.c = ScriptRecord::kNone;
  screen.d = 0x00012345;  // not a sign-extended 16-bit flag
  records.push_back(screen);
  ScriptRecord line = rec(ScriptOp::PrintText, 1, 2);
  line.a = 9;  // "Anna" again: its smallest id is 2
  line.b = 77;  // not in the table
  line.resource = 5;
  records.push_back(line);
  records.push_back(rec(ScriptOp::PlayMovie, 3, 4, id("MOVIE/A B.MP4")));
  // Random records over every field.
  std::mt19937_64 random(42);
  for (int i = 0; i < 400; ++i) {
    ScriptRecord r{};
    uint8_t raw[ScriptRecord::kSize];
    for (uint8_t& byte : raw) byte = static_cast<uint8_t>(random());
    r = ScriptRecord::from_bytes(raw);
    // Operations 0 to 21, and small values for resource and a, so many records hit real names and
    // texts and others hit ids that no archive or table holds.
    r.operation = static_cast<uint32_t>(random() % 22);
    if (random() % 2 == 0) r.resource = static_cast<uint32_t>(random() % 8);
    if (random() % 2 == 0) r.a = static_cast<uint32_t>(random() % 12);
    // About one record in three gets a sign-extended 16-bit d, so the flag form is exercised as
    // well.
    if (random() % 3 == 0) r.d = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(random())));
    records.push_back(r);
  }
  const std::string bytes = ScriptText::bytes(records);
  const std::string text = ScriptText::decompile(records, fs_, localization_);
  // The round trip must reproduce every byte, including fields the readable form writes only as
  // numbers.
  EXPECT_EQ(compile_ok(text), bytes) << text.substr(0, 2000);
  EXPECT_NE(text.find("0 10 BlackFade dir=7 r1=3\n"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("1 2 UserSelect sheet NONE picture #123456 movie none d=74565"), std::string::npos);
  EXPECT_NE(text.find("1 2 PrintText #9 by #77 res=5\n"), std::string::npos);
  EXPECT_NE(text.find("3 4 PlayMovie \"MOVIE/A B.MP4\"\n"), std::string::npos);

  // Without the file system and texts every id is written as a number.
  const std::string bare = ScriptText::decompile(records, nullptr, nullptr);
  // With null tables the text refers to everything by number, and compiling it still needs neither
  // table.
  std::string again;
  std::string error;
  EXPECT_TRUE(ScriptText::compile(bare, "bare.txt", nullptr, nullptr, &again, &error)) << error;
  EXPECT_EQ(again, bytes);
}

TEST_F(ScriptTextTest, ErrorsNameTheFileAndLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"0 10 CreateBG BG/GONE.JPG\n", "scene.txt:1: no archive holds \"BG/GONE.JPG\""},
      {"\n0 10 Fly\n", "scene.txt:2: unknown operation \"Fly\""},
      {"0 x Next\n", "scene.txt:1: the end \"x\" is not a number"},
      {"0 10\n", "scene.txt:1: expected START END OPERATION"},
      {"0 10 Next now\n", "scene.txt:1: Next takes no arguments, found \"now\""},
      {"0 10 BlackFade sideways\n", "scene.txt:1: expected in or out, found \"sideways\""},
      {"0 10 PrintText \"a\" from \"b\"\n", "scene.txt:1: expected \"by\" before \"from\""},
      {"0 10 PrintText \"a\"\n", "scene.txt:1: expected TEXT by SPEAKER after PrintText"},
      {"0 10 SetSELECT Left or \"b\"\n", "scene.txt:1: a text is \"quoted\", #ID or none, not Left"},
      {"0 10 PrintText \"unended by \"b\"\n", "scene.txt:1: a quoted string runs into the next word"},
      {"0 10 PrintText \"open\n", "scene.txt:1: a quoted string does not end"},
      {"0 10 PrintText \"\\q\" by none\n", "scene.txt:1: unknown escape \\q"},
      {"0 10 PrintText \"a\\x0Db\" by none\n", "scene.txt:1: a text cannot hold a carriage return"},
      {"0 10 UserSelect flag 40000\n", "scene.txt:1: the flag \"40000\" is not a number from -32768 to 32767"},
      {"0 10 UserSelect colour red\n", "scene.txt:1: expected sheet, picture, movie or flag, found \"colour\""},
      {"0 10 Next e=1\n", "scene.txt:1: unknown field \"e\""},
      {"0 10 Next dir=256\n", "scene.txt:1: dir \"256\" is not a number from 0 to 255"},
      {"0 10 #4294967296\n", "scene.txt:1: the id \"4294967296\" is not a number"},
  };
  for (const auto& c : cases) {
    const std::string error = compile_error(c.text);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  std::string bytes;
  std::string error;
  // A quoted text cannot be turned into an id without a localization table, so the compile fails.
  EXPECT_FALSE(ScriptText::compile("0 1 PrintText \"a\" by none\n", "t.txt", fs_, nullptr, &bytes, &error));
  EXPECT_EQ(error, "t.txt:1: texts need a localization table (a .loc file)");
}

TEST_F(ScriptTextTest, TheTableNamesMediaAndTexts) {
  const std::string table = ScriptText::table(
      ScriptText::records(compile_ok("65250 70000 PlayVoice SE/DOOR.OGG\n0 1 PrintText \"Anna\" by none\n")),
      fs_, localization_);
  // A row holds the record index, the start and end as minutes:seconds:milliseconds, the operation
  // padded to a fixed width, and the resource name with its id.
  EXPECT_NE(table.find("    0  01:05:0250  01:10:0000  PlayVoice        SE/DOOR.OGG (#" +
                       std::to_string(id("SE/DOOR.OGG")) + ")"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("PrintText        \"Anna\" by none"), std::string::npos) << table;
}

#ifdef QVTOOL_PROGRAM

int qvtool(const std::vector<std::string>& args, std::string* output) {
  // Returns the program's exit code, with its output captured in output.
  return testsupport::run_program(QVTOOL_PROGRAM, args, output);
}

TEST_F(ScriptTextTest, QvtoolCompilesDecompilesAndShows) {
  mkdir("LOCALES", 0755);
  // The file has no final newline; the compile must still append new texts on lines of their own.
  testsupport::write_file("LOCALES/EN.LOC", "1:Hello\n2:Anna");
  testsupport::write_file("scene.txt",
                          "0 5000 CreateBG BG/ROOM.JPG\n"
                          "0 5000 PrintText \"Hello\" by \"Anna\"\n"
                          "0 5000 SetSELECT \"Line one\\nline two\" or \"NULL\"\n"
                          "5000 5000 Next\n");
  std::string out;
  // The mixed-case --loc path reaches LOCALES/EN.LOC, and the two quoted texts not in it become
  // texts 3 and 4.
  ASSERT_EQ(qvtool({"script", "compile", "scene.txt", "A01.BRS", "--loc", "Locales/EN.loc"}, &out), 0) << out;
  EXPECT_NE(out.find("2 new texts added"), std::string::npos) << out;
  EXPECT_EQ(testsupport::read_file("LOCALES/EN.LOC"), "1:Hello\n2:Anna\n3:Line one\\nline two\n4:NULL\n");
  const std::string bytes = testsupport::read_file("A01.BRS");
  // Four text lines compile to four records, 43 bytes each.
  ASSERT_EQ(bytes.size(), 4 * ScriptRecord::kSize);
  EXPECT_EQ(ScriptText::records(bytes)[2].c, 3u);

  // The scene is found through the file system, here as a loose script.
  mkdir("SCRIPT", 0755);
  testsupport::write_file("SCRIPT/A01.BRS", bytes);
  // A bare scene name is looked up as SCRIPT/A01.BRS, here found as a loose file.
  ASSERT_EQ(qvtool({"script", "decompile", "A01", "back.txt", "--loc", "Locales/EN.loc"}, &out), 0) << out;
  ASSERT_EQ(qvtool({"script", "compile", "back.txt", "AGAIN.BRS", "--loc", "Locales/EN.loc"}, &out), 0) << out;
  EXPECT_EQ(testsupport::read_file("AGAIN.BRS"), bytes);
  EXPECT_EQ(out, "") << "no text was new";
  ASSERT_EQ(qvtool({"script", "show", "A01", "--loc", "Locales/EN.loc"}, &out), 0) << out;
  EXPECT_NE(out.find("CreateBG         BG/ROOM.JPG (#"), std::string::npos) << out;

  testsupport::write_file("bad.txt", "0 5000 CreateBG BG/ROOM.JPG\n0 1 PlaySe nothing.ogg\n");
  EXPECT_EQ(qvtool({"script", "compile", "bad.txt", "BAD.BRS"}, &out), 1);
  // A compile error gives exit code 1 and prints the name upper-cased, and no output file is
  // written.
  EXPECT_EQ(out, "bad.txt:2: no archive holds \"NOTHING.OGG\"\n");
  EXPECT_FALSE(testsupport::file_exists("BAD.BRS"));
  EXPECT_EQ(qvtool({"script", "show", "B02"}, &out), 1);
  EXPECT_NE(out.find("SCRIPT/B02.BRS: no such scene script"), std::string::npos) << out;
  // An unknown subcommand gives exit code 2.
  EXPECT_EQ(qvtool({"script", "frobnicate"}, &out), 2);
}

#endif  // QVTOOL_PROGRAM

}  // namespace
}  // namespace scripttest
