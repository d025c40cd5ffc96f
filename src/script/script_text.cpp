#include "script/script_text.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/localization.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "storage/fs.h"
#include "storage/lhb.h"

namespace {

// ---- what each operation names --------------------------------------------------

enum class Shape { None, Media, Fade, Line, Choice, Mouth, Screen };

// The uses_resource test comes before the switch, so an operation that uses a resource is Media
// even if it also has a case below.
Shape shape_of(uint32_t operation) {
  if (ScriptRecord::uses_resource(operation)) return Shape::Media;
  switch (operation) {
    case static_cast<uint32_t>(ScriptOp::BlackFade):
    case static_cast<uint32_t>(ScriptOp::WhiteFade):
      return Shape::Fade;
    case static_cast<uint32_t>(ScriptOp::PrintText):
      return Shape::Line;
    case static_cast<uint32_t>(ScriptOp::SetSelect):
      return Shape::Choice;
    case static_cast<uint32_t>(ScriptOp::LipSync):
      return Shape::Mouth;
    case static_cast<uint32_t>(ScriptOp::UserSelect):
      return Shape::Screen;
    default:
      return Shape::None;
  }
}

// The fields written as FIELD=VALUE, in the order decompile writes them.
struct Field {
  const char* key;
  // The largest value record() accepts for this key. It is 255 for the one-byte fields, so their
  // uint8_t casts never drop bits.
  uint32_t max;
  // get and set are plain function pointers, so one table can read and write every field, with the
  // byte fields widened to uint32_t.
  uint32_t (*get)(const ScriptRecord&);
  void (*set)(ScriptRecord&, uint32_t);
};

// extras walks this array in order, and record() looks keys up here. When a line repeats a key,
// each later token overwrites the earlier value.
const Field kFields[] = {
    {"a", UINT32_MAX, [](const ScriptRecord& r) { return r.a; }, [](ScriptRecord& r, uint32_t v) { r.a = v; }},
    {"b", UINT32_MAX, [](const ScriptRecord& r) { return r.b; }, [](ScriptRecord& r, uint32_t v) { r.b = v; }},
    {"c", UINT32_MAX, [](const ScriptRecord& r) { return r.c; }, [](ScriptRecord& r, uint32_t v) { r.c = v; }},
    {"d", UINT32_MAX, [](const ScriptRecord& r) { return r.d; }, [](ScriptRecord& r, uint32_t v) { r.d = v; }},
    {"res", UINT32_MAX, [](const ScriptRecord& r) { return r.resource; },
     [](ScriptRecord& r, uint32_t v) { r.resource = v; }},
    {"dir", 255, [](const ScriptRecord& r) { return uint32_t{r.direction}; },
     [](ScriptRecord& r, uint32_t v) { r.direction = static_cast<uint8_t>(v); }},
    {"r1", 255, [](const ScriptRecord& r) { return uint32_t{r.reserved[0]}; },
     [](ScriptRecord& r, uint32_t v) { r.reserved[0] = static_cast<uint8_t>(v); }},
    {"r2", 255, [](const ScriptRecord& r) { return uint32_t{r.reserved[1]}; },
     [](ScriptRecord& r, uint32_t v) { r.reserved[1] = static_cast<uint8_t>(v); }},
};

// A UserSelect flag number: d read as a signed 16-bit value, written back
// sign-extended.
bool flag_fits(uint32_t d) {
  // True only when d equals the sign extension of its low 16 bits. For example, 120 and 0xFFFFFF88
  // (-120) fit and 0x10000 does not. A d that does not fit is left to extras as d=.
  return d == static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(d)));
}

// Whether an operation's arguments name the field `key`.
bool named(const ScriptRecord& r, const char* key) {
  // Mirrors arguments() case by case. Fade names dir only for 0 and 1, which are the values with
  // in/out words, so dir=2 falls to extras. Screen names d only when it fits a flag.
  const std::string k = key;
  switch (shape_of(r.operation)) {
    case Shape::Media: return k == "res";
    case Shape::Fade: return k == "dir" && r.direction <= 1;
    case Shape::Line: return k == "a" || k == "b";
    case Shape::Choice: return k == "c" || k == "d";
    case Shape::Mouth: return k == "b";
    case Shape::Screen: return k == "a" || k == "b" || k == "c" || (k == "d" && flag_fits(r.d));
    case Shape::None: return false;
  }
  return false;
}

