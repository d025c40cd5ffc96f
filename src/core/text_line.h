// The shared pieces of the readable text forms of the engine's binary files
// (qvtool's route and menu texts): one line split into words and quoted
// names, a cursor that reads typed fields from it, and the writers of names,
// floats and raw bytes that read back exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Thrown by the readers below; the text's compiler adds the file and line.
struct TextFailure {
  std::string message;
};

struct TextToken {
  std::string text;
  bool quoted = false;
};

// The value of a hex digit, -1 for any other character.
int hex_digit(char c);
// Two lower-case hex digits a byte.
std::string hex_text(const uint8_t* bytes, size_t count);
// A name in double quotes with the escapes \" \\ and \xhh (bytes outside
// printable ASCII).
std::string quoted_text(std::string_view name);
// The shortest decimal that reads back to the same float; "bits:hhhhhhhh"
// when none does (NaN payloads).
std::string float_text(float value);

class TextLine {
 public:
  // Splits a line at blanks into words and quoted names; a word that starts
  // with "#" and is not "#" and digits begins a comment. Throws TextFailure
  // on a broken quoted name.
  static std::vector<TextToken> tokenize(const std::string& line);

  explicit TextLine(const std::string& line) : tokens_(tokenize(line)) {}

  bool done() const { return at_ >= tokens_.size(); }
  // Whether the next token is the given keyword (unquoted); not consumed.
  bool next_is(std::string_view keyword) const;
  bool next_quoted() const { return !done() && tokens_[at_].quoted; }
  // The next token when it is the given keyword (unquoted); consumed then.
  bool accept(std::string_view keyword);
  void expect(std::string_view keyword);
  const TextToken& take(const char* what);
  // An unquoted word.
  std::string word(const char* what);
  long long integer(const char* what, long long min, long long max);
  // A decimal float or "bits:hhhhhhhh".
  float real(const char* what);
  // A name of at most `max_length` bytes without NUL, quoted or not.
  std::string name(const char* what, size_t max_length);
  std::vector<uint8_t> hex_bytes(const char* what);
  // Throws unless every token was read.
  void end();

 private:
  std::string found() const;

  std::vector<TextToken> tokens_;
  size_t at_ = 0;
};
