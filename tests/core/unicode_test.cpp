/*
 * Checks conversion between UTF-8 bytes and wide strings: decoding one- to four-byte sequences,
 * turning malformed input into U+FFFD, encoding up to U+10FFFF, and a round trip of valid text.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  const char* label;
  std::string bytes;
  std::wstring wide;
};

TEST(Unicode, Utf8ToWideDecodesAndReplacesMalformedBytes) {
  // A sequence cut off by ASCII or by the end yields one U+FFFD. A new lead byte drops the pending
  // sequence with no replacement, while F8 and above each give their own U+FFFD.
  const Utf8Case cases[] = {
      {"ascii", "Abc", L"Abc"},
      {"two bytes", "\xC3\xA9", L"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {"lead byte interrupted by ascii", "A\xC3" "A", L"A\uFFFD" L"A"},
      {"incomplete at the end", "\xE2\x82", L"\uFFFD"},
      {"stray continuation", "\x80" "x", L"\uFFFDx"},
      {"new lead drops the pending sequence", "\xE2\xC3\xA9", L"\u00E9"},
      {"byte F8 and above", "a\xF8\xFF" "b", L"a\uFFFD\uFFFD" L"b"},
      {"F8 drops a pending sequence", "\xE2\xF8", L"\uFFFD"},
      {"empty", "", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_wide(c.bytes), c.wide) << c.label;
}

TEST(Unicode, WideToUtf8EncodesEveryRange) {
  // A value above U+10FFFF is encoded as a single "?".
  const Utf8Case cases[] = {
      {"ascii", "Az", L"Az"},
      {"two bytes", "\xD0\x96", L"\u0416"},
      {"euro sign", "\xE2\x82\xAC", L"\u20AC"},
      {"last code point", "\xF4\x8F\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
      {"beyond Unicode", "?", std::wstring(1, static_cast<wchar_t>(0x110000))},
  };
  for (const auto& c : cases) EXPECT_EQ(wide_to_utf8(c.wide), c.bytes) << c.label;
}

TEST(Unicode, RoundTripOfValidText) {
  const std::string text = "Lunhaven \xD0\x9B\xD1\x83\xD0\xBD \xE2\x82\xAC \xF0\x9F\x8E\xAC";
  EXPECT_EQ(wide_to_utf8(utf8_to_wide(text)), text);
}

}  // namespace