// ---- writing --------------------------------------------------------------------

bool plain_char(char c) {
  // Characters a name may use unquoted. '#', '=', '"' and blanks are excluded, so a bare name can
  // never be read back as an #ID, a FIELD=VALUE token or two words.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '/' ||
         c == '-';
}

bool reserved_word(const std::string& word) {
  // The argument keywords. A file named "none" or "flag" written bare would read back as the
  // keyword, so name_text quotes such names.
  for (const char* w : {"none", "in", "out", "by", "or", "sheet", "picture", "movie", "flag"}) {
    if (word == w) return true;
  }
  return false;
}

// The inverse of tokenize's escapes. Quote and backslash get a backslash, newline becomes \n, and
// other control bytes and DEL become \xHH. Bytes of 0x80 and up are copied unchanged, so UTF-8
// passes through.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string name_text(const std::string& name) {
  // An empty name is never plain, so it is written as "" rather than vanishing from the line.
  bool plain = !name.empty() && !reserved_word(name);
  for (const char c : name) plain = plain && plain_char(c);
  return plain ? name : quoted(name);
}

// The parts one after the other. The writing side appends instead of
// adding strings: "text" + std::string there trips a wrong -Wrestrict
// warning of GCC 12 at -O3.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// The #ID form read back by LineParser::raw. For example, 42 gives "#42".
std::string raw_id(uint32_t id) { return joined({"#", std::to_string(id)}); }

// A media reference as decompile writes it: only a name that leads back to
// the same id, so that compiling it gives the same bytes.
// The table adds the id to every name.
enum class Ids { Hidden, Shown };

// Falls back to #ID when there is no fs, the id has no name, or the name finds a different id.
// Otherwise compiling the name would store another id. Ids::Shown adds the id in parentheses, as
// in "BG/ROOM.JPG (#12)", which only table uses.
std::string media_text(uint32_t id, FS* fs, Ids ids) {
  if (id == ScriptRecord::kNone) return "none";
  if (fs == nullptr) return raw_id(id);
  const std::string name = fs->name_of(static_cast<int32_t>(id));
  if (name == LHB::kInvalidName || fs->find(name) != static_cast<int32_t>(id)) return raw_id(id);
  return ids == Ids::Shown ? joined({name_text(name), " (", raw_id(id), ")"}) : name_text(name);
}

// Writes the quoted content only when compiling it would give back this id. An empty text becomes
// #ID, since compile rejects an empty quoted text.
std::string text_ref(uint32_t id, Localization* texts) {
  if (id == ScriptRecord::kNone) return "none";
  if (texts == nullptr) return raw_id(id);
  const std::wstring text = texts->get(id);
  // register_text answers the smallest id of a text already present.
  if (text.empty() || texts->register_text(text) != id) return raw_id(id);
  return quoted(wide_to_utf8(text));
}

// Produces the part after the operation name, with a leading space when not empty. A Fade with
// direction other than 0 or 1 writes nothing here and leaves dir to extras. Screen always writes
// its three media, and writes flag only when d fits.
std::string arguments(const ScriptRecord& r, FS* fs, Localization* texts, Ids ids) {
  switch (shape_of(r.operation)) {
    case Shape::Media:
      return joined({" ", media_text(r.resource, fs, ids)});
    case Shape::Fade:
      return r.direction == 0 ? " in" : r.direction == 1 ? " out" : "";
    case Shape::Line:
      return joined({" ", text_ref(r.a, texts), " by ", text_ref(r.b, texts)});
    case Shape::Choice:
      return joined({" ", text_ref(r.c, texts), " or ", text_ref(r.d, texts)});
    case Shape::Mouth:
      return joined({" ", media_text(r.b, fs, ids)});
    case Shape::Screen: {
      std::string out = joined({" sheet ", media_text(r.a, fs, ids), " picture ", media_text(r.b, fs, ids),
                                " movie ", media_text(r.c, fs, ids)});
      if (flag_fits(r.d)) out += joined({" flag ", std::to_string(static_cast<int16_t>(r.d))});
      return out;
    }
    case Shape::None:
      return "";
  }
  return "";
}

