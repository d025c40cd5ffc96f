// qvtool script: scene scripts (".BRS") to and from their readable text, and
// their timeline as a table, run in a game directory.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "core/localization.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "route_files.h"
#include "script/script_record.h"
#include "script/script_text.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace qvtool {
namespace {

constexpr const char* kUsage =
    "Usage (in a game directory: archives and .loc files are read through its file system):\n"
    "  qvtool script compile TEXT OUT.BRS [--loc LOC]\n"
    "                                write the scene script OUT.BRS from its text; media names\n"
    "                                become archive ids, and texts new to LOC are added to it\n"
    "  qvtool script decompile SCENE [OUT] [--loc LOC]\n"
    "                                write the text of a scene script (to OUT or standard\n"
    "                                output); compiling it gives the same bytes\n"
    "  qvtool script show SCENE [--loc LOC]\n"
    "                                print the scene's timeline as a table\n"
    "\n"
    "SCENE is a scene name (A01 for Script/A01.BRS) or a path to a .BRS file; LOC is a\n"
    "localization file such as Locales/EN.loc. The text has one action per line:\n"
    "  START END OPERATION ARGUMENTS... [FIELD=VALUE...]\n"
    "  0 5000 CreateBG BG/ROOM.JPG\n"
    "  1000 4000 PrintText \"Hello.\" by \"Anna\"\n"
    "  5000 9000 SetSELECT \"Left\" or \"Right\"\n"
    "  5000 9000 UserSelect sheet SEL/A.PNG picture none movie SEL/L.MP4 flag 120\n"
    "  12000 12000 Next\n"
    "Run decompile on a scene script to see a complete example.\n";

// The game directory's file system and, with --loc, its localization table.
struct GameData {
  // Owned: created by open and deleted by the destructor, also when open fails partway.
  FS* fs = nullptr;
  // Stays null when no --loc is given, and is passed on as null in that case.
  Localization* texts = nullptr;
  std::string loc_path;

  ~GameData() {
    tracked_delete(&texts);
    tracked_delete(&fs);
  }

