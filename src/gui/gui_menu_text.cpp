// The menu file's text form: the tokenizer and compiler, and the writer that
// gives every byte of a file back.
#include "gui/gui_menu_text.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kTypeNames[kMenuElementTypes] = {"button",  "label",   "credits", "checkbox", "trackbar",
                                                       "routes",  "history", "saves",   "variable", "replays"};
constexpr const char* kKindNames[] = {"command", "page", "setting", "show"};
constexpr const char* kCommandNames[] = {"continue",    "new_game",    "quit",       "nothing",     "scroll_up",
                                         "scroll_down", "pause",       "speed1",     "speed2",      "speed4",
                                         "speed8",      "skip_scene",  "skip_to_choice", "variable", "travel_mode",
                                         "play_path",   "save"};
constexpr const char* kSettingNames[] = {"allow_skip",    "fullscreen",   "subtitles", "full_select",
                                         "music_volume",  "effects_volume", "voice_volume", "mute",
                                         "auto_select",   "progress_bar"};
constexpr const char* kShowNames[] = {"credits", "redraw"};

struct Names {
  const char* const* names;
  size_t count;
};
template <size_t N>
constexpr Names names_of(const char* const (&names)[N]) {
  return {names, N};
}

// The code names of a kind; none for pages (positions) and unknown kinds.
std::optional<Names> code_names(int32_t kind) {
  switch (static_cast<MenuItemKind>(kind)) {
    case MenuItemKind::Command: return names_of(kCommandNames);
    case MenuItemKind::Setting: return names_of(kSettingNames);
    case MenuItemKind::Show: return names_of(kShowNames);
    default: return std::nullopt;
  }
}

