/*
 * Tests of the logger. Nothing is written unless debug is on. The verbosity picks which severities
 * reach stdout, in ANSI colours, with a source-pointer prefix at level 3. log.txt gets UTF-32LE
 * lines appended across runs, and messages logged before a console is attached reach it ahead of
 * the next message. The fixture drains the process-wide queue in SetUp and resets the global
 * debug_enabled and verbose_level in TearDown, because every test shares them.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cmdline_parser.h"
#include "core/memory_manager.h"
#include "support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;

struct Received {
  LogLevel level;
  std::wstring text;
  bool operator==(const Received&) const = default;
};

// Records each notification under a lock, since the threaded test delivers from four threads at
// once.
class CollectingConsole : public LogConsole {
 public:
  void notify(LogLevel level, const std::wstring& text) override {
    std::lock_guard guard(lock);
    received.push_back({level, text});
  }
  std::mutex lock;
  std::vector<Received> received;
};

// UTF-32LE bytes of a wide text, as log.txt stores it.
std::string utf32(const std::wstring& text) {
  std::string bytes;
  for (wchar_t c : text) {
    const uint32_t v = static_cast<uint32_t>(c);
    // Low byte first: L'\n' (10) becomes the bytes 0A 00 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return bytes;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empty the process-wide queue of whatever earlier tests left in it.
    debug_enabled = true;
    verbose_level = 2;
    CollectingConsole drain;
    // Attaching a throwaway console and logging an empty line flushes anything queued into it. The
    // console is detached before the local object dies, so the logger never holds a pointer to it
    // afterwards.
    Log::attach_console(&drain);
    testing::internal::CaptureStdout();
    Log::info(nullptr, L"");
    testing::internal::GetCapturedStdout();
    Log::attach_console(nullptr);
    // Tests start with no log.txt; write_raw only appends to a file that already exists.
    std::remove("log.txt");
  }
  void TearDown() override {
    Log::attach_console(nullptr);
    debug_enabled = false;
    verbose_level = 0;
  }

  // Runs `log` with the given settings and answers what reached stdout.
  template <class F>
  std::string console_of(bool debug, int verbose, F&& log) {
    // These settings stay in force until TearDown or the next call.
    debug_enabled = debug;
    verbose_level = verbose;
    testing::internal::CaptureStdout();
    log();
    return testing::internal::GetCapturedStdout();
  }

  TempDir dir_;
};

TEST_F(LogTest, NothingWithoutDebugWhateverTheVerbosity) {
  const std::string out = console_of(false, 3, [] {
    Log::error(nullptr, L"Game: Doesn't init sound");
    Log::info(nullptr, L"info");
    Log::write_raw("raw");
  });
  EXPECT_EQ(out, "");
  EXPECT_FALSE(testsupport::file_exists("log.txt"));
}

TEST_F(LogTest, VerbosityChoosesSeveritiesAndPrefix) {
  const auto log_all = [] {
    Log::error(nullptr, L"E%d", 1);
    Log::info(nullptr, L"I%ls", L"2");
    Log::success(nullptr, L"S%s", "3");
  };
  EXPECT_EQ(console_of(true, 0, log_all), "");
  // Level 1 shows only errors (red, 31); level 2 adds info (blue, 34) and success (green, 32).
  EXPECT_EQ(console_of(true, 1, log_all), "\x1b[31mE1\x1b[0m\n");
  EXPECT_EQ(console_of(true, 2, log_all),
            "\x1b[31mE1\x1b[0m\n\x1b[34mI2\x1b[0m\n\x1b[32mS3\x1b[0m\n");

  int source = 0;
  char pointer[32];
  // The expected prefix uses the same %p formatting, so the pointer text matches exactly.
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&source));
  EXPECT_EQ(console_of(true, 3, [&] { Log::error(&source, L"E"); }),
            std::string("\x1b[31m[") + pointer + "] E\x1b[0m\n");
}

TEST_F(LogTest, FileHoldsUtf32LinesAndGrowsAcrossRuns) {
  testsupport::write_file("log.txt", "old");
  console_of(true, 2, [] {
    Log::error(nullptr, L"Ж %d", 5);
    Log::write_raw("narrow\n");
    Log::success(nullptr, L"%s", "\xE2\x82\xAC");
  });
  // "old" survives because the file is appended to. Raw narrow bytes go in unchanged, while the
  // UTF-8 euro passed through %s becomes the single code point U+20AC.
  EXPECT_EQ(read_file("log.txt"),
            "old" + utf32(L"Ж 5\n") + "narrow\n" + utf32(L"\u20AC\n"));
}

TEST_F(LogTest, WriteRawNeedsAnExistingFile) {
  // Without log.txt, write_raw creates nothing.
  console_of(true, 1, [] { Log::write_raw("raw"); });
  EXPECT_FALSE(testsupport::file_exists("log.txt"));
}

TEST_F(LogTest, LongMessageIsCut) {
  const std::wstring long_text(5000, L'x');
  const std::string out = console_of(true, 1, [&] { Log::error(nullptr, L"%ls", long_text.c_str()); });
  // Both stdout and the file are cut to kMessageLimit characters.
  const std::string kept(Log::kMessageLimit, 'x');
  EXPECT_EQ(out, "\x1b[31m" + kept + "\x1b[0m\n");
  EXPECT_EQ(read_file("log.txt"), utf32(std::wstring(Log::kMessageLimit, L'x') + L"\n"));
}

TEST_F(LogTest, UnwritableFileIsSkippedSilently) {
  // With a directory in its place, log.txt cannot be opened, yet stdout still gets the line.
  ASSERT_EQ(mkdir("log.txt", 0755), 0);  // a directory cannot be opened for writing
  const std::string out = console_of(true, 1, [] { Log::error(nullptr, L"still shown"); });
  EXPECT_EQ(out, "\x1b[31mstill shown\x1b[0m\n");
}

TEST_F(LogTest, QueuedMessagesReachTheConsoleBeforeTheNextOne) {
  CollectingConsole console;
  console_of(true, 2, [&] {
    Log::error(nullptr, L"early error");
    Log::info(nullptr, L"early info");
    Log::attach_console(&console);
    // Queued messages wait for the next log call, which delivers them first.
    EXPECT_TRUE(console.received.empty()) << "attaching alone delivers nothing";
    Log::success(nullptr, L"later");
  });
  const std::vector<Received> expected = {
      {LogLevel::Error, L"early error"},
      {LogLevel::Info, L"early info"},
      {LogLevel::Success, L"later"},
  };
  EXPECT_EQ(console.received, expected);
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
  CollectingConsole console;
  Log::attach_console(&console);
  console_of(true, 2, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 100; ++i) Log::info(nullptr, L"thread %d line %03d ..........", t, i);
      });
    }
    for (auto& thread : threads) thread.join();
  });
  const std::string bytes = read_file("log.txt");
  const std::string line = utf32(L"thread 0 line 000 ..........\n");
  // %03d keeps every line at 29 characters (116 bytes), so 4 threads × 100 lines give exactly 400
  // × 116 bytes.
  ASSERT_EQ(bytes.size(), 400 * line.size());
  for (size_t offset = 0; offset < bytes.size(); offset += line.size()) {
    // Every line has the fixed shape and ends in its own line feed.
    EXPECT_EQ(bytes.substr(offset, 28), utf32(L"thread ")) << offset;
    EXPECT_EQ(bytes.substr(offset + line.size() - 4, 4), utf32(L"\n")) << offset;
  }
  EXPECT_EQ(console.received.size(), 400u);
}

TEST(LogOptions, ConstructorRegistersDebugAndVerbose) {
  const char* argv[] = {"quorvel", "--verbose", "3", "--debug"};
  CmdlineParser parser(4, argv);
  Log* log = new Log();
  // Constructing Log registers two options, debug and then verbose; parse() then sets the globals.
  ASSERT_EQ(parser.options().size(), 2u);
  EXPECT_EQ(parser.options()[0].name, L"debug");
  EXPECT_EQ(parser.options()[1].name, L"verbose");
  EXPECT_EQ(parser.options()[1].help, L"Set verbose level (0-3)");
  parser.parse();
  EXPECT_TRUE(debug_enabled);
  EXPECT_EQ(verbose_level, 3);
  tracked_delete(&log);
  // No fixture here, so the globals are put back by hand.
  debug_enabled = false;
  verbose_level = 0;
}

}  // namespace