  // On false, a message has already been printed; whatever was created before the failure is freed
  // by the destructor.
  bool open(const std::string& loc) {
    fs = new FS("");
    if (!fs->init()) {
      std::fprintf(stderr, "qvtool script: the archives of this directory do not mount\n");
      return false;
    }
    // Without --loc only the file system is mounted.
    if (loc.empty()) return true;
    // Written back under the name the file system found it by.
    loc_path = loc;
    ScopedStream file(fs->open(loc_path));
    if (!file.is_open()) {
      std::fprintf(stderr, "%s: cannot open the localization file\n", loc.c_str());
      return false;
    }
    texts = new Localization();
    texts->read(file.get());
    return true;
  }
};

// Splits off "--loc FILE"; false when it has no value.
bool take_loc(std::vector<std::string>* args, std::string* loc) {
  for (size_t i = 0; i < args->size(); ++i) {
    if ((*args)[i] != "--loc") continue;
    // A --loc given as the last argument has no value.
    if (i + 1 >= args->size()) return false;
    *loc = (*args)[i + 1];
    args->erase(args->begin() + static_cast<std::ptrdiff_t>(i), args->begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return true;
  }
  // Having no --loc at all is not an error; loc keeps its value.
  return true;
}

// The bytes of a scene through the file system.
bool read_scene(FS* fs, const std::string& scene, std::string* bytes) {
  // A name with a slash or a dot is taken as a path. A01 becomes Script/A01.BRS, while A01.BRS or
  // Script/A01.BRS is opened as given.
  const bool path = scene.find('/') != std::string::npos || scene.find('.') != std::string::npos;
  std::string name = path ? scene : "Script/" + scene + ".BRS";
  ScopedStream stream(fs->open(name));
  if (!stream.is_open()) {
    std::fprintf(stderr, "%s: no such scene script\n", name.c_str());
    return false;
  }
  const int64_t size = stream->size();
  // A size of zero or less gives an empty buffer instead of a negative resize.
  bytes->resize(static_cast<size_t>(size > 0 ? size : 0));
  if (size > 0 && stream->read(bytes->data(), size) != size) {
    std::fprintf(stderr, "%s: cannot be read\n", name.c_str());
    return false;
  }
  // A trailing partial record only warns, and the bytes are still returned whole. Example: 90
  // bytes are 2 records with 4 bytes left over.
  if (bytes->size() % ScriptRecord::kSize != 0) {
    std::fprintf(stderr, "%s: warning: %zu bytes are not a whole number of 43-byte records; the last %zu are ignored\n",
                 name.c_str(), bytes->size(), bytes->size() % ScriptRecord::kSize);
  }
  return true;
}

// The localization file with the texts that compile added, as ".loc" lines
// after the file's own bytes (read through the file system, so a table that
// lives in an archive is carried over whole into the loose file).
bool save_new_texts(GameData& data, const std::vector<uint32_t>& added) {
  // When nothing was added, the localization file is not touched.
  if (added.empty()) return true;
  std::string bytes;
  {
    // The existing file is read again through the file system instead of being rebuilt from
    // data.texts, so its own lines are carried over byte for byte.
    ScopedStream file(data.fs->open(std::string(data.loc_path)));
    if (file.is_open() && file->size() > 0) {
      bytes.resize(static_cast<size_t>(file->size()));
      file->read(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
  }
  // Keeps the first new line from being joined to the file's last line.
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  for (const uint32_t id : added) {
    std::string line = wide_to_utf8(data.texts->get(id));
    // Each newline becomes the two characters \n so the entry stays on one line, and at skips past
    // the inserted pair. Example: "a" newline "b" becomes a\nb.
    for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += 2) line.replace(at, 1, "\\n");
    // Each added text becomes a line of the form ID:TEXT, in the order compile reported them.
    bytes += std::to_string(id) + ":" + line + "\n";
  }
  if (!write_output(data.loc_path, bytes)) return false;
  std::fprintf(stderr, "%s: %zu new text%s added\n", data.loc_path.c_str(), added.size(),
               added.size() == 1 ? "" : "s");
  return true;
}

int compile(const std::string& text_path, const std::string& out_path, const std::string& loc) {
  std::string text;
  // The text is read before the game data is mounted, so a missing text file fails without
  // mounting anything.
  if (!read_whole_file(text_path, &text)) return 1;
  GameData data;
  if (!data.open(loc)) return 1;
  std::string bytes;
  std::string error;
  std::vector<uint32_t> added;
  if (!ScriptText::compile(text, text_path, data.fs, data.texts, &bytes, &error, &added)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The script is written before the texts are saved, so a failed write leaves the localization
  // file unchanged.
  if (!write_output(out_path, bytes)) return 1;
  return save_new_texts(data, added) ? 0 : 1;
}

template <class Render>
int convert(const std::string& scene, const std::string& out_path, const std::string& loc, Render render) {
  GameData data;
  if (!data.open(loc)) return 1;
  std::string bytes;
  if (!read_scene(data.fs, scene, &bytes)) return 1;
  const std::string text = render(ScriptText::records(bytes), data.fs, data.texts);
  // When no OUT was given, out_path is empty; the usage states that the text then goes to standard
  // output.
  return write_output(out_path, text) ? 0 : 1;
}

int run_script(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = arguments;
  std::string loc;
  if (!take_loc(&args, &loc)) {
    std::fprintf(stderr, "qvtool script: --loc needs a file\n%s", kUsage);
    return 2;
  }
  // With no action, the empty string matches no branch and the usage is printed.
  const std::string action = args.empty() ? "" : args[0];
  if (action == "compile" && args.size() == 3) return compile(args[1], args[2], loc);
  if (action == "decompile" && (args.size() == 2 || args.size() == 3)) {
    return convert(args[1], args.size() == 3 ? args[2] : "", loc, ScriptText::decompile);
  }
  if (action == "show" && args.size() == 2) return convert(args[1], "", loc, ScriptText::table);
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

}  // namespace
}  // namespace qvtool

QVTOOL_COMMAND("script", "compile, decompile or show a scene script (.BRS)", qvtool::kUsage,
               qvtool::run_script);