// Writes each kFields entry that is nonzero and not carried by the arguments, in table order. For
// example, a PrintText whose c is 7 gets " c=7". Zero fields are left out because record() starts
// from ScriptRecord{} and only sets what it reads.
std::string extras(const ScriptRecord& r) {
  std::string out;
  for (const Field& f : kFields) {
    const uint32_t value = f.get(r);
    if (value != 0 && !named(r, f.key)) out += joined({" ", f.key, "=", std::to_string(value)});
  }
  return out;
}

std::string operation_text(uint32_t operation) {
  // Codes at or past kScriptOpCount have no name and are written #CODE, which record() reads back
  // through raw.
  if (operation >= kScriptOpCount) return raw_id(operation);
  return wide_to_utf8(ScriptRecord::operation_name(operation));
}

// ---- reading --------------------------------------------------------------------

struct Token {
  std::string text;
  // Set for tokens written in double quotes. This is how a quoted "none", "in" or "#3" is told
  // apart from the bare keyword or id.
  bool quoted = false;
};

// Parses one script line into a record. compile makes one per line, so error_ starts empty and
// line_ is that line's number.
class LineParser {
 public:
  LineParser(const std::string& source, int line, FS* fs, Localization* texts,
             std::vector<uint32_t>* added)
      : source_(source), line_(line), fs_(fs), texts_(texts), added_(added) {}

  bool fail(const std::string& what) {
    // Keeps only the first message, so a later, more general failure on the same line does not
    // replace the precise one. It always returns false so callers can chain it with && and ||.
    if (error_.empty()) error_ = source_ + ":" + std::to_string(line_) + ": " + what;
    return false;
  }
  const std::string& error() const { return error_; }

