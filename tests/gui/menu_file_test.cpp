// The menu file's records against bytes laid out by hand, damaged files, and
// the text form: compiling to the same bytes, giving every byte back, and
// errors that name the line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gui/gui_menu_file.h"
#include "gui/gui_menu_text.h"
#include "menu_fixture.h"
#include "storage/stream.h"

namespace {

using menutest::RawElement;
using menutest::RawMenu;
using menutest::RawPage;

// Writes the bytes into a Stream and rewinds to the start. It then reads them as "MENU.MNU" with
// Trailer::Keep, so bytes after the last record land in menu.trailer. The stream is deleted
// whatever the result.
bool read_bytes(const std::string& bytes, MenuFile* menu, std::string* error) {
  Stream* stream = new Stream();
  stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->seek(0, kSeekSet);
  const bool ok = menu->read(stream, "MENU.MNU", MenuFile::Trailer::Keep, error);
  tracked_delete(&stream);
  return ok;
}

RawMenu sample_menu() {
  RawMenu raw;
  raw.background = 0x01020304;
  raw.auto_show = 1;
  raw.style = "MAINSTYLE";
  raw.show_height = 0.125f;
  raw.music = 77;
  raw.sound = -2;
  raw.pages = {{5, "MAIN", -1, 0}, {-9, "OPTIONS", 0x7FFFFFFF, 3}};
  // RawElement fields in order: page, type, entry, text, text2, x, y, w, h, kind, code, as the
  // reads in ReadsEveryFieldAtItsOffset check them.
  raw.elements = {
      {5, 0, "ButtonStd", 100, 0, 0.1f, 0.2f, 0.3f, 0.05f, 1, 1},
      {-9, 4, "Bar", -7, 123456, -0.5f, 1.5f, 0.25f, 0.0625f, 2, 4},
      {-9, 42, "", 0, 0, 0, 0, 0, 0, 9, -4},
  };
  return raw;
}

TEST(MenuFile, ReadsEveryFieldAtItsOffset) {
  RawMenu raw = sample_menu();
  // filler sets the bytes the reader skips to 0xAB; the written-back bytes must still match, so
  // those bytes are kept as well.
  raw.filler = 0xAB;
  const std::string bytes = raw.bytes() + "tail";
  // A 69-byte header, 33 bytes per page, 60 per element and the 4-byte trailer: 69 + 66 + 180 + 4
  // = 319.
  ASSERT_EQ(bytes.size(), 69u + 2 * 33 + 3 * 60 + 4);
  MenuFile menu;
  std::string error;
  ASSERT_TRUE(read_bytes(bytes, &menu, &error)) << error;

  EXPECT_EQ(menu.header.background(), 0x01020304);
  EXPECT_EQ(menu.header.auto_show, 1);
  EXPECT_EQ(menu.header.style.text(), "MAINSTYLE");
  EXPECT_EQ(menu.header.show_height(), 0.125f);
  EXPECT_EQ(menu.header.music(), 77);
  EXPECT_EQ(menu.header.sound(), -2);
  ASSERT_EQ(menu.pages.size(), 2u);
  EXPECT_EQ(menu.pages[1].id(), -9);
  EXPECT_EQ(menu.pages[1].name.text(), "OPTIONS");
  EXPECT_EQ(menu.pages[1].picture(), 0x7FFFFFFF);
  EXPECT_EQ(menu.pages[1].hold_open, 3);
  ASSERT_EQ(menu.elements.size(), 3u);
  const MenuElementRecord& bar = menu.elements[1];
  EXPECT_EQ(bar.page(), -9);
  EXPECT_EQ(bar.type(), 4);
  EXPECT_EQ(bar.entry.text(), "Bar");
  EXPECT_EQ(bar.text(), -7);
  EXPECT_EQ(bar.text2(), 123456);
  EXPECT_EQ(bar.x(), -0.5f);
  EXPECT_EQ(bar.y(), 1.5f);
  EXPECT_EQ(bar.w(), 0.25f);
  EXPECT_EQ(bar.h(), 0.0625f);
  EXPECT_EQ(bar.kind(), 2);
  EXPECT_EQ(bar.code(), 4);
  EXPECT_EQ(menu.trailer, "tail");
  EXPECT_EQ(menu.bytes(), bytes) << "written back byte for byte";
}

TEST(MenuFile, RefusesDamagedFilesNamingTheByte) {
  RawMenu one_page;
  one_page.pages = {{0, "MAIN"}};
  one_page.elements = {{}};
  const std::string good = one_page.bytes();
  // Overwrites only the two counts, which the messages place at header bytes 61 and 65. The
  // records stay those of one page and one element, 69 + 33 + 60 = 162 bytes.
  const auto with_counts = [&](int64_t pages, int64_t elements) {
    RawMenu raw = one_page;
    raw.page_count = pages;
    raw.element_count = elements;
    return raw.bytes();
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Counts are read as signed: 0xFFFFFFFF gives -1 and 0x80000000 gives -2147483648. Two pages and
  // one element need 69 + 66 + 60 = 195 bytes, but only 162 are present. The largest counts must
  // still be refused, with 2147483647 pages named in the message.
  const Case cases[] = {
      {"empty", "", "ends inside the 69-byte header (byte 0)"},
      {"header cut short", good.substr(0, 68), "(byte 68)"},
      {"negative page count", with_counts(0xFFFFFFFF, 1), "negative page count -1 (byte 61)"},
      {"negative element count", with_counts(1, 0x80000000), "negative element count -2147483648 (byte 65)"},
      {"last element one byte short", good.substr(0, good.size() - 1), "need 162 bytes, the file has 161"},
      {"more pages than bytes", with_counts(2, 1), "2 pages and 1 elements need 195 bytes"},
      {"largest counts", with_counts(0x7FFFFFFF, 0x7FFFFFFF), "2147483647 pages"},
  };
  for (const Case& c : cases) {
    MenuFile menu;
    std::string error;
    EXPECT_FALSE(read_bytes(c.bytes, &menu, &error)) << c.name;
    EXPECT_NE(error.find("MENU.MNU: "), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    // A refused read leaves no partial records behind.
    EXPECT_TRUE(menu.pages.empty() && menu.elements.empty()) << c.name;
  }
}

TEST(MenuText, CompilesToTheBytesOfTheLayout) {
  // The same menu as sample_menu in text form: 16909060 is 0x01020304 and 2147483647 is
  // 0x7FFFFFFF. Pages are named by quoted name or by id, button and trackbar give types 0 and 4,
  // and element 42 takes a raw kind 9 and code -4 after do.
  const std::string text =
      "# the sample menu\n"
      "menu style \"MAINSTYLE\" background 16909060 show_height 0.125 music 77 sound -2 auto_show 1\n"
      "page 5 \"MAIN\"\n"
      "page -9 \"OPTIONS\" picture 2147483647 hold_open 3\n"
      "button page \"MAIN\" entry \"ButtonStd\" text 100 at 0.1 0.2 size 0.3 0.05 do page \"OPTIONS\"\n"
      "trackbar page -9 entry \"Bar\" text -7 text2 123456 at -0.5 1.5 size 0.25 0.0625 do setting music_volume\n"
      "element 42 page \"OPTIONS\" do 9 -4  # a type the engine skips\n";
  std::string bytes, error;
  ASSERT_TRUE(MenuText::compile(text, "menu.txt", nullptr, &bytes, &error)) << error;
  EXPECT_EQ(bytes, sample_menu().bytes());
}

TEST(MenuText, DecompileThenCompileGivesTheSameBytes) {
  RawMenu filled = sample_menu();
  filled.filler = 0xAB;

  // Names that need escaping, signed zero, NaN, infinity, a denormal, element types of 2, -1 and
  // 8, a page id no page has, and two pages with the same name.
  RawMenu odd;
  odd.style = "a \"b\"\\c\x01\xE9";
  odd.show_height = -0.0f;
  odd.pages = {{1, "SAME"}, {2, "SAME"}, {3, ""}};
  odd.elements = {
      {1, 0, "x", 0, 0, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
       std::numeric_limits<float>::denorm_min(), 1e-30f, 1, 1},
      {99, 2, "", 1, 2, 0, 0, 1, 1, 3, 0},
      {3, -1, "", 0, 0, 0, 0, 0, 0, -1, 5},
      {2, 8, "", 0, 0, 0.3333333f, 0.1f, 0.7f, 0.9f, 0, 13},
  };
  std::string odd_bytes = odd.bytes();
  // A NaN with a payload, and bytes after a name's NUL.
  const uint32_t payload = 0x7FA00001;
  // Element record 0 starts at 69 + 3 * 33; the four bytes 36 into it become a NaN with payload
  // bits, which the text form must carry exactly.
  std::memcpy(&odd_bytes[69 + 3 * 33 + 36], &payload, 4);
  odd_bytes[33 + 12] = 'Z';
  // Page 0's name field starts 8 bytes into its record at 69, and "SAME" has its NUL at index 4,
  // so index 8 lies past it.
  odd_bytes[69 + 8 + 5 + 3] = 'Q';

  RawMenu empty;
  // An empty style with no pages or elements: the smallest file, only the 69-byte header.
  empty.style = "";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"every unread byte set", filled.bytes() + std::string("\0trail\xFF", 7)},
      {"odd names, floats and records", odd_bytes},
      {"no pages, no elements", empty.bytes()},
  };
  for (const auto& [name, bytes] : files) {
    MenuFile menu;
    std::string error;
    ASSERT_TRUE(read_bytes(bytes, &menu, &error)) << name << ": " << error;
    std::string text;
    ASSERT_TRUE(MenuText::decompile(menu, nullptr, &text, &error)) << name << ": " << error;
    std::string again;
    ASSERT_TRUE(MenuText::compile(text, "out.txt", nullptr, &again, &error)) << name << ": " << error << "\n" << text;
    EXPECT_EQ(again, bytes) << name << "\n" << text;
  }
}

TEST(MenuText, RefusesANameWithoutItsNul) {
  RawMenu raw;
  raw.pages = {{0, "MAIN"}};
  std::string bytes = raw.bytes();
  std::memset(&bytes[69 + 8], 'A', 16);
  MenuFile menu;
  std::string error, text;
  ASSERT_TRUE(read_bytes(bytes, &menu, &error)) << error;
  EXPECT_EQ(menu.pages[0].name.text(), std::string(16, 'A')) << "the engine reads no further than the field";
  EXPECT_FALSE(MenuText::decompile(menu, nullptr, &text, &error));
  EXPECT_NE(error.find("page 0: the name field has no NUL"), std::string::npos) << error;
}

TEST(MenuText, ErrorsNameTheFileAndTheLine) {
  const std::string menu = "menu style \"S\" background 1\n";
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"page 0 \"MAIN\"\n", "menu.txt:1: the first line must be the menu line"},
      {"\n\n", "menu.txt:0: no menu line"},
      {"menu background 1\n", "menu.txt:1: the menu line needs a style"},
      {menu + "menu style \"S\" background 1\n", "menu.txt:2: a second menu line"},
      {menu + "page 0 \"MAIN\" picture \"BG.PNG\"\n", "menu.txt:2: file names need a game directory"},
      {menu + "page 0 \"SIXTEEN_CHARS_XX\"\n", "menu.txt:2: the page name \"SIXTEEN_CHARS_XX\" is longer than 15"},
      {menu + "page 0 \"MAIN\"\nbutton page \"NOPE\"\n", "menu.txt:3: no page is called \"NOPE\""},
      {menu + "page 0 \"A\"\npage 1 \"A\"\nbutton do page \"A\"\n", "menu.txt:4: two pages are called \"A\""},
      {menu + "button at 0.1\n", "menu.txt:2: expected y at the end of the line"},
      {menu + "button do command fly\n", "menu.txt:2: unknown action code \"fly\" for command"},
      {menu + "button text 1 text 2\n", "menu.txt:2: \"text\" is given twice"},
      {menu + "slider\n", "menu.txt:2: unknown record \"slider\""},
      {menu + "button entry \"unterminated\n", "menu.txt:2: a quoted name has no closing quote"},
      {menu + "button text 4294967296\n", "menu.txt:2: the text id must be a whole number from -2147483648 to 2147483647, not \"4294967296\""},
      {menu + "button pad 00112\n", "menu.txt:2: the pad bytes must be pairs of hex digits"},
      {menu + "button pad " + std::string(40, '1') + "\n", "menu.txt:2: pad gives 20 bytes, the record leaves 19 unused"},
      {menu + "trailer 00\npage 0 \"A\"\n", "menu.txt:3: nothing may follow the trailer"},
  };
  for (const Case& c : cases) {
    std::string bytes, error;
    EXPECT_FALSE(MenuText::compile(c.text, "menu.txt", nullptr, &bytes, &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n-> " << error;
  }
}

}  // namespace
