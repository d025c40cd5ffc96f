// qvtool menu: the binary menu files to and from their readable text, and a
// listing of a menu's pages and controls with what the engine would reject.
#include <fcntl.h>
#include <strings.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "core/memory_manager.h"
#include "core/text_line.h"
#include "gui/gui_menu_file.h"
#include "gui/gui_menu_text.h"
#include "gui/gui_style.h"
#include "route_files.h"
#include "storage/fs.h"
#include "storage/lhb.h"
#include "storage/stream.h"

namespace qvtool {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  qvtool menu compile TEXT OUT        write the menu file OUT from its text\n"
    "  qvtool menu decompile MENU [OUT]    write the text of a menu file (to OUT or\n"
    "                                      standard output); compiling it gives the same bytes\n"
    "  qvtool menu show MENU               list the pages and their controls; the exit\n"
    "                                      status is 1 when the engine would leave some out\n"
    "\n"
    "Run in a game directory: MENU is read through the game's file system (loose\n"
    "files and archives) as SYSTEM.INI names it, else from disk as given; quoted\n"
    "file names in the text\n"
    "are looked up in the game's archives.\n"
    "\n"
    "The text has one line per record:\n"
    "  menu style \"NAME\" background ID [show_height F] [music ID] [sound ID] [auto_show N]\n"
    "  page ID \"NAME\" [picture ID] [hold_open N]\n"
    "  TYPE [page P] [entry \"NAME\"] [text N] [text2 N] [at X Y] [size W H] [do KIND CODE]\n"
    "TYPE: button label credits checkbox trackbar routes history saves variable\n"
    "replays (or element N). ID: a number or a quoted file name. P: a page id or a\n"
    "quoted page name. KIND CODE: command continue|new_game|quit|nothing|scroll_up|\n"
    "scroll_down|pause|speed1|speed2|speed4|speed8|skip_scene|skip_to_choice|variable|\n"
    "travel_mode|play_path|save; page P (position or quoted name); setting allow_skip|\n"
    "fullscreen|subtitles|full_select|music_volume|effects_volume|voice_volume|mute|\n"
    "auto_select|progress_bar; show credits|redraw; or two numbers. \"#\" starts a\n"
    "comment. Run decompile on a menu file to see a complete example.\n";

// The game's file system for the length of one command.
class GameFiles {
 public:
  // The file system is created and initialised in the constructor and deleted in the destructor,
  // so each command sees the game's files for exactly the length of one GameFiles.
  GameFiles() : fs_(new FS("")) { fs_->init(); }
  ~GameFiles() { tracked_delete(&fs_); }
  // Copying is deleted because two copies would delete the same FS.
  GameFiles(const GameFiles&) = delete;
  GameFiles& operator=(const GameFiles&) = delete;

  FS* operator->() const { return fs_; }

  // The returned function holds the raw FS pointer, not the GameFiles, so it must not be called
  // after this object is destroyed. Names are normalised before lookup to match the game's paths.
  MenuText::IdOfName id_of() const {
    return [fs = fs_](const std::string& name) { return fs->find(fs->normalise(name)); };
  }
  MenuText::NameOfId name_of() const {
    // Ids without a name come back as an empty string; id_text and show treat an empty result as
    // "not in the archives".
    return [fs = fs_](int32_t id) {
      const std::string name = fs->name_of(id);
      return name == LHB::kInvalidName ? std::string() : name;
    };
  }