  // Splits on space, tab and carriage return. A bare word may not contain a quote, so foo"bar is
  // rejected rather than split. A quoted token must end with a quote followed by a blank or the
  // line end, so "a""b" fails while "a" b gives two tokens.
  bool tokenize(const std::string& line, std::vector<Token>* tokens) {
    size_t i = 0;
    while (i < line.size()) {
      if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
        ++i;
        continue;
      }
      Token token;
      if (line[i] != '"') {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
          if (line[i] == '"') return fail("a quote inside a word; quote the whole word");
          token.text += line[i++];
        }
        tokens->push_back(token);
        continue;
      }
      token.quoted = true;
      ++i;
      for (;;) {
        if (i >= line.size()) return fail("a quoted string does not end");
        const char c = line[i++];
        if (c == '"') break;
        if (c != '\\') {
          token.text += c;
          continue;
        }
        if (i >= line.size()) return fail("a quoted string ends in a backslash");
        const char e = line[i++];
        if (e == '"' || e == '\\') {
          token.text += e;
        } else if (e == 'n') {
          token.text += '\n';
        } else if (e == 'x' && i + 2 <= line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) &&
                   std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
          // Two hex digits were checked first, so stoi cannot throw and yields 0 to 255. For
          // example, \x1F gives byte 31.
          token.text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
          i += 2;
        } else {
          return fail(std::string("unknown escape \\") + e + " (use \\\" \\\\ \\n or \\xHH)");
        }
      }
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        return fail("a quoted string runs into the next word");
      }
      tokens->push_back(token);
    }
    return true;
  }

  // Accepts an optional single sign followed only by digits, so "", "+", "1e3" or a quoted number
  // fail before parse_int is given the min to max range. Every failure puts the range into the
  // message.
  bool number(const Token& token, int64_t min, int64_t max, const char* what, int64_t* out) {
    const std::string& t = token.text;
    size_t digits = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    bool ok = !token.quoted && digits < t.size();
    for (size_t i = digits; ok && i < t.size(); ++i) ok = std::isdigit(static_cast<unsigned char>(t[i])) != 0;
    if (!ok || !Utils::parse_int(t, min, max, out)) {
      return fail(std::string(what) + " \"" + t + "\" is not a number from " + std::to_string(min) +
                  " to " + std::to_string(max));
    }
    return true;
  }

  // #ID as an unsigned 32-bit id.
  std::optional<uint32_t> raw(const Token& token) {
    // Anything not starting with # returns nullopt without an error. A bad number after # returns
    // nullopt with error_ set, which text() checks.
    if (token.quoted || token.text.size() < 2 || token.text[0] != '#') return std::nullopt;
    int64_t id = 0;
    if (!number({token.text.substr(1), false}, 0, UINT32_MAX, "the id", &id)) return std::nullopt;
    return static_cast<uint32_t>(id);
  }

  bool media(const Token& token, uint32_t* out) {
    // Only bare tokens are keywords or ids. A quoted "none" or "#3" is looked up as a file name.
    // find returning -1 means no archive holds the normalised name.
    if (!token.quoted && token.text == "none") {
      *out = ScriptRecord::kNone;
      return true;
    }
    if (!token.quoted && !token.text.empty() && token.text[0] == '#') {
      const auto id = raw(token);
      if (!id) return false;
      *out = *id;
      return true;
    }
    if (fs_ == nullptr) return fail("no file system to find \"" + token.text + "\" in");
    const std::string name = fs_->normalise(token.text);
    const int32_t id = fs_->find(name);
    if (id == -1) return fail("no archive holds \"" + name + "\"");
    *out = static_cast<uint32_t>(id);
    return true;
  }

  // Bare tokens may only be none or #ID. A quoted token is registered in the table, which answers
  // the id of an equal text already present or a new one.
  bool text(const Token& token, uint32_t* out) {
    if (!token.quoted) {
      if (token.text == "none") {
        *out = ScriptRecord::kNone;
        return true;
      }
      const auto id = raw(token);
      // An empty error_ means the token simply was not #ID, so a general message is given.
      // Otherwise raw's own range error stands.
      if (!id) return error_.empty() ? fail("a text is \"quoted\", #ID or none, not " + token.text) : false;
      *out = *id;
      return true;
    }
    if (texts_ == nullptr) return fail("texts need a localization table (a .loc file)");
    // The .loc format turns every backslash-n into a line break and has no
    // way to write a carriage return.
    if (token.text.find('\r') != std::string::npos || token.text.find("\\n") != std::string::npos) {
      return fail("a text cannot hold a carriage return or a backslash before n (the .loc file cannot store it)");
    }
    if (token.text.empty()) return fail("a text cannot be empty (use none)");
    const size_t before = texts_->size();
    *out = texts_->register_text(utf8_to_wide(token.text));
    // The table only grows when the text was new, so added receives ids of texts this compile
    // created and not ids of reused ones. Texts added by earlier lines stay in the table and in
    // added even if a later line fails.
    if (texts_->size() != before && added_ != nullptr) added_->push_back(*out);
    return true;
  }

  bool word(const std::vector<Token>& args, size_t at, const char* expected) {
    if (at < args.size() && !args[at].quoted && args[at].text == expected) return true;
    return fail(std::string("expected \"") + expected + "\"" +
                (at < args.size() ? " before \"" + args[at].text + "\"" : " after the first text"));
  }

  // Fields of the packed record are set by value: they are not aligned.
  bool media_into(const Token& token, void (*set)(ScriptRecord&, uint32_t), ScriptRecord* r) {
    uint32_t id = 0;
    if (!media(token, &id)) return false;
    set(*r, id);
    return true;
  }
  bool text_into(const Token& token, void (*set)(ScriptRecord&, uint32_t), ScriptRecord* r) {
    uint32_t id = 0;
    if (!text(token, &id)) return false;
    set(*r, id);
    return true;
  }

  // Each shape accepts either no arguments, which leaves its fields as reset, or exactly its form.
  // The capture-less lambdas convert to the function pointers that media_into and text_into take.
  bool arguments(const std::vector<Token>& args, ScriptRecord* r) {
    static constexpr auto set_a = [](ScriptRecord& x, uint32_t v) { x.a = v; };
    static constexpr auto set_b = [](ScriptRecord& x, uint32_t v) { x.b = v; };
    static constexpr auto set_c = [](ScriptRecord& x, uint32_t v) { x.c = v; };
    static constexpr auto set_d = [](ScriptRecord& x, uint32_t v) { x.d = v; };
    static constexpr auto set_resource = [](ScriptRecord& x, uint32_t v) { x.resource = v; };
    const auto count = [&](size_t n, const char* form) {
      // True when exactly n arguments are present; otherwise it fails naming the expected form.
      return args.size() == n || fail(std::string("expected ") + form + " after " +
                                      operation_text(r->operation));
    };
    switch (shape_of(r->operation)) {
      case Shape::None:
        return args.empty() || fail(operation_text(r->operation) + " takes no arguments, found \"" +
                                    args[0].text + "\"");
      case Shape::Media:
        return args.empty() || (count(1, "one file") && media_into(args[0], set_resource, r));
      case Shape::Mouth:
        return args.empty() || (count(1, "one file") && media_into(args[0], set_b, r));
      case Shape::Fade:
        if (args.empty()) return true;
        if (!count(1, "in or out")) return false;
        if (!args[0].quoted && (args[0].text == "in" || args[0].text == "out")) {
          // "out" stores 1 and "in" stores 0, the values named() treats as carried by the Fade
          // form.
          r->direction = args[0].text == "out" ? 1 : 0;
          return true;
        }
        return fail("expected in or out, found \"" + args[0].text + "\"");
      case Shape::Line:
        return args.empty() || (count(3, "TEXT by SPEAKER") && text_into(args[0], set_a, r) &&
                                word(args, 1, "by") && text_into(args[2], set_b, r));
      case Shape::Choice:
        return args.empty() || (count(3, "TEXT or TEXT") && text_into(args[0], set_c, r) &&
                                word(args, 1, "or") && text_into(args[2], set_d, r));
      case Shape::Screen:
        // Screen takes key/value pairs in any order. A repeated key overwrites the earlier value,
        // a missing key leaves its field untouched, and a key without a value fails.
        for (size_t i = 0; i < args.size(); i += 2) {
          const std::string& key = args[i].text;
          if (args[i].quoted || (key != "sheet" && key != "picture" && key != "movie" && key != "flag")) {
            return fail("expected sheet, picture, movie or flag, found \"" + key + "\"");
          }
          if (i + 1 >= args.size()) return fail("\"" + key + "\" needs a value");
          if (key == "flag") {
            int64_t flag = 0;
            if (!number(args[i + 1], INT16_MIN, INT16_MAX, "the flag", &flag)) return false;
            // The flag is stored sign-extended. For example, -120 becomes 0xFFFFFF88, the form
            // flag_fits recognises when writing.
            set_d(*r, static_cast<uint32_t>(static_cast<int32_t>(flag)));
          } else if (!media_into(args[i + 1], key == "sheet" ? set_a : key == "picture" ? set_b : set_c, r)) {
            return false;
          }
        }
        return true;
    }
    return true;
  }

  // The line is START END OPERATION, then arguments and FIELD=VALUE tokens in any mix. Arguments
  // are applied before fields, so an explicit field overrides what an argument set. For example,
  // PrintText "Hi" by none a=5 ends with a equal to 5.
  bool record(const std::string& line, ScriptRecord* r) {
    std::vector<Token> tokens;
    if (!tokenize(line, &tokens)) return false;
    if (tokens.size() < 3) return fail("expected START END OPERATION");
    *r = ScriptRecord{};
    int64_t start = 0;
    int64_t end = 0;
    if (!number(tokens[0], INT64_MIN, INT64_MAX, "the start", &start) ||
        !number(tokens[1], INT64_MIN, INT64_MAX, "the end", &end)) {
      return false;
    }
    r->start = start;
    r->end = end;
    const Token& op = tokens[2];
    // A #CODE operation is taken as is and may be past kScriptOpCount, matching what
    // operation_text writes for such codes.
    if (!op.quoted && !op.text.empty() && op.text[0] == '#') {
      const auto code = raw(op);
      if (!code) return false;
      r->operation = *code;
    } else {
      int32_t code = -1;
      // Names match without regard to case, so "setselect" finds SetSELECT. The first matching
      // code wins. A quoted operation never matches and ends as an unknown operation.
      for (uint32_t i = 0; i < kScriptOpCount && code == -1; ++i) {
        if (op.quoted) break;
        const std::string name = operation_text(i);
        if (name.size() == op.text.size() &&
            std::equal(name.begin(), name.end(), op.text.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
          code = static_cast<int32_t>(i);
        }
      }
      if (code == -1) return fail("unknown operation \"" + op.text + "\"");
      r->operation = static_cast<uint32_t>(code);
    }
    std::vector<Token> args;
    std::vector<Token> fields;
    for (size_t i = 3; i < tokens.size(); ++i) {
      // Only bare tokens containing '=' are fields. A quoted token with '=' stays an argument,
      // which is why name_text quotes names containing '='.
      const bool field = !tokens[i].quoted && tokens[i].text.find('=') != std::string::npos;
      (field ? fields : args).push_back(tokens[i]);
    }
    if (!arguments(args, r)) return false;
    for (const Token& token : fields) {
      const size_t equals = token.text.find('=');
      // The key is everything before the first '=', and the value everything after it. "a="
      // therefore gives an empty value, which number() rejects.
      const std::string key = token.text.substr(0, equals);
      const Field* field = nullptr;
      for (const Field& f : kFields) {
        if (key == f.key) field = &f;
      }
      if (field == nullptr) return fail("unknown field \"" + key + "\" (a, b, c, d, res, dir, r1, r2)");
      int64_t value = 0;
      // The range 0 to field->max keeps r1=300 from being cut to a byte.
      if (!number({token.text.substr(equals + 1), false}, 0, field->max, key.c_str(), &value)) return false;
      field->set(*r, static_cast<uint32_t>(value));
    }
    return true;
  }

 private:
  // source_ and line_ are used only to build the "SOURCE:LINE: what" message.
  std::string source_;
  int line_;
  // fs_ and texts_ may be null. media() and text() fail only when a name or a quoted text actually
  // needs them.
  FS* fs_;
  Localization* texts_;
  // May be null. text() then skips recording new ids.
  std::vector<uint32_t>* added_;
  // Empty until the first fail().
  std::string error_;
};

}  // namespace

