// Words, quoted names and typed fields of one line of a record text, and the
// exact writers of names, floats and bytes.
#include "core/text_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// An empty text is not all digits, so in tokenize a bare "#" starts a comment while "#12" stays a
// word.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// tokenize, real and hex_bytes all use this, so upper and lower case digits are both accepted when
// reading.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// High nibble first, so byte 0xA5 gives "a5". A count of 0 gives an empty string.
std::string hex_text(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string quoted_text(std::string_view name) {
  std::string text = "\"";
  for (char c : name) {
    // Tested as unsigned so that bytes 0x80 and above fall into the \x branch. tokenize decodes
    // every escape made here back to the same byte.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text + "\"";
}

std::string float_text(float value) {
  char text[32];
  // The %.9g form is the fallback. The bit-for-bit comparison tells -0 from 0 and compares NaNs by
  // their pattern.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  const float back = std::strtof(text, nullptr);
  if (std::memcmp(&back, &value, sizeof value) == 0) {
    // Tries 1 to 8 significant digits and keeps the first that reads back to the same bits. For
    // 0.1f, "%.1g" gives "0.1", which strtof turns back into the same float.
    for (int digits = 1; digits < 9; ++digits) {
      char shorter[32];
      std::snprintf(shorter, sizeof shorter, "%.*g", digits, static_cast<double>(value));
      const float again = std::strtof(shorter, nullptr);
      if (std::memcmp(&again, &value, sizeof value) == 0) return shorter;
    }
    return text;
  }
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::snprintf(text, sizeof text, "bits:%08x", bits);
  return text;
}

std::vector<TextToken> TextLine::tokenize(const std::string& line) {
  std::vector<TextToken> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // CR counts as a blank so that lines with CRLF endings split the same way.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '"') {
      TextToken token{"", true};
      ++i;
      for (;;) {
        if (i >= line.size()) throw TextFailure{"a quoted name has no closing quote"};
        const char q = line[i++];
        if (q == '"') break;
        if (q != '\\') {
          token.text += q;
          continue;
        }
        if (i >= line.size()) throw TextFailure{"a quoted name ends in a backslash"};
        const char e = line[i++];
        if (e == '"' || e == '\\') {
          token.text += e;
        } else if (e == 'x' && i + 1 < line.size() && hex_digit(line[i]) >= 0 && hex_digit(line[i + 1]) >= 0) {
          token.text += static_cast<char>(hex_digit(line[i]) * 16 + hex_digit(line[i + 1]));
          i += 2;
        } else {
          throw TextFailure{"unknown escape in a quoted name (use \\\", \\\\ or \\xHH)"};
        }
      }
      tokens.push_back(std::move(token));
      continue;
    }
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    std::string word = line.substr(i, end - i);
    // The word is never empty here, since scanning began at a character that is not a blank. A "#"
    // inside quotes never starts a comment.
    if (word[0] == '#' && !all_digits(std::string_view(word).substr(1))) break;  // comment
    tokens.push_back({std::move(word), false});
    i = end;
  }
  return tokens;
}

bool TextLine::next_is(std::string_view keyword) const {
  // A quoted token never matches, so a quoted name may spell a keyword.
  return !done() && !tokens_[at_].quoted && tokens_[at_].text == keyword;
}

bool TextLine::accept(std::string_view keyword) {
  if (!next_is(keyword)) return false;
  ++at_;
  return true;
}

void TextLine::expect(std::string_view keyword) {
  if (!accept(keyword)) throw TextFailure{"expected \"" + std::string(keyword) + "\"" + found()};
}

const TextToken& TextLine::take(const char* what) {
  if (done()) throw TextFailure{std::string("expected ") + what + " at the end of the line"};
  // The reference points into tokens_ and stays valid as long as this TextLine does.
  return tokens_[at_++];
}

std::string TextLine::word(const char* what) {
  const TextToken& token = take(what);
  if (token.quoted) throw TextFailure{std::string("expected ") + what + ", found the quoted name " + quoted_text(token.text)};
  return token.text;
}

long long TextLine::integer(const char* what, long long min, long long max) {
  const TextToken& token = take(what);
  const char* begin = token.text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // The whole token must be the number: "12x" fails because end stops at 'x', and a quoted "12"
  // fails too.
  if (token.quoted || end == begin || *end != '\0' || errno == ERANGE || value < min || value > max) {
    throw TextFailure{std::string(what) + " must be a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", not \"" + token.text + "\""};
  }
  return value;
}

float TextLine::real(const char* what) {
  const TextToken& token = take(what);
  // Exactly "bits:" plus 8 hex digits, read high digit first into the 32-bit pattern, so
  // "bits:0000000a" gives pattern 10. Any other "bits:" token goes to strtof and fails.
  if (!token.quoted && token.text.starts_with("bits:") && token.text.size() == 13) {
    uint32_t bits = 0;
    for (char c : token.text.substr(5)) {
      if (hex_digit(c) < 0) throw TextFailure{std::string("bad bits of ") + what};
      bits = bits * 16 + static_cast<uint32_t>(hex_digit(c));
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  const char* begin = token.text.c_str();
  char* end = nullptr;
  const float value = std::strtof(begin, &end);
  if (token.quoted || end == begin || *end != '\0') {
    throw TextFailure{std::string(what) + " must be a number, not \"" + token.text + "\""};
  }
  return value;
}

std::string TextLine::name(const char* what, size_t max_length) {
  const TextToken& token = take(what);
  // The length is counted in bytes after escapes are decoded, so "\x41" counts as one byte. A NUL
  // can only come from "\x00".
  if (token.text.size() > max_length) {
    throw TextFailure{std::string(what) + " \"" + token.text + "\" is longer than " + std::to_string(max_length) +
                      " bytes"};
  }
  if (token.text.find('\0') != std::string::npos) throw TextFailure{std::string(what) + " holds a NUL"};
  return token.text;
}

std::vector<uint8_t> TextLine::hex_bytes(const char* what) {
  const TextToken& token = take(what);
  const std::string& text = token.text;
  std::vector<uint8_t> bytes;
  // An odd count fails before any byte is read, so "abc" is rejected, while "0A" gives the byte
  // 10.
  if (token.quoted || text.size() % 2 != 0) throw TextFailure{std::string(what) + " must be pairs of hex digits"};
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) throw TextFailure{std::string(what) + " must be pairs of hex digits"};
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

void TextLine::end() {
  if (!done()) throw TextFailure{"unexpected \"" + tokens_[at_].text + "\" at the end of the line"};
}

std::string TextLine::found() const {
  // Used as the tail of expect's message, for example expected "to", found "at".
  return done() ? " at the end of the line" : ", found \"" + tokens_[at_].text + "\"";
}