 private:
  FS* fs_;
};

// Reads a menu file through the game's file system, keeping every byte.
bool read_menu(GameFiles& files, const std::string& path, MenuFile* menu) {
  ScopedStream stream(files->open(std::string_view(path)));
  // The game's paths are upper case; a file beside it may be named as it is.
  if (!stream.is_open()) stream.reset(new Stream(path, O_RDONLY));
  if (!stream.is_open()) {
    std::fprintf(stderr, "%s: not found in the game or on disk\n", path.c_str());
    return false;
  }
  std::string error;
  if (!menu->read(stream.get(), path, MenuFile::Trailer::Keep, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

int compile(const std::string& text_path, const std::string& out_path) {
  std::string text;
  if (!read_whole_file(text_path, &text)) return 1;
  GameFiles files;
  std::string bytes;
  std::string error;
  // Quoted file names in the text are turned into ids through the game's archives, so compiling
  // depends on the directory the command is run in.
  if (!MenuText::compile(text, text_path, files.id_of(), &bytes, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return write_output(out_path, bytes) ? 0 : 1;
}

int decompile(const std::string& path, const std::string& out_path) {
  GameFiles files;
  MenuFile menu;
  if (!read_menu(files, path, &menu)) return 1;
  std::string text;
  std::string error;
  if (!MenuText::decompile(menu, files.name_of(), &text, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  // An empty out_path stands for "no OUT given", which the usage text sends to standard output.
  // The first line names the source as a "#" comment, which the text format ignores.
  return write_output(out_path, "# " + path + "\n" + text) ? 0 : 1;
}

std::string id_text(const MenuText::NameOfId& name_of, int32_t id) {
  // An id of -1 means no file; any other id is shown with its name, or flagged when the archives
  // do not have it.
  if (id == -1) return "none";
  const std::string name = name_of(id);
  return std::to_string(id) + (name.empty() ? " (not in the archives)" : " (" + name + ")");
}

// The style's entries by name and kind, or nullopt when it does not parse.
std::optional<std::map<std::string, StyleKind>> style_entries(GameFiles& files, const std::string& name) {
  // A style that cannot be opened or read gives nullopt, while one that reads but has no entries
  // gives an empty map, so callers can tell a missing style from a style without the entry.
  ScopedStream stream(files->open("SYSTEM/STYLES/" + name + ".STL"));
  if (!stream.is_open()) return std::nullopt;
  GUIStyle* style = new GUIStyle();
  std::optional<std::map<std::string, StyleKind>> entries;
  if (style->read(stream.get(), name)) {
    entries.emplace();
    for (const auto& [entry_name, entry] : style->entries()) (*entries)[entry_name] = entry.kind;
  }
  tracked_delete(&style);
  return entries;
}

int show(const std::string& path) {
  GameFiles files;
  MenuFile menu;
  if (!read_menu(files, path, &menu)) return 1;
  const MenuText::NameOfId name_of = files.name_of();
  const MenuHeader& h = menu.header;
  const std::string style_name(h.style.text());
  std::printf("%s: style %s, background %s\n", path.c_str(), quoted_text(style_name).c_str(),
              id_text(name_of, h.background()).c_str());
  std::printf("music %s, second sound %s, %s\n", id_text(name_of, h.music()).c_str(),
              id_text(name_of, h.sound()).c_str(),
              h.auto_show != 0 ? ("opens at the top edge, stays open down to " +
                                  float_text(h.show_height()))
                                     .c_str()
                               : "always open");
  std::printf("%zu pages, %zu elements\n", menu.pages.size(), menu.elements.size());

  std::vector<std::string> problems;
  // Each problem names the element's byte offset in the file: the header, then every page record,
  // then the element records before it. With 2 pages, element 3 starts at kSize + 2 * page size +
  // 3 * element size.
  const auto problem = [&](size_t index, const std::string& what) {
    problems.push_back("element " + std::to_string(index) + " (byte " +
                       std::to_string(MenuHeader::kSize + menu.pages.size() * MenuPageRecord::kSize +
                                      index * MenuElementRecord::kSize) + "): " + what);
  };
  const std::optional<std::map<std::string, StyleKind>> entries = style_entries(files, style_name);
  if (!entries) problems.push_back("style " + quoted_text(style_name) + " is missing or does not parse");
  if (name_of(h.background()).empty()) {
    problems.push_back("the background " + std::to_string(h.background()) + " is not in the archives");
  }

  // Action codes count the elements of known types in file order.
  std::vector<int> ordinal(menu.elements.size(), 0);
  int next = 0;
  for (size_t i = 0; i < menu.elements.size(); ++i) {
    const int32_t type = menu.elements[i].type();
    // Only elements of a known type take a number, so types [button, unknown, label] give ordinals
    // 1, 0, 2; unknown types keep 0 and show no code.
    ordinal[i] = type >= 0 && type < kMenuElementTypes ? ++next : 0;
  }

  const auto list_element = [&](size_t i) {
    const MenuElementRecord& e = menu.elements[i];
    std::string line = "  #" + std::to_string(i) + " " + MenuText::type_name(e.type());
    if (ordinal[i] != 0) line += " [code +" + std::to_string(ordinal[i]) + "]";
    line += " at " + float_text(e.x()) + ", " + float_text(e.y()) + " size " +
            float_text(e.w()) + " x " + float_text(e.h());
    if (!e.entry.text().empty()) line += " entry " + quoted_text(e.entry.text());
    if (e.text() != 0) line += " text " + std::to_string(e.text());
    if (e.text2() != 0) line += " text2 " + std::to_string(e.text2());
    std::string action = MenuText::action_name(e.kind(), e.code());
    // For Page actions the code is a position in the page table, not a page id, so the name is
    // looked up only when that position exists.
    if (e.kind() == static_cast<int32_t>(MenuItemKind::Page) && e.code() >= 0 &&
        static_cast<size_t>(e.code()) < menu.pages.size()) {
      action += " " + quoted_text(menu.pages[static_cast<size_t>(e.code())].name.text());
    }
    std::printf("%s: %s\n", line.c_str(), action.c_str());
  };

  std::vector<bool> listed(menu.elements.size(), false);
  // Elements are matched to pages by page id, not by where the page sits in the table; whatever
  // matches no page is listed afterwards under its own heading, printed once.
  for (const MenuPageRecord& p : menu.pages) {
    const std::string name(p.name.text());
    // The start page is the one named MAIN, compared without regard to case.
    std::printf("\npage %d %s%s, picture %s%s\n", p.id(), quoted_text(name).c_str(),
                strcasecmp(name.c_str(), "MAIN") == 0 ? " (start page)" : "", id_text(name_of, p.picture()).c_str(),
                p.hold_open != 0 ? ", holds the scene" : "");
    if (p.picture() != -1 && name_of(p.picture()).empty()) {
      problems.push_back("the picture " + std::to_string(p.picture()) + " of page " + quoted_text(name) +
                         " is not in the archives");
    }
    for (size_t i = 0; i < menu.elements.size(); ++i) {
      if (menu.elements[i].page() != p.id()) continue;
      listed[i] = true;
      list_element(i);
    }
  }
  bool heading = false;
  for (size_t i = 0; i < menu.elements.size(); ++i) {
    if (listed[i]) continue;
    if (!heading) std::printf("\non no page (never shown):\n");
    heading = true;
    list_element(i);
  }

  for (size_t i = 0; i < menu.elements.size(); ++i) {
    const MenuElementRecord& e = menu.elements[i];
    const int32_t type = e.type();
    if (type < 0 || type >= kMenuElementTypes) {
      problem(i, "unknown type " + std::to_string(type) + ": the engine skips it");
      continue;
    }
    if (e.kind() == static_cast<int32_t>(MenuItemKind::Page) &&
        (e.code() < 0 || static_cast<size_t>(e.code()) >= menu.pages.size())) {
      problem(i, "goes to page " + std::to_string(e.code()) + " of " + std::to_string(menu.pages.size()));
    }
    std::optional<StyleKind> wanted;
    // Only buttons, checkboxes, trackbars and save lists need a style entry; every other type is
    // skipped for the style check.
    switch (static_cast<MenuElementType>(type)) {
      case MenuElementType::Button: wanted = StyleKind::Button; break;
      case MenuElementType::CheckBox: wanted = StyleKind::CheckBox; break;
      case MenuElementType::TrackBar: wanted = StyleKind::TrackBar; break;
      case MenuElementType::SavesList: wanted = StyleKind::SavedGames; break;
      default: break;
    }
    // When the style is missing, that is already reported once above, so elements are not each
    // flagged for it.
    if (!wanted || !entries) continue;
    const std::string entry(e.entry.text());
    const auto found = entries->find(entry);
    if (found == entries->end()) {
      problem(i, "style " + quoted_text(style_name) + " has no entry " + quoted_text(entry));
    } else if (found->second != *wanted && *wanted != StyleKind::SavedGames) {
      problem(i, "entry " + quoted_text(entry) + " is a " + style_kind_name(found->second) + ", not a " +
                     style_kind_name(*wanted));
    }
  }
  // Problems are printed after the full listing, and any problem turns the exit status into 1.
  if (!problems.empty()) {
    std::printf("\nproblems:\n");
    for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
    return 1;
  }
  return 0;
}

int run_menu(const std::vector<std::string>& args) {
  // Each action must come with its exact argument count; anything else, including no action at
  // all, prints the usage with status 2.
  const std::string action = args.empty() ? "" : args[0];
  if (action == "compile" && args.size() == 3) return compile(args[1], args[2]);
  if (action == "decompile" && (args.size() == 2 || args.size() == 3)) {
    return decompile(args[1], args.size() == 3 ? args[2] : "");
  }
  if (action == "show" && args.size() == 2) return show(args[1]);
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

}  // namespace
}  // namespace qvtool

QVTOOL_COMMAND("menu", "compile, decompile or list a menu file", qvtool::kUsage, qvtool::run_menu);