std::vector<ScriptRecord> ScriptText::records(const std::string& bytes) {
  std::vector<ScriptRecord> out;
  // from_bytes reads each kSize-byte slice at offsets 0, kSize, 2*kSize and so on, while a full
  // slice fits.
  for (size_t at = 0; at + ScriptRecord::kSize <= bytes.size(); at += ScriptRecord::kSize) {
    out.push_back(ScriptRecord::from_bytes(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  }
  return out;
}

std::string ScriptText::bytes(const std::vector<ScriptRecord>& records) {
  // The buffer is sized and zero-filled once, and each record writes its own kSize slot. An empty
  // vector gives an empty string.
  std::string out(records.size() * ScriptRecord::kSize, '\0');
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].to_bytes(reinterpret_cast<uint8_t*>(&out[i * ScriptRecord::kSize]));
  }
  return out;
}

// All-or-nothing for bytes and error: bytes is written only after every line parsed, and the first
// bad line sets error and returns.
bool ScriptText::compile(const std::string& text, const std::string& source, FS* fs,
                         Localization* texts, std::string* bytes, std::string* error,
                         std::vector<uint32_t>* added) {
  std::vector<ScriptRecord> records;
  int line_number = 0;
  for (size_t begin = 0; begin < text.size();) {
    // Blank and comment lines are counted too, so error line numbers match the file. The last line
    // is read even without a final newline.
    ++line_number;
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    const size_t first = line.find_first_not_of(" \t\r");
    // A line whose first non-blank character is '#' is a comment. A record line cannot start with
    // '#' because its start must be a number.
    if (first == std::string::npos || line[first] == '#') continue;
    LineParser parser(source, line_number, fs, texts, added);
    ScriptRecord record{};
    if (!parser.record(line, &record)) {
      *error = parser.error();
      return false;
    }
    records.push_back(record);
  }
  *bytes = ScriptText::bytes(records);
  return true;
}

