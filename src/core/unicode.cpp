/*
 * Decodes UTF-8 into wide code points with a small state machine, and encodes wide code points
 * back into one to four UTF-8 bytes; neither direction ever fails.
 */
#include "core/unicode.h"

#include <cstdint>

namespace {
constexpr wchar_t kReplacement = 0xFFFD;
}

std::wstring utf8_to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  uint32_t code = 0;
  // `code` collects the payload bits of the sequence in progress. For "é" (C3 A9), C3 sets code to
  // 0x03 with one byte pending, then A9 makes (0x03 << 6) | 0x29 = 0xE9, which is pushed.
  int pending = 0;  // continuation bytes still expected
  for (unsigned char byte : text) {
    if (byte < 0x80) {
      // An ASCII byte that cuts a sequence short yields one U+FFFD for the unfinished sequence,
      // then the byte itself.
      if (pending > 0) out.push_back(kReplacement);
      pending = 0;
      out.push_back(static_cast<wchar_t>(byte));
    } else if (byte < 0xC0) {
      if (pending == 0) {
        out.push_back(kReplacement);
        continue;
      }
      code = (code << 6) | (byte & 0x3F);
      if (--pending == 0) out.push_back(static_cast<wchar_t>(code));
    } else if (byte < 0xE0) {
      code = byte & 0x1F;
      pending = 1;
    } else if (byte < 0xF0) {
      code = byte & 0x0F;
      pending = 2;
    } else if (byte < 0xF8) {
      code = byte & 0x07;
      pending = 3;
    } else {
      // Bytes F8 to FF never start a sequence.
      pending = 0;
      out.push_back(kReplacement);
    }
  }
  // A sequence cut off by the end of the text still yields one replacement.
  if (pending > 0) out.push_back(kReplacement);
  return out;
}

std::string wide_to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    // The cast to unsigned sends a negative wchar_t above 0x10FFFF, so it becomes "?". For
    // example, 0x20AC takes the three-byte branch: E0|2, 80|(0x82&0x3F), 80|(0xAC&0x3F) give E2 82
    // AC.
    uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back('?');
    }
  }
  return out;
}
