// Small system functions shared by every subsystem: the millisecond clock,
// directories, time texts, the splitter, the lookup2 name hash and the
// display's resolution. All may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Utils {
 public:
  // Wall-clock milliseconds since the epoch, or the test clock's reading
  // while a test has set one.
  static uint64_t time_ms();

  // The test clock: tests set and move it by hand so that timed parts run
  // without sleeping; the game never sets it. Any thread.
  static void set_test_clock(uint64_t milliseconds);
  static void advance_test_clock(uint64_t milliseconds);
  // Back to the wall clock.
  static void clear_test_clock();

  // 0 when `path` is (or now is) a directory; -1 with errno ENOTDIR when it
  // exists as something else. A creation that fails is not reported.
  static int make_dir(const std::string& path, mode_t mode);
  // make_dir of every prefix ending before a "/", then of the whole path.
  static int make_path(const std::string& path, mode_t mode);

  // "MM:SS:mmmm"; minutes are not wrapped at 60.
  static std::string time_text(uint32_t milliseconds);

  // Tokens separated by runs of `delimiter`; blanks before the first token are
  // skipped, blanks elsewhere stay in the tokens.
  static void split(const std::string& text, char delimiter, std::vector<std::string>& out);

  // Base-10 integer the way the standard string-to-int conversion reads it:
  // leading blanks, optional sign, digits, anything after them ignored. False,
  // with *value unchanged, when there are no digits or the number lies outside
  // [min, max]. The second form takes the 32-bit signed range.
  static bool parse_int(const std::string& text, int64_t min, int64_t max, int64_t* value);
  static bool parse_int(const std::string& text, int32_t* value);

  // Bob Jenkins' lookup2 hash (1996): the archive's name hash.
  static uint32_t hash(const void* bytes, size_t length, uint32_t initial);

  // Dots per inch of the default X screen, 96 without a display; computed once.
  static int dpi_x();
  static int dpi_y();
};
