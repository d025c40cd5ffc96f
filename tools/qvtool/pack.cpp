// qvtool pack: packs directories or files into an LHB archive, or updates an
// existing one, under upper-case names relative to each directory.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "archive_command.h"
#include "command.h"
#include "core/memory_manager.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace qvtool {
namespace {

namespace fs = std::filesystem;

// Printed after an unknown option or with fewer than two positional arguments, and registered as
// the command's help text.
constexpr const char* kUsage =
    "Usage: qvtool pack [--revision N] ARCHIVE DIR_OR_FILE...\n"
    "\n"
    "Packs every file below each DIR (or a single FILE) into the archive\n"
    "ARCHIVE: the index ARCHIVE.lhb and the parts ARCHIVE.001, ARCHIVE.002, ...\n"
    "Each entry is named by its path relative to its DIR (a FILE by its own\n"
    "name), upper-cased, as the engine looks it up. Identical content is stored\n"
    "once. An existing archive is updated: new names are added and changed\n"
    "files replace their entries, reusing free space. Nothing is written unless\n"
    "every name is valid; the index is replaced only after all data is on disk,\n"
    "so a pack that fails leaves the previous archive readable.\n"
    "\n"
    "  --revision N   set the archive's data revision (0-65535); without it an\n"
    "                 existing archive keeps its revision and a new one gets 0\n";

// One file to pack and the name it gets; `root` is the directory its name
// is relative to (the file system there serves alternative names).
struct Source {
  // As given on the command line or as the directory walk found it; run_pack opens this path for
  // reading.
  std::string path;
  // The archive name: upper-cased, relative to the directory, with '/' separators; check_names
  // tests its length and that it is unique.
  std::string name;
  // Ends in '/' unless empty: the argument plus "/" for a directory, or the file's parent plus "/"
  // (empty when the argument has no directory part) for a single file. run_pack builds an FS over
  // it for each file.
  std::string root;
};

// True for the archive's own index and part files, which a pack of the
// directory that holds the archive must not swallow.
bool is_archive_file(const fs::path& file, const std::string& base) {
  const fs::path archive(base);
  std::error_code error;
  // Both directories go through weakly_canonical so that spellings such as "out/GAME" and
  // "./out/GAME" compare equal; the error code is not checked.
  const fs::path archive_dir = fs::weakly_canonical(fs::absolute(archive).parent_path(), error);
  const fs::path file_dir = fs::weakly_canonical(fs::absolute(file).parent_path(), error);
  if (archive_dir != file_dir) return false;
  // The archive's file name, e.g. "GAME" for the base "out/GAME".
  const std::string stem = archive.filename().string();
  const std::string name = file.filename().string();
  // The file must be named "GAME." plus at least one more character, so "GAME." alone and
  // "GAMEX.001" both return false.
  if (name.size() <= stem.size() + 1 || name.compare(0, stem.size() + 1, stem + ".") != 0) return false;
  const std::string suffix = name.substr(stem.size() + 1);
  if (suffix == "lhb" || suffix == "lhb.tmp") return true;
  // Any all-digit suffix counts as a part, so "GAME.003" and "GAME.12" match but "GAME.txt" does
  // not; the size check above keeps the suffix non-empty.
  return std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Appends the sources named by one argument to `out`; returns false after printing why. A file
// named directly is not checked with is_archive_file, so only a directory walk skips the archive's
// own files.
bool collect(const std::string& argument, const std::string& base, std::vector<Source>& out) {
  std::error_code error;
  const fs::path path(argument);
  // fs::status follows symbolic links, so a link to a directory is walked as a directory.
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    std::fprintf(stderr, "qvtool pack: %s: no such file or directory\n", argument.c_str());
    return false;
  }
  if (!fs::is_directory(status)) {
    const std::string parent = path.parent_path().string();
    // The name is the upper-cased file name alone, e.g. "sub/intro.ogg" becomes "INTRO.OGG" with
    // root "sub/".
    out.push_back({argument, LHB::upper_case(path.filename().string()), parent.empty() ? "" : parent + "/"});
    return true;
  }
  std::vector<Source> found;
  // The walk stops at the first error, and is_regular_file below writes to the same code, so an
  // error there also ends the walk and is reported.
  for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || is_archive_file(it->path(), base)) continue;
    // generic_string uses '/' separators, so DIR/scenes/a.png is named "SCENES/A.PNG".
    const std::string relative = fs::relative(it->path(), path, error).generic_string();
    found.push_back({it->path().string(), LHB::upper_case(relative), argument + "/"});
  }
  if (error) {
    std::fprintf(stderr, "qvtool pack: %s: %s\n", argument.c_str(), error.message().c_str());
    return false;
  }
  // Sorts only within this directory, so files are added in name order within each argument, while
  // the arguments keep their command-line order.
  std::sort(found.begin(), found.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

// Every name must fit a name record and belong to one file only.
bool check_names(const std::vector<Source>& sources) {
  bool fine = true;
  // Each name maps to its first source, so a clash can print both paths.
  std::map<std::string, const Source*> owners;
  for (const Source& s : sources) {
    // A name of kNameLimit characters or more is refused; the message gives kNameLimit - 1 as the
    // longest allowed.
    if (s.name.size() >= LHB::kNameLimit) {
      std::fprintf(stderr, "qvtool pack: %s: the name %s has %zu characters; at most %zu fit\n",
                   s.path.c_str(), s.name.c_str(), s.name.size(), LHB::kNameLimit - 1);
      fine = false;
    }
    // emplace keeps the first owner. A second source with the same name fails here, e.g. "a.png"
    // and "A.PNG" in one directory, or the same file given twice.
    const auto [it, fresh] = owners.emplace(s.name, &s);
    if (!fresh) {
      std::fprintf(stderr, "qvtool pack: %s and %s would both be named %s\n", it->second->path.c_str(),
                   s.path.c_str(), s.name.c_str());
      fine = false;
    }
  }
  // Every bad name is printed before the result is returned, not only the first.
  return fine;
}

bool parse_revision(const std::string& text, uint16_t* revision) {
  char* end = nullptr;
  errno = 0;
  // errno is cleared first so that an ERANGE from strtoul can be told apart from an older value.
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // Rejects empty text, trailing characters ("12x") and anything above 65535 ("70000"); on failure
  // *revision is left as it was.
  if (text.empty() || *end != '\0' || errno != 0 || value > 0xFFFF) return false;
  *revision = static_cast<uint16_t>(value);
  return true;
}

int run_pack(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool has_revision = false;
  uint16_t revision = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    // "--revision" takes the next argument only when one exists; as the last argument it falls
    // through to the unknown-option branch below.
    if (args[i] == "--revision" && i + 1 < args.size()) {
      value = args[++i];
    } else if (args[i].rfind("--revision=", 0) == 0) {
      // 11 is the length of "--revision=", so "--revision=7" yields "7".
      value = args[i].substr(11);
    } else if (args[i].rfind("--", 0) == 0) {
      std::fprintf(stderr, "qvtool pack: unknown option %s\n%s", args[i].c_str(), kUsage);
      return 2;
    } else {
      positional.push_back(args[i]);
      continue;
    }
    if (!parse_revision(value, &revision)) {
      std::fprintf(stderr, "qvtool pack: --revision takes a number from 0 to 65535, not '%s'\n", value.c_str());
      return 2;
    }
    // When --revision is given more than once, the last value wins.
    has_revision = true;
  }
  // At least the archive and one source are needed.
  if (positional.size() < 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }

  const std::string base = archive_base(positional[0]);
  std::vector<Source> sources;
  // Every source is collected, and then every name checked, before any directory is made or the
  // archive is opened. The first argument that fails stops the run.
  for (size_t i = 1; i < positional.size(); ++i) {
    if (!collect(positional[i], base, sources)) return 1;
  }
  if (!check_names(sources)) return 1;

  const fs::path parent = fs::path(base).parent_path();
  std::error_code error;
  // create_directories returns false when the directory already exists, so only a set error code
  // counts as a failure.
  if (!parent.empty() && !fs::create_directories(parent, error) && error) {
    std::fprintf(stderr, "qvtool pack: %s: %s\n", parent.string().c_str(), error.message().c_str());
    return 1;
  }

  // From here on, every return goes through finish, which frees the archive with tracked_delete.
  LHB* archive = new LHB(base);
  const auto finish = [&](int status) {
    tracked_delete(&archive);
    return status;
  };
  // An existing index is loaded so that the pack updates it; without one the archive starts empty.
  // A failed load stops before anything is added.
  if (index_exists(base) && !load_archive("pack", base, *archive)) return finish(1);
  // The revision is applied only when the option was given, after the load so that it overrides
  // the loaded value.
  if (has_revision) archive->set_data_revision(revision);

  // Kept so that the summary can report how much the entry count grew.
  const size_t entries_before = archive->entries().size();
  for (size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    // The error messages below begin with "\n" so that they start on a line of their own after the
    // progress output.
    progress(i + 1, sources.size());
    // The file system over the source directory lets add_file find the
    // alternative of a scene movie or picture and pack it first.
    FS* files = new FS(s.root);
    ScopedStream input(new Stream(s.path, O_RDONLY));
    // Stays -1 when the open fails, so both kinds of failure reach the return below.
    int32_t id = -1;
    if (!input.is_open()) {
      std::fprintf(stderr, "\nqvtool pack: %s: %s\n", s.path.c_str(), std::strerror(errno));
    } else if ((id = archive->add_file(s.name, input.get())) < 0) {
      std::fprintf(stderr, "\nqvtool pack: %s: %s\n", s.path.c_str(), wide_to_utf8(archive->last_error()).c_str());
    }
    // The FS is freed on every iteration, before the early return on failure.
    tracked_delete(&files);
    if (id < 0) return finish(1);
  }
  // Ends the progress line when at least one file was shown.
  if (!sources.empty()) std::printf("\n");

  // save runs only if rebuild_tables succeeds; either failure is reported with the archive's last
  // error.
  if (!archive->rebuild_tables() || !archive->save()) {
    std::fprintf(stderr, "qvtool pack: %s: %s\n", index_path(base).c_str(),
                 wide_to_utf8(archive->last_error()).c_str());
    return finish(1);
  }
  // "new entries" is the difference in entry count since the load.
  std::printf("%s: %zu files packed, %zu new entries; %zu entries, %zu names in %u parts, revision %u\n",
              index_path(base).c_str(), sources.size(), archive->entries().size() - entries_before,
              archive->entries().size(), archive->names().size(), archive->part_count(),
              archive->data_revision());
  return finish(0);
}

}  // namespace

// Registers "pack" with its one-line summary, its usage text and its handler.
QVTOOL_COMMAND("pack", "pack directories or files into an LHB archive", kUsage, run_pack);

}  // namespace qvtool