std::optional<int32_t> index_of(const Names& names, std::string_view name) {
  for (size_t i = 0; i < names.count; ++i) {
    if (name == names.names[i]) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

// Byte offsets of a record that the engine does not read, in record order:
// fixed unread ranges and what follows each name's NUL.
struct Range {
  size_t from, to;  // [from, to)
};
std::vector<size_t> unused_bytes(std::initializer_list<Range> ranges) {
  std::vector<size_t> out;
  for (const Range& r : ranges) {
    for (size_t i = r.from; i < r.to; ++i) out.push_back(i);
  }
  return out;
}
Range name_tail(size_t field, const MenuName& name) { return {field + name.text().size() + 1, field + MenuName::kSize}; }

std::vector<size_t> unused_bytes(const MenuHeader& h) {
  return unused_bytes({{0, 12}, {17, 33}, name_tail(offsetof(MenuHeader, style), h.style)});
}
std::vector<size_t> unused_bytes(const MenuPageRecord& p) {
  return unused_bytes({{4, 8}, name_tail(offsetof(MenuPageRecord, name), p.name), {29, 33}});
}
std::vector<size_t> unused_bytes(const MenuElementRecord& e) {
  return unused_bytes({{0, 4}, name_tail(offsetof(MenuElementRecord, entry), e.entry)});
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// " pad HEX" for the record's unused bytes, up to the last one that is not
// 0; empty when all are.
template <class Record>
std::string pad_text(const Record& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  std::vector<uint8_t> pad;
  for (size_t offset : unused_bytes(record)) pad.push_back(bytes[offset]);
  while (!pad.empty() && pad.back() == 0) pad.pop_back();
  return pad.empty() ? std::string() : " pad " + hex(pad);
}

// ---- reading the text ----

struct Failure {
  std::string what;
};

struct Token {
  std::string text;
  bool quoted = false;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<Token> tokenize(const std::string& line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    Token token;
    if (c == '"') {
      token.quoted = true;
      ++i;
      while (true) {
        if (i >= line.size()) throw Failure{"a quoted name has no closing quote"};
        const char q = line[i++];
        if (q == '"') break;
        if (q != '\\') {
          token.text += q;
          continue;
        }
        if (i >= line.size()) throw Failure{"a quoted name ends in a backslash"};
        const char e = line[i++];
        if (e == '"' || e == '\\') {
          token.text += e;
        } else if (e == 'x' && i + 1 < line.size() && hex_digit(line[i]) >= 0 && hex_digit(line[i + 1]) >= 0) {
          token.text += static_cast<char>(hex_digit(line[i]) * 16 + hex_digit(line[i + 1]));
          i += 2;
        } else {
          throw Failure{"unknown escape in a quoted name (use \\\", \\\\ or \\xHH)"};
        }
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"') {
        token.text += line[i++];
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// The page table as the compiler resolves names against it.
struct PageNames {
  std::vector<MenuPageRecord>* pages;

  // The position of the one page called `name`.
  int32_t index(const std::string& name) const {
    std::optional<int32_t> found;
    for (size_t i = 0; i < pages->size(); ++i) {
      if ((*pages)[i].name.text() != name) continue;
      if (found) throw Failure{"two pages are called \"" + name + "\"; name the page by number"};
      found = static_cast<int32_t>(i);
    }
    if (!found) throw Failure{"no page is called \"" + name + "\""};
    return *found;
  }
};

// Cursor over the tokens of one line.
class Line {
 public:
  explicit Line(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool done() const { return at_ >= tokens_.size(); }
  bool accept(std::string_view keyword) {
    if (done() || tokens_[at_].quoted || tokens_[at_].text != keyword) return false;
    ++at_;
    return true;
  }
  const Token& take(const char* what) {
    if (done()) throw Failure{std::string("expected ") + what + " at the end of the line"};
    return tokens_[at_++];
  }
  bool next_quoted() const { return !done() && tokens_[at_].quoted; }
  int64_t integer(const char* what, int64_t min, int64_t max) {
    const Token& token = take(what);
    const char* begin = token.text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (token.quoted || end == begin || *end != '\0' || errno == ERANGE || value < min || value > max) {
      throw Failure{std::string("expected ") + what + " (" + std::to_string(min) + " to " + std::to_string(max) +
                    "), found \"" + token.text + "\""};
    }
    return value;
  }
  int32_t int32(const char* what) { return static_cast<int32_t>(integer(what, INT32_MIN, INT32_MAX)); }
  float real(const char* what) {
    const Token& token = take(what);
    if (!token.quoted && token.text.starts_with("bits:") && token.text.size() == 13) {
      uint32_t bits = 0;
      for (char c : token.text.substr(5)) {
        const int d = hex_digit(c);
        if (d < 0) throw Failure{"bad digits in \"" + token.text + "\""};
        bits = bits * 16 + static_cast<uint32_t>(d);
      }
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    const char* begin = token.text.c_str();
    char* end = nullptr;
    const float value = std::strtof(begin, &end);
    if (token.quoted || end == begin || *end != '\0') {
      throw Failure{std::string("expected ") + what + " (a number), found \"" + token.text + "\""};
    }
    return value;
  }
  std::string name(const char* what) {
    const Token& token = take(what);
    if (!token.quoted) throw Failure{std::string("expected ") + what + " in double quotes, found " + token.text};
    if (token.text.find('\0') != std::string::npos) throw Failure{std::string(what) + " holds a NUL"};
    if (token.text.size() > MenuName::kMaxLength) {
      throw Failure{std::string(what) + " \"" + token.text + "\" is longer than " +
                    std::to_string(MenuName::kMaxLength) + " bytes"};
    }
    return token.text;
  }
  // A number, or a quoted file name looked up in the game.
  int32_t file_id(const char* what, const MenuText::IdOfName& id_of) {
    if (!next_quoted()) return int32(what);
    const std::string file = take(what).text;
    if (!id_of) throw Failure{"file names need a game directory; give " + std::string(what) + " as a number"};
    const int32_t id = id_of(file);
    if (id == -1) throw Failure{"the game has no file \"" + file + "\""};
    return id;
  }
  std::vector<uint8_t> hex_bytes(const char* what) {
    const Token& token = take(what);
    const std::string& text = token.text;
    if (token.quoted || text.size() % 2 != 0) throw Failure{std::string("expected ") + what + " as pairs of hex digits"};
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
      const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
      if (hi < 0 || lo < 0) throw Failure{std::string("expected ") + what + " as pairs of hex digits"};
      out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
  }
  std::string word(const char* what) {
    const Token& token = take(what);
    if (token.quoted) throw Failure{std::string("expected ") + what + ", found a quoted name"};
    return token.text;
  }
  void end() {
    if (!done()) throw Failure{"unexpected \"" + tokens_[at_].text + "\""};
  }

 private:
  std::vector<Token> tokens_;
  size_t at_ = 0;
};

// Each key of a record line at most once.
class Seen {
 public:
  void mark(const std::string& key) {
    for (const std::string& k : keys_) {
      if (k == key) throw Failure{"\"" + key + "\" is given twice"};
    }
    keys_.push_back(key);
  }

 private:
  std::vector<std::string> keys_;
};

template <class Record>
void apply_pad(Record& record, const std::vector<uint8_t>& pad) {
  const std::vector<size_t> unused = unused_bytes(record);
  if (pad.size() > unused.size()) {
    throw Failure{"pad gives " + std::to_string(pad.size()) + " bytes, the record leaves " +
                  std::to_string(unused.size()) + " unused"};
  }
  auto* bytes = reinterpret_cast<uint8_t*>(&record);
  for (size_t i = 0; i < pad.size(); ++i) bytes[unused[i]] = pad[i];
}

// An element's page: a number, or the id of the page of that name (resolved
// once every page is known).
struct PageRef {
  int32_t id = 0;
  std::string name;
  bool by_name = false;
};

struct PendingElement {
  MenuElementRecord record{};
  PageRef page;
  PageRef target;  // `do page "NAME"`: the page's position
  std::vector<uint8_t> pad;
  int line = 0;
};

void parse_menu_line(Line& line, MenuFile& file, const MenuText::IdOfName& id_of) {
  MenuHeader& h = file.header;
  h.set_music(-1);
  h.set_sound(-1);
  bool style = false, background = false;
  std::vector<uint8_t> pad;
  Seen seen;
  while (!line.done()) {
    const std::string key = line.word("a key");
    seen.mark(key);
    if (key == "style") {
      h.style.set(line.name("the style name"));
      style = true;
    } else if (key == "background") {
      h.set_background(line.file_id("the background id", id_of));
      background = true;
    } else if (key == "show_height") {
      h.set_show_height(line.real("the show height"));
    } else if (key == "music") {
      h.set_music(line.file_id("the music id", id_of));
    } else if (key == "sound") {
      h.set_sound(line.file_id("the sound id", id_of));
    } else if (key == "auto_show") {
      h.auto_show = static_cast<uint8_t>(line.integer("auto_show", 0, 255));
    } else if (key == "pad") {
      pad = line.hex_bytes("the pad bytes");
    } else {
      throw Failure{"unknown key \"" + key + "\" on the menu line"};
    }
  }
  if (!style) throw Failure{"the menu line needs a style"};
  if (!background) throw Failure{"the menu line needs a background"};
  apply_pad(h, pad);
}

MenuPageRecord parse_page_line(Line& line, const MenuText::IdOfName& id_of) {
  MenuPageRecord page{};
  page.set_id(line.int32("the page id"));
  page.name.set(line.name("the page name"));
  page.set_picture(-1);
  std::vector<uint8_t> pad;
  Seen seen;
  while (!line.done()) {
    const std::string key = line.word("a key");
    seen.mark(key);
    if (key == "picture") {
      page.set_picture(line.file_id("the picture id", id_of));
    } else if (key == "hold_open") {
      page.hold_open = static_cast<uint8_t>(line.integer("hold_open", 0, 255));
    } else if (key == "pad") {
      pad = line.hex_bytes("the pad bytes");
    } else {
      throw Failure{"unknown key \"" + key + "\" on a page line"};
    }
  }
  apply_pad(page, pad);
  return page;
}

PageRef page_ref(Line& line, const char* what) {
  PageRef ref;
  if (line.next_quoted()) {
    ref.name = line.take(what).text;
    ref.by_name = true;
  } else {
    ref.id = line.int32(what);
  }
  return ref;
}

PendingElement parse_element_line(Line& line, int32_t type) {
  PendingElement e;
  e.record.set_type(type);
  e.record.set_action(static_cast<int32_t>(MenuItemKind::Command), 3);
  Seen seen;
  while (!line.done()) {
    const std::string key = line.word("a key");
    seen.mark(key);
    if (key == "page") {
      e.page = page_ref(line, "the page");
    } else if (key == "entry") {
      e.record.entry.set(line.name("the style entry"));
    } else if (key == "text") {
      e.record.set_text(line.int32("the text id"));
    } else if (key == "text2") {
      e.record.set_text2(line.int32("the second text id"));
    } else if (key == "at") {
      const float x = line.real("x");
      const float y = line.real("y");
      e.record.set_rect(x, y, e.record.w(), e.record.h());
    } else if (key == "size") {
      const float w = line.real("the width");
      const float h = line.real("the height");
      e.record.set_rect(e.record.x(), e.record.y(), w, h);
    } else if (key == "do") {
      int32_t kind = 0;
      if (line.next_quoted()) throw Failure{"expected an action kind, found a quoted name"};
      const Token& kind_token = line.take("the action kind");
      const std::optional<int32_t> named = index_of(names_of(kKindNames), kind_token.text);
      if (named) {
        kind = *named;
      } else {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(kind_token.text.c_str(), &end, 10);
        if (kind_token.text.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
          throw Failure{"unknown action kind \"" + kind_token.text + "\" (command, page, setting, show or a number)"};
        }
        kind = static_cast<int32_t>(value);
      }
      int32_t code = 0;
      if (kind == static_cast<int32_t>(MenuItemKind::Page)) {
        e.target = page_ref(line, "the page position");
        code = e.target.id;
      } else {
        const std::optional<Names> codes = code_names(kind);
        // A name of this kind, or a number.
        const std::string word = line.word("the action code");
        const std::optional<int32_t> by_name = codes ? index_of(*codes, word) : std::nullopt;
        if (by_name) {
          code = *by_name;
        } else {
          char* end = nullptr;
          errno = 0;
          const long long value = std::strtoll(word.c_str(), &end, 10);
          if (word.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
            throw Failure{"unknown action code \"" + word + "\" for " + kind_token.text};
          }
          code = static_cast<int32_t>(value);
        }
      }
      e.record.set_action(kind, code);
    } else if (key == "pad") {
      e.pad = line.hex_bytes("the pad bytes");
    } else {
      throw Failure{"unknown key \"" + key + "\" on an element line"};
    }
  }
  return e;
}

// The element type a line starts with, or nullopt when the word is none.
std::optional<int32_t> element_type(Line& line, const std::string& word) {
  if (word == "element") return line.int32("the element type");
  const std::optional<int32_t> type = index_of(names_of(kTypeNames), word);
  return type;
}

// ---- writing the text ----

std::string ids_comment(const MenuText::NameOfId& name_of, std::initializer_list<std::pair<const char*, int32_t>> ids) {
  if (!name_of) return {};
  std::string comment;
  for (const auto& [what, id] : ids) {
    if (id == -1) continue;
    const std::string name = name_of(id);
    if (name.empty()) continue;
    comment += (comment.empty() ? "  # " : ", ") + std::string(what) + " " + name;
  }
  return comment;
}

// How the text names page id `id`: by name when exactly one page has it and
// that page's name is unique and not empty.
std::string page_id_text(const std::vector<MenuPageRecord>& pages, int32_t id) {
  const MenuPageRecord* page = nullptr;
  for (const MenuPageRecord& p : pages) {
    if (p.id() != id) continue;
    if (page != nullptr) return std::to_string(id);
    page = &p;
  }
  if (page == nullptr || page->name.text().empty()) return std::to_string(id);
  for (const MenuPageRecord& p : pages) {
    if (&p != page && p.name.text() == page->name.text()) return std::to_string(id);
  }
  return MenuText::quoted(page->name.text());
}

// How the text names the page at position `index`.
std::string page_index_text(const std::vector<MenuPageRecord>& pages, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= pages.size()) return std::to_string(index);
  const std::string_view name = pages[static_cast<size_t>(index)].name.text();
  if (name.empty()) return std::to_string(index);
  for (size_t i = 0; i < pages.size(); ++i) {
    if (static_cast<int32_t>(i) != index && pages[i].name.text() == name) return std::to_string(index);
  }
  return MenuText::quoted(name);
}

}  // namespace

std::string MenuText::type_name(int32_t type) {
  if (type >= 0 && type < kMenuElementTypes) return kTypeNames[type];
  return "element " + std::to_string(type);
}

std::string MenuText::action_name(int32_t kind, int32_t code) {
  if (kind == static_cast<int32_t>(MenuItemKind::Page)) return "page " + std::to_string(code);
  const std::optional<Names> codes = code_names(kind);
  if (!codes) return std::to_string(kind) + " " + std::to_string(code);
  const std::string kind_name = kKindNames[kind];
  if (code >= 0 && static_cast<size_t>(code) < codes->count) return kind_name + " " + codes->names[code];
  return kind_name + " " + std::to_string(code);
}

std::string MenuText::quoted(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string MenuText::float_text(float value) {
  for (int digits = 6; digits <= 9; ++digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    const float back = std::strtof(text, nullptr);
    if (std::memcmp(&back, &value, sizeof value) == 0) return text;
  }
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char text[16];
  std::snprintf(text, sizeof text, "bits:%08X", bits);
  return text;
}

bool MenuText::compile(const std::string& text, const std::string& source, const IdOfName& id_of,
                       std::string* bytes, std::string* error) {
  MenuFile file;
  std::vector<PendingElement> elements;
  bool have_menu = false;
  bool have_trailer = false;
  int line_number = 0;
  size_t start = 0;
  try {
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      ++line_number;
      Line line(tokenize(text.substr(start, end - start)));
      start = end + 1;
      if (line.done()) continue;
      const std::string word = line.word("a record");
      if (have_trailer) throw Failure{"nothing may follow the trailer"};
      if (word == "menu") {
        if (have_menu) throw Failure{"a second menu line"};
        parse_menu_line(line, file, id_of);
        have_menu = true;
        continue;
      }
      if (!have_menu) throw Failure{"the first line must be the menu line"};
      if (word == "page") {
        file.pages.push_back(parse_page_line(line, id_of));
      } else if (word == "trailer") {
        const std::vector<uint8_t> trailer = line.hex_bytes("the trailer bytes");
        file.trailer.assign(trailer.begin(), trailer.end());
        line.end();
        have_trailer = true;
      } else if (const std::optional<int32_t> type = element_type(line, word)) {
        PendingElement element = parse_element_line(line, *type);
        element.line = line_number;
        elements.push_back(std::move(element));
      } else {
        throw Failure{"unknown record \"" + word + "\""};
      }
    }
    if (!have_menu) {
      line_number = 0;
      throw Failure{"no menu line"};
    }
    // Page names resolve once every page is known.
    const PageNames names{&file.pages};
    for (PendingElement& e : elements) {
      line_number = e.line;
      if (e.page.by_name) e.page.id = file.pages[static_cast<size_t>(names.index(e.page.name))].id();
      e.record.set_page(e.page.id);
      if (e.target.by_name) e.record.set_action(e.record.kind(), names.index(e.target.name));
      apply_pad(e.record, e.pad);
      file.elements.push_back(e.record);
    }
  } catch (const Failure& failure) {
    *error = source + ":" + std::to_string(line_number) + ": " + failure.what;
    return false;
  }
  *bytes = file.bytes();
  return true;
}

bool MenuText::decompile(const MenuFile& file, const NameOfId& name_of, std::string* text, std::string* error) {
  const auto unterminated = [error](const std::string& where) {
    *error = where + ": the name field has no NUL";
    return false;
  };
  const MenuHeader& h = file.header;
  if (!h.style.terminated()) return unterminated("the header's style");
  std::string out = "menu style " + quoted(h.style.text()) + " background " + std::to_string(h.background());
  out += " show_height " + float_text(h.show_height());
  if (h.music() != -1) out += " music " + std::to_string(h.music());
  if (h.sound() != -1) out += " sound " + std::to_string(h.sound());
  if (h.auto_show != 0) out += " auto_show " + std::to_string(h.auto_show);
  out += pad_text(h);
  out += ids_comment(name_of, {{"background", h.background()}, {"music", h.music()}, {"sound", h.sound()}}) + "\n";

  if (!file.pages.empty()) out += "\n";
  for (size_t i = 0; i < file.pages.size(); ++i) {
    const MenuPageRecord& p = file.pages[i];
    if (!p.name.terminated()) return unterminated("page " + std::to_string(i));
    out += "page " + std::to_string(p.id()) + " " + quoted(p.name.text());
    if (p.picture() != -1) out += " picture " + std::to_string(p.picture());
    if (p.hold_open != 0) out += " hold_open " + std::to_string(p.hold_open);
    out += pad_text(p);
    out += ids_comment(name_of, {{"picture", p.picture()}}) + "\n";
  }

  std::optional<int32_t> last_page;
  for (size_t i = 0; i < file.elements.size(); ++i) {
    const MenuElementRecord& e = file.elements[i];
    if (!e.entry.terminated()) return unterminated("element " + std::to_string(i));
    if (!last_page || *last_page != e.page()) out += "\n";
    last_page = e.page();
    out += type_name(e.type()) + " page " + page_id_text(file.pages, e.page());
    if (!e.entry.text().empty()) out += " entry " + quoted(e.entry.text());
    if (e.text() != 0) out += " text " + std::to_string(e.text());
    if (e.text2() != 0) out += " text2 " + std::to_string(e.text2());
    out += " at " + float_text(e.x()) + " " + float_text(e.y());
    out += " size " + float_text(e.w()) + " " + float_text(e.h());
    out += " do ";
    if (e.kind() == static_cast<int32_t>(MenuItemKind::Page)) {
      out += "page " + page_index_text(file.pages, e.code());
    } else {
      out += action_name(e.kind(), e.code());
    }
    out += pad_text(e) + "\n";
  }
  if (!file.trailer.empty()) {
    out += "\ntrailer " + hex(std::vector<uint8_t>(file.trailer.begin(), file.trailer.end())) + "\n";
  }
  *text = std::move(out);
  return true;
}
