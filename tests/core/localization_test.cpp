// ".loc" tables: the line rules, loading through the file system, ids for
// texts registered at run time, and lookups racing registrations.
#include "core/localization.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_manager.h"
#include "storage/fs.h"
#include "storage/stream.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

void read_text(Localization* table, const std::string& text) {
  Stream* stream = new Stream();
  stream->write_string(text);
  stream->seek(0, kSeekSet);
  table->read(stream);
  tracked_delete(&stream);
}

TEST(Localization, LinesFollowTheFormat) {
  struct Case {
    const char* text;
    uint32_t id;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"12:first\\nsecond", 12, L"first\nsecond"},
      {"12:a\\\\nb", 12, L"a\\\nb"},      // each backslash-n pair, left to right
      {"3:x:y", 3, L"x:y"},               // split at the first colon
      {"  7 trailing:text", 7, L"text"},  // leading blanks, trailing text ignored
      {"+8:plus", 8, L"plus"},
      {"9", 9, L"9"},  // no colon: the line is id and text
      {"10abc", 10, L"10abc"},
      {"11:", 11, L""},
      {"13:Выход", 13, L"Выход"},
      {"14:\xff\xfe", 14, L"\xFFFD\xFFFD"},              // malformed UTF-8 becomes U+FFFD
      {"4294967295:never", Localization::kNoText, L""},  // -1 has no text
      {"-2:wrapped", 4294967294u, L"wrapped"},           // stored as unsigned 32 bits
  };
  for (const Case& c : cases) {
    Localization table;
    read_text(&table, c.text);
    EXPECT_EQ(table.get(c.id), c.expected) << c.text;
  }
}

TEST(Localization, BadIdsAreSkippedAndTheRestIsKept) {
  testsupport::LogCapture log;
  Localization table;
  read_text(&table, "abc:no id\r\n99999999999:too big\r\n\r\n5:first\r\n5:second\r\n:empty\n6:six");
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.get(5), L"second");
  EXPECT_EQ(table.get(6), L"six");
  EXPECT_TRUE(log.has_error(L"Localization: Skipped a line without a valid id: abc:no id"));
  EXPECT_TRUE(log.has_error(L"99999999999:too big"));
}

TEST(Localization, LoadsThroughTheFileSystemAndCountsEntries) {
  TempDir dir;
  std::filesystem::create_directories("LOCALES");
  testsupport::write_file("LOCALES/EN.LOC", "5:a\n5:b\n36:Day\n");
  FS* fs = new FS("");
  {
    testsupport::LogCapture log;
    Localization* table = new Localization();
    EXPECT_EQ(g_localization, table);
    table->load("Locales/en.loc");
    EXPECT_EQ(table->get(36), L"Day");
    EXPECT_TRUE(log.has(LogLevel::Success, L"Localization: Loaded 2 lines"));

    log.clear();
    table->load("Locales/de.loc");  // missing: the table stays, the count is still logged
    EXPECT_EQ(table->get(5), L"b");
    EXPECT_TRUE(log.has(LogLevel::Success, L"Localization: Loaded 2 lines"));
    EXPECT_TRUE(log.has_error(L"DE.LOC"));
    tracked_delete(&table);
    EXPECT_EQ(g_localization, nullptr);
  }
  tracked_delete(&fs);
}

TEST(Localization, RegisteredTextsReuseOrFillTheSmallestFreeId) {
  Localization table;
  read_text(&table, "7:same\n3:same\n1:a\n2:b\n4:d\n");
  EXPECT_EQ(table.register_text(L"same"), 3u) << "the smallest id with that text";
  EXPECT_EQ(table.register_text(L"new"), 5u) << "ids 1 to 4 are taken";
  EXPECT_EQ(table.register_text(L"new"), 5u);

  Localization gaps;
  read_text(&gaps, "1:a\n2:b\n4:d\n");
  EXPECT_EQ(gaps.register_text(L"c"), 3u);
  EXPECT_EQ(gaps.get(3), L"c");

  Localization empty;
  EXPECT_EQ(empty.register_text(L""), 1u);
  EXPECT_EQ(empty.get(Localization::kNoText), L"");

  // A file line with id -1 files its text under "no text", which shows
  // nothing: the text registered again gets an id of its own.
  Localization none;
  read_text(&none, "-1:lost\n");
  const uint32_t id = none.register_text(L"lost");
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(none.get(id), L"lost");
}

TEST(Localization, LookupsRaceRegistrationsSafely) {
  Localization table;
  read_text(&table, "1:one\n");
  std::vector<std::thread> threads;
  std::vector<uint32_t> ids(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ids[t] = table.register_text(L"text " + std::to_wstring(i % 50));
        EXPECT_EQ(table.get(1), L"one");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(table.size(), 51u) << "each text got exactly one id";
  EXPECT_EQ(ids[0], ids[3]) << "the last text has one id whoever registered it";
}

}  // namespace
