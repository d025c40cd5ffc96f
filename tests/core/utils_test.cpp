/*
 * Checks the small helpers: the minute, second and millisecond text, token splitting, recursive
 * directory creation, the string hash, the millisecond clock with its test override, and the
 * screen resolution. The resolution cases run in forked children because the value is cached per
 * process. The clock cases compare against gettimeofday.
 */
#include "core/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using testsupport::TempDir;

TEST(Utils, TimeTextFormatsMinutesSecondsMilliseconds) {
  // Minutes are not wrapped into hours, so 3600000 ms reads "60:00:0000". Milliseconds take four
  // digits, so 250 reads "0250".
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "00:00:0000"},
      {65250, "01:05:0250"},
      {3600000, "60:00:0000"},
      {59999, "00:59:0999"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(Utils::time_text(ms), text) << ms;
}

TEST(Utils, SplitSkipsDelimiterRunsAndLeadingBlanks) {
  using Tokens = std::vector<std::string>;
  // Runs of the delimiter collapse, and a trailing delimiter adds no empty token. Blanks are
  // skipped only at the very start of the text, so "A| B" keeps " B".
  const std::pair<const char*, Tokens> cases[] = {
      {"A||B", {"A", "B"}},
      {"|A|B", {"A", "B"}},
      {"  A|B", {"A", "B"}},
      {"A| B", {"A", " B"}},
      {"A|B|", {"A", "B"}},
      {"  |A", {"A"}},
      {"", {}},
      {"|||", {}},
      {"   ", {}},
      {"single", {"single"}},
  };
  for (const auto& [text, tokens] : cases) {
    // The output starts non-empty to show that split replaces what was there.
    Tokens out = {"stale"};
    Utils::split(text, '|', out);
    EXPECT_EQ(out, tokens) << '"' << text << '"';
  }
}

TEST(Utils, MakePathCreatesEveryComponent) {
  TempDir dir;
  EXPECT_EQ(Utils::make_path("./SAVES/", 0777), 0);
  struct stat info {};
  ASSERT_EQ(stat("SAVES", &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(Utils::make_path("./SAVES/", 0777), 0) << "an existing directory is fine";

  EXPECT_EQ(Utils::make_path("a/b/c", 0755), 0);
  ASSERT_EQ(stat("a/b/c", &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(Utils, MakePathRefusesAComponentThatIsAFile) {
  TempDir dir;
  testsupport::write_file("plain", "x");
  errno = 0;
  // A regular file in the path makes make_path return -1 with errno ENOTDIR. make_dir on an
  // existing file also returns -1.
  EXPECT_EQ(Utils::make_path("plain/sub", 0777), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(Utils::make_dir("plain", 0777), -1);
}

// Published vectors of Bob Jenkins' lookup2 (initial value 0), as used by the
// hash-jenkins package's tests, plus one of his own driver strings.
TEST(Utils, HashMatchesPublishedLookup2Vectors) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"foobar", 0x9D3FFA02},
      {"hello world", 0x1AA919E6},
      {"           ", 0xF55976FA},
      {"1234567890abcdefghijklmnopqstuvwxyz", 0x49EAEE3E},
      {"This is the time for all good men to come to the aid of their country", 0xCF874E3D},
  };
  for (const auto& [text, expected] : cases) {
    // The length excludes the terminating NUL.
    EXPECT_EQ(Utils::hash(text, std::char_traits<char>::length(text), 0), expected) << text;
  }
}

TEST(Utils, HashDependsOnInitialValueAndEveryByte) {
  const char text[] = "SCRIPT/ROUTES.DAT";
  const uint32_t base = Utils::hash(text, sizeof text - 1, 0);
  EXPECT_NE(Utils::hash(text, sizeof text - 1, 1), base);
  // Changing the initial value or dropping the last byte must both change the result.
  EXPECT_NE(Utils::hash(text, sizeof text - 2, 0), base);
}

TEST(Utils, TimeMsFollowsTheSystemClock) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const uint64_t expected = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
  const uint64_t got = Utils::time_ms();
  EXPECT_GE(got, expected);
  // Allows 5000 ms between the two clock reads.
  EXPECT_LT(got, expected + 5000);
}

TEST(Utils, TestClockReplacesTheWallClockUntilCleared) {
  // Once set, the test clock returns exactly its value, and advance adds to it, until
  // clear_test_clock restores the wall clock.
  Utils::set_test_clock(1000);
  EXPECT_EQ(Utils::time_ms(), 1000u);
  Utils::advance_test_clock(250);
  EXPECT_EQ(Utils::time_ms(), 1250u);
  Utils::clear_test_clock();
  timeval now{};
  gettimeofday(&now, nullptr);
  EXPECT_GE(Utils::time_ms(), static_cast<uint64_t>(now.tv_sec) * 1000);
}

// The resolution is cached for the life of the process, so each case asks in
// a child process of its own.
int in_child(int (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // Returns -1 when the child did not exit normally, for example when a signal killed it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Utils, DpiFallsBackTo96WithoutADisplay) {
  EXPECT_EQ(in_child([] {
              unsetenv("DISPLAY");
              return Utils::dpi_x() == 96 && Utils::dpi_y() == 96 ? 0 : 1;
            }),
            0);
}

TEST(Utils, DpiComesFromTheScreenSize) {
  testsupport::Xvfb server({"-dpi", "120"});
  EXPECT_EQ(in_child([] {
              const int x = Utils::dpi_x();
              const int y = Utils::dpi_y();
              // The resolution is derived from the screen's size, so ±1 around the requested 120
              // is accepted.
              return x >= 119 && x <= 121 && y >= 119 && y <= 121 ? 0 : 1;
            }),
            0);
}

}  // namespace
