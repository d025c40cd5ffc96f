// The menu file's text form: the tokenizer and compiler, and the writer that
// gives every byte of a file back.
#include "gui/gui_menu_text.h"

#include "core/text_line.h"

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

// The position of each word is the MenuElementType value, used both to parse a record word and to
// name a type when writing.
constexpr const char* kTypeNames[kMenuElementTypes] = {"button",  "label",   "credits", "checkbox", "trackbar",
                                                       "routes",  "history", "saves",   "variable", "replays"};
// The position of each word is the MenuItemKind value.
constexpr const char* kKindNames[] = {"command", "page", "setting", "show"};
// The position of each name is the code stored for a command action; "nothing" is 3, the default
// parse_element_line gives every element.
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

// Exact, case-sensitive comparison; the first match wins.
std::optional<int32_t> index_of(const Names& names, std::string_view name) {
  for (size_t i = 0; i < names.count; ++i) {
    if (name == names.names[i]) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

// A code given by its name in `names`, or as a number.
std::optional<int32_t> named_or_number(const std::string& word, const std::optional<Names>& names) {
  // A name is tried before a number, so "speed4" gives 9 and "-1" gives -1; "12x" fails because
  // strtoll stops before the end.
  if (names) {
    if (const std::optional<int32_t> index = index_of(*names, word)) return index;
  }
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  // The explicit empty test is needed because strtoll on "" leaves end at the terminating NUL and
  // returns 0, which would otherwise pass.
  if (word.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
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
// Bytes after the name's NUL up to the end of the field; "MAIN" in a page's name at offset 8 gives
// [13, 24).
Range name_tail(size_t field, const MenuName& name) { return {field + name.text().size() + 1, field + MenuName::kSize}; }

std::vector<size_t> unused_bytes(const MenuHeader& h) {
  // The header's unread ranges are unread_front [0, 12) and unread_middle [17, 33); auto_show at
  // 16 is read and stays out.
  return unused_bytes({{0, 12}, {17, 33}, name_tail(offsetof(MenuHeader, style), h.style)});
}
std::vector<size_t> unused_bytes(const MenuPageRecord& p) {
  // hold_open is at 28, so the page's unread_back starts at 29.
  return unused_bytes({{4, 8}, name_tail(offsetof(MenuPageRecord, name), p.name), {29, 33}});
}
std::vector<size_t> unused_bytes(const MenuElementRecord& e) {
  return unused_bytes({{0, 4}, name_tail(offsetof(MenuElementRecord, entry), e.entry)});
}

std::string hex(const std::vector<uint8_t>& bytes) { return hex_text(bytes.data(), bytes.size()); }

// " pad HEX" for the record's unused bytes, up to the last one that is not
// 0; empty when all are.
template <class Record>
std::string pad_text(const Record& record) {
  // The record is read as raw bytes, and each unused offset is taken in the order unused_bytes
  // lists it.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  std::vector<uint8_t> pad;
  for (size_t offset : unused_bytes(record)) pad.push_back(bytes[offset]);
  while (!pad.empty() && pad.back() == 0) pad.pop_back();
  return pad.empty() ? std::string() : " pad " + hex(pad);
}

// ---- reading the text ----

using Failure = TextFailure;
using Line = TextLine;

int32_t int32(Line& line, const char* what) {
  return static_cast<int32_t>(line.integer(what, INT32_MIN, INT32_MAX));
}

// A name field's text: quoted, at most 15 bytes.
std::string menu_name(Line& line, const char* what) {
  if (!line.done() && !line.next_quoted()) {
    throw Failure{std::string(what) + " must be in double quotes, not " + line.take(what).text};
  }
  return line.name(what, MenuName::kMaxLength);
}

// A number, or a quoted file name looked up in the game.
int32_t file_id(Line& line, const char* what, const MenuText::IdOfName& id_of) {
  // An unquoted value is a plain number; only a quoted value needs the game's name lookup.
  if (!line.next_quoted()) return int32(line, what);
  const std::string file = line.take(what).text;
  if (!id_of) throw Failure{"file names need a game directory; give " + std::string(what) + " as a number"};
  const int32_t id = id_of(file);
  // id_of answers -1 for a name the game does not have.
  if (id == -1) throw Failure{"the game has no file \"" + file + "\""};
  return id;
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

// Each key of a record line at most once.
class Seen {
 public:
  void mark(const std::string& key) {
    for (const std::string& k : keys_) {
      // A key given twice fails, so a second "pad" or "at" cannot silently overwrite the first.
      if (k == key) throw Failure{"\"" + key + "\" is given twice"};
    }
    keys_.push_back(key);
  }

 private:
  std::vector<std::string> keys_;
};

template <class Record>
void apply_pad(Record& record, const std::vector<uint8_t>& pad) {
  // The unused offsets depend on the name's length, so the pad must be applied after the name
  // field is set; fewer pad bytes than offsets leave the rest as they are.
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
  // The position is resolved only after all pages are read, so an element may name a page defined
  // later in the text.
  PageRef target;  // `do page "NAME"`: the page's position
  std::vector<uint8_t> pad;
  // Kept so that errors found while resolving page names after parsing still point at the
  // element's line.
  int line = 0;
};

void parse_menu_line(Line& line, MenuFile& file, const MenuText::IdOfName& id_of) {
  MenuHeader& h = file.header;
  // Defaults of -1 match the writer, which leaves music and sound out when they are -1.
  h.set_music(-1);
  h.set_sound(-1);
  bool style = false, background = false;
  std::vector<uint8_t> pad;
  Seen seen;
  while (!line.done()) {
    const std::string key = line.word("a key");
    seen.mark(key);
    if (key == "style") {
      h.style.set(menu_name(line, "the style name"));
      style = true;
    } else if (key == "background") {
      h.set_background(file_id(line, "the background id", id_of));
      background = true;
    } else if (key == "show_height") {
      h.set_show_height(line.real("the show height"));
    } else if (key == "music") {
      h.set_music(file_id(line, "the music id", id_of));
    } else if (key == "sound") {
      h.set_sound(file_id(line, "the sound id", id_of));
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
  // Applied after the loop so that pad works in any order relative to style on the line.
  apply_pad(h, pad);
}

MenuPageRecord parse_page_line(Line& line, const MenuText::IdOfName& id_of) {
  MenuPageRecord page{};
  page.set_id(int32(line, "the page id"));
  page.name.set(menu_name(line, "the page name"));
  // Set after the name but before the keys, so an omitted picture means -1, the value the writer
  // leaves out.
  page.set_picture(-1);
  std::vector<uint8_t> pad;
  Seen seen;
  while (!line.done()) {
    const std::string key = line.word("a key");
    seen.mark(key);
    if (key == "picture") {
      page.set_picture(file_id(line, "the picture id", id_of));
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
    ref.id = int32(line, what);
  }
  return ref;
}

PendingElement parse_element_line(Line& line, int32_t type) {
  PendingElement e;
  e.record.set_type(type);
  // Used when a line has no "do"; the writer always writes "do", so only hand-written text relies
  // on it.
  e.record.set_action(static_cast<int32_t>(MenuItemKind::Command), 3);
  Seen seen;
  while (!line.done()) {
    const std::string key = line.word("a key");
    seen.mark(key);
    if (key == "page") {
      e.page = page_ref(line, "the page");
    } else if (key == "entry") {
      e.record.entry.set(menu_name(line, "the style entry"));
    } else if (key == "text") {
      e.record.set_text(int32(line, "the text id"));
    } else if (key == "text2") {
      e.record.set_text2(int32(line, "the second text id"));
    } else if (key == "at") {
      const float x = line.real("x");
      const float y = line.real("y");
      // The current width and height are kept, so "at" and "size" may come in either order.
      e.record.set_rect(x, y, e.record.w(), e.record.h());
    } else if (key == "size") {
      const float w = line.real("the width");
      const float h = line.real("the height");
      e.record.set_rect(e.record.x(), e.record.y(), w, h);
    } else if (key == "do") {
      const std::string kind_word = line.word("the action kind");
      // A kind is a name or a number, for example "setting" gives 2 and "7" gives 7.
      const std::optional<int32_t> kind = named_or_number(kind_word, names_of(kKindNames));
      if (!kind) throw Failure{"unknown action kind \"" + kind_word + "\" (command, page, setting, show or a number)"};
      int32_t code = 0;
      if (*kind == static_cast<int32_t>(MenuItemKind::Page)) {
        e.target = page_ref(line, "the page position");
        // For a page named by text, target.id is still 0 here and compile replaces the code with
        // the page's position.
        code = e.target.id;
      } else {
        const std::string code_word = line.word("the action code");
        // code_names gives no names for unknown kinds, so their codes must be numbers.
        const std::optional<int32_t> named = named_or_number(code_word, code_names(*kind));
        if (!named) throw Failure{"unknown action code \"" + code_word + "\" for " + kind_word};
        code = *named;
      }
      e.record.set_action(*kind, code);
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
  // "element N" accepts any type number, the form type_name writes for types outside the name
  // table.
  if (word == "element") return int32(line, "the element type");
  const std::optional<int32_t> type = index_of(names_of(kTypeNames), word);
  return type;
}

// ---- writing the text ----

std::string ids_comment(const MenuText::NameOfId& name_of, std::initializer_list<std::pair<const char*, int32_t>> ids) {
  if (!name_of) return {};
  std::string comment;
  for (const auto& [what, id] : ids) {
    // Ids of -1 and ids the lookup cannot name get no entry; the result reads like "  # background
    // NAME, music NAME".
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
    // Two pages with the same id make the id ambiguous, so the number is written.
    if (page != nullptr) return std::to_string(id);
    page = &p;
  }
  if (page == nullptr || page->name.text().empty()) return std::to_string(id);
  for (const MenuPageRecord& p : pages) {
    // A shared name would make PageNames::index fail on compile, so the number is written instead.
    if (&p != page && p.name.text() == page->name.text()) return std::to_string(id);
  }
  return quoted_text(page->name.text());
}

// How the text names the page at position `index`.
std::string page_index_text(const std::vector<MenuPageRecord>& pages, int32_t index) {
  // Positions outside the table cannot be named and stay numbers.
  if (index < 0 || static_cast<size_t>(index) >= pages.size()) return std::to_string(index);
  const std::string_view name = pages[static_cast<size_t>(index)].name.text();
  if (name.empty()) return std::to_string(index);
  for (size_t i = 0; i < pages.size(); ++i) {
    if (static_cast<int32_t>(i) != index && pages[i].name.text() == name) return std::to_string(index);
  }
  return quoted_text(name);
}

}  // namespace

std::string MenuText::type_name(int32_t type) {
  // Out-of-range types become "element N", which element_type reads back.
  if (type >= 0 && type < kMenuElementTypes) return kTypeNames[type];
  return "element " + std::to_string(type);
}

std::string MenuText::action_name(int32_t kind, int32_t code) {
  if (kind == static_cast<int32_t>(MenuItemKind::Page)) return "page " + std::to_string(code);
  const std::optional<Names> codes = code_names(kind);
  // Kinds without a name table are written as two numbers, which named_or_number reads back.
  if (!codes) return std::to_string(kind) + " " + std::to_string(code);
  // Reaching here means kind is 0, 2 or 3, each a valid index into kKindNames.
  const std::string kind_name = kKindNames[kind];
  if (code >= 0 && static_cast<size_t>(code) < codes->count) return kind_name + " " + codes->names[code];
  return kind_name + " " + std::to_string(code);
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
    // The <= lets a last line without a newline be read; text ending in a newline yields one empty
    // line, which is skipped.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      ++line_number;
      Line line(text.substr(start, end - start));
      start = end + 1;
      if (line.done()) continue;
      const std::string word = line.word("a record");
      // Checked after the empty-line skip, so blank lines may follow the trailer.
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
      // A page given by name stores that page's id, looked up through its unique position.
      if (e.page.by_name) e.page.id = file.pages[static_cast<size_t>(names.index(e.page.name))].id();
      e.record.set_page(e.page.id);
      // A page action stores the position itself, not the id.
      if (e.target.by_name) e.record.set_action(e.record.kind(), names.index(e.target.name));
      // Done after the entry name is set, since the unused offsets depend on the entry's length.
      apply_pad(e.record, e.pad);
      file.elements.push_back(e.record);
    }
  } catch (const Failure& failure) {
    *error = source + ":" + std::to_string(line_number) + ": " + failure.message;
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
  // An unterminated name cannot be written in the text form, which allows at most 15 bytes, and
  // would have no bytes after its NUL.
  if (!h.style.terminated()) return unterminated("the header's style");
  std::string out = "menu style " + quoted_text(h.style.text()) + " background " + std::to_string(h.background());
  // show_height, style and background are always written; the other fields only when they differ
  // from the defaults the compiler gives.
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
    out += "page " + std::to_string(p.id()) + " " + quoted_text(p.name.text());
    if (p.picture() != -1) out += " picture " + std::to_string(p.picture());
    if (p.hold_open != 0) out += " hold_open " + std::to_string(p.hold_open);
    out += pad_text(p);
    out += ids_comment(name_of, {{"picture", p.picture()}}) + "\n";
  }

  std::optional<int32_t> last_page;
  for (size_t i = 0; i < file.elements.size(); ++i) {
    const MenuElementRecord& e = file.elements[i];
    if (!e.entry.terminated()) return unterminated("element " + std::to_string(i));
    // A blank line starts each run of elements on one page; pages 1, 1, 2 put blank lines before
    // the first and third elements.
    if (!last_page || *last_page != e.page()) out += "\n";
    last_page = e.page();
    out += type_name(e.type()) + " page " + page_id_text(file.pages, e.page());
    if (!e.entry.text().empty()) out += " entry " + quoted_text(e.entry.text());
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
    // The trailer comes last because the compiler rejects any record after it.
    out += "\ntrailer " + hex(std::vector<uint8_t>(file.trailer.begin(), file.trailer.end())) + "\n";
  }
  *text = std::move(out);
  return true;
}