std::string ScriptText::decompile(const std::vector<ScriptRecord>& records, FS* fs,
                                  Localization* texts) {
  std::string out;
  for (const ScriptRecord& r : records) {
    // Uses Ids::Hidden, so media are bare names that compile back to the same ids, and every line
    // ends with "\n".
    out += std::to_string(r.start) + " " + std::to_string(r.end) + " " + operation_text(r.operation) +
           arguments(r, fs, texts, Ids::Hidden) + extras(r) + "\n";
  }
  return out;
}

std::string ScriptText::table(const std::vector<ScriptRecord>& records, FS* fs, Localization* texts) {
  std::string out = "    #  start       end         operation        details\n";
  for (size_t i = 0; i < records.size(); ++i) {
    const ScriptRecord& r = records[i];
    const std::string details = arguments(r, fs, texts, Ids::Shown) + extras(r);
    char row[96];
    // The fixed columns are padded into the 96-byte row. details, which can be long, are appended
    // outside that buffer.
    std::snprintf(row, sizeof row, "%5zu  %-10s  %-10s  %-15s ", i,
                  Utils::time_text(static_cast<uint32_t>(r.start)).c_str(),
                  Utils::time_text(static_cast<uint32_t>(r.end)).c_str(),
                  operation_text(r.operation).c_str());
    out += row + details + "\n";
  }
  return out;
}
