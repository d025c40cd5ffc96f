/*
 * Resolves game paths to streams. normalise upper-cases a path and may add an extension taken from
 * the rules in extentions.ini. open then tries a localized copy under the language directory, a
 * loose file below root_, and the archives in first_archive order; when all of these miss, it
 * returns a stream whose handle is -1. init mounts the archives before it loads the rules, because
 * the rules file is itself opened through open. The object records itself in g_fs, which LHB uses
 * for its by-name fallback.
 */
#include "storage/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <regex>

#include "core/log.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "storage/lhb.h"
#include "storage/stream.h"

// The destructor clears this only when it still points at the object being destroyed.
FS* g_fs = nullptr;

namespace {

// A regular file or anything else that is not a directory: a directory never
// shadows an archive entry of the same name.
bool is_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Lets unique_ptr call closedir, so list_files closes the directory on every return.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Splits at every `separator`, keeping empty fields ("" is one empty field).
std::vector<std::string> split_fields(std::string_view text, char separator) {
  // With '|', "A||B" gives "A", "", "B". The loop ends at the first find that answers npos, after
  // that last field has been added.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    fields.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

}  // namespace

FS::FS(const std::string& root) : UniObj(0, ObjectKind::Objects), root_(root) {
  Log::info(this, L"FS: created");
  g_fs = this;
}

// Owned archives are deleted in this order: the addons, then the language package, then the main
// archive.
FS::~FS() {
  for (LHB*& archive : addon_archives_) tracked_delete(&archive);
  addon_archives_.clear();
  tracked_delete(&language_archive_);
  tracked_delete(&main_archive_);
  Log::info(this, L"FS: deleted");
  if (g_fs == this) g_fs = nullptr;
}

// Mounting fails only when a main archive exists and does not load. Addons that do not load are
// logged and skipped.
bool FS::init() {
  if (!mount()) {
    Log::error(this, L"FS: Unable to mount!");
    return false;
  }
  Log::success(this, L"FS: mounted");
  load_extension_rules();
  return true;
}

// ---- mounting -------------------------------------------------------------------

bool FS::mount() {
  // With root_ empty this is "./". list_files returns paths as directory + "/" + name, e.g.
  // ".//data.lhb".
  const std::string directory = root_ + "./";
  if (main_archive_name_.empty()) {
    const std::vector<std::string> found = list_files(directory, "(.+)\\.lhb");
    if (!found.empty()) {
      // directory + "/" in front, ".lhb" behind.
      const std::string& first = found.front();
      // For ".//data.lhb", directory.size() is 2, so the name starts at index 3 and has 11 - 2 - 1
      // - 4 = 4 characters, giving "data". Because list_files sorts its result, the first matching
      // name in that order becomes the main archive.
      main_archive_name_ = first.substr(directory.size() + 1, first.size() - directory.size() - 1 - 4);
    }
  }
  if (!main_archive_name_.empty()) {
    main_archive_ = new LHB(main_archive_name_, root_);
    if (!main_archive_->load()) {
      Log::error(this, L"FS: Unable to load the main archive %s%s.lhb", root_.c_str(),
                 main_archive_name_.c_str());
      return false;
    }
  }

  // Captures the text between the last separator character and ".lhb". LHB adds root_ and the
  // suffix itself, so only this base name is passed on.
  const std::regex base_name(".*[\\/,\\\\](.+)\\.lhb",
                             std::regex_constants::ECMAScript | std::regex_constants::icase);
  for (const std::string& path : list_files(directory, "(addon_.+|update_.+)\\.lhb")) {
    std::smatch match;
    if (!std::regex_match(path, match, base_name)) continue;
    const std::string name = match[1].str();
    LHB* addon = new LHB(name, root_);
    // Addons keep the sorted order of list_files, and that is also their search order in
    // first_archive.
    if (addon->load()) {
      addon_archives_.push_back(addon);
      Log::success(this, L"FS: Addon (%s) loaded normally", name.c_str());
    } else {
      Log::error(this, L"FS: Addon (%s) not loaded", name.c_str());
      tracked_delete(&addon);
    }
  }
  return true;
}

void FS::load_extension_rules() {
  // Read through open, so the rules may come from a loose file or from an archive.
  ScopedStream rules(open(std::string_view("extentions.ini")));
  if (!rules.is_open()) return;
  while (!rules->eof()) {
    // Positions are compared before and after each line. A read that does not advance would
    // otherwise loop forever while eof stays false.
    const int64_t before = rules->tell();
    const std::string line = rules->read_line();
    if (rules->tell() <= before) break;  // nothing more could be read
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string extensions = line.substr(equals + 1);
    // A line "BGM|SE=.OGG|.WAV" maps both BGM and SE to ".OGG|.WAV". A later line with the same
    // key replaces the earlier value. Lines without '=' are ignored.
    for (const std::string& key : split_fields(std::string_view(line).substr(0, equals), '|')) {
      extension_rules_[key] = extensions;
    }
  }
}

void FS::mount_language(const std::string& code) {
  // The previous package is deleted before the new one is tried, so only one language archive is
  // mounted at a time.
  tracked_delete(&language_archive_);
  language_archive_ = new LHB("lang_" + code, root_);
  if (language_archive_->load()) {
    Log::success(this, L"FS: mounted language package (%s)", code.c_str());
    language_ = code;
    // Paths are compared after normalisation, which upper-cases them.
    language_directory_ = LHB::upper_case(code);
  } else {
    Log::error(this, L"FS: unable to mount language package (%s)", code.c_str());
  }
}

// ---- lookups --------------------------------------------------------------------

template <class Accept>
LHB* FS::first_archive(Accept&& accept) const {
  // The search order is the language package, then the addons in their mounted order, then the
  // main archive. The first archive accepted ends the search.
  if (language_archive_ != nullptr && accept(language_archive_)) return language_archive_;
  for (LHB* archive : addon_archives_) {
    if (accept(archive)) return archive;
  }
  if (main_archive_ != nullptr && accept(main_archive_)) return main_archive_;
  return nullptr;
}

LHB* FS::holder_of(const std::string& path, int32_t* id) const {
  // id is overwritten for each archive tried, so the caller may use it only when an archive is
  // returned.
  return first_archive([&](LHB* archive) {
    *id = archive->find(path);
    // An entry this thread is already opening is passed over. This way LHB::open's fallback lands
    // on a different archive or a loose file.
    return *id != -1 && !archive->opening(*id);
  });
}

bool FS::in_language_directory(const std::string& path) const {
  // Compared over the code's own length: with EN this covers ENDROLL too, and
  // a code of another length cannot redirect a path into itself forever.
  return path.compare(0, language_directory_.size(), language_directory_) == 0;
}

std::string FS::normalise(const std::string& path) {
  std::string result = LHB::upper_case(path);
  // Paths already ending in a dot and three characters are kept as they are. "bgm/title" becomes
  // "BGM/TITLE", and a rule for BGM listing ".OGG|.WAV" then gives "BGM/TITLE.OGG" if that exists,
  // else "BGM/TITLE.WAV".
  if (result.size() >= 4 && result.rfind('.') == result.size() - 4) return result;
  const std::string prefix = result.substr(0, result.find('/'));
  for (const auto& [key, extensions] : extension_rules_) {
    // A rule applies when the path's first component starts with its key. Rules are visited in the
    // map's key order.
    if (prefix.compare(0, key.size(), key) != 0) continue;
    for (const std::string& extension : split_fields(extensions, '|')) {
      std::string candidate = result + extension;
      // exists is told not to normalise, so checking a candidate never re-enters normalise.
      if (exists(candidate, false)) {
        result = std::move(candidate);
        break;
      }
    }
  }
  return result;
}

Stream* FS::open(std::string& path) {
  // The caller's string is replaced by the normalised form.
  path = normalise(path);
  if (!language_.empty() && !in_language_directory(path)) {
    // The localized path starts with the language directory, so the recursive open does not
    // redirect it again.
    std::string localized = language_directory_ + "/" + path;
    if (exists(localized, false)) {
      Log::info(this, L"Opened localization file: %S", utf8_to_wide(localized).c_str());
      return open(localized);
    }
  }
  // After the localized variant, a loose file below root_ wins over every archive.
  if (is_file(root_ + path)) return new Stream(root_ + path, O_RDONLY);

  int32_t id = -1;
  if (LHB* archive = holder_of(path, &id)) return archive->open(id);

  // Logged as name[directory]: "BGM/TITLE" logs TITLE[BGM], and a path without a slash logs an
  // empty directory.
  const size_t slash = path.find('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string rest = slash == std::string::npos ? path : path.substr(slash + 1);
  Log::error(this, L"FS: File %s[%s] doesn't exist", rest.c_str(), directory.c_str());
  // Callers still get a stream here; handle_ -1 marks it as not open.
  Stream* missing = new Stream();
  missing->handle_ = -1;
  return missing;
}

Stream* FS::open(std::string_view path) {
  // Copied so the normalising overload has a string to write into; the caller of this form never
  // sees the normalised path.
  std::string copy(path);
  return open(copy);
}

bool FS::exists(std::string& path, bool normalise_path) {
  if (normalise_path) path = normalise(path);
  // Unlike open, archives are asked first. An entry counts only when its part file opens
  // (has_data) and this thread is not already opening it.
  if (first_archive([&](LHB* archive) {
        const int32_t id = archive->find(path);
        return id != -1 && !archive->opening(id) && archive->has_data(id);
      }) != nullptr) {
    return true;
  }
  if (!language_.empty() && !in_language_directory(path)) {
    std::string localized = language_directory_ + "/" + path;
    if (exists(localized, false)) return true;
  }
  return is_file(root_ + path);
}

int32_t FS::find(const std::string& name) const {
  int32_t id = -1;
  // Each archive's answer is stored and the search stops at the first that is not -1, so id ends
  // as that answer or as -1.
  first_archive([&](LHB* archive) { return (id = archive->find(name)) != -1; });
  return id;
}

std::string FS::name_of(int32_t id) const {
  std::string name = LHB::kInvalidName;
  first_archive([&](LHB* archive) { return (name = archive->name_of(id)) != LHB::kInvalidName; });
  return name;
}

Stream* FS::open_id(int32_t id) {
  std::string name = name_of(id);
  // open answers null only when an archive that holds the name fails to open it. A name found
  // nowhere gives a stream with handle -1, which is returned as is.
  if (Stream* stream = open(name)) return stream;
  // The archive that should have served the name failed; the others may hold
  // the same name, and the main archive the id itself.
  Stream* stream = nullptr;
  first_archive([&](LHB* archive) {
    // The main archive is asked by id afterwards, not by name.
    if (archive == main_archive_) return false;
    const int32_t other = archive->find(name);
    if (other == -1 || archive->opening(other)) return false;
    return (stream = archive->open(other)) != nullptr;
  });
  if (stream == nullptr && main_archive_ != nullptr && !main_archive_->opening(id)) {
    stream = main_archive_->open(id);
  }
  return stream;
}

uint16_t FS::data_revision() const {
  return main_archive_ == nullptr ? 0 : main_archive_->data_revision();
}

int32_t FS::add_file(std::string& path) {
  // open normalises path in place, so this attempt also considers localized and loose copies.
  ScopedStream source(open(path));
  if (source.is_open()) {
    path = normalise(path);
    if (main_archive_ == nullptr) {
      Log::error(this, L"FS: Unable to add %s: there is no main archive", path.c_str());
      return -1;
    }
    return main_archive_->add_file(path, source.get());
  }
  Log::error(this, L"FS: Unable to open file %s\n", path.c_str());
  // The failed path is appended, normalised, to files_error.lst below root_, one path per line.
  // The file is created when it does not exist.
  path = normalise(path);
  ScopedStream list(new Stream(root_ + "./files_error.lst", O_RDWR | O_CREAT));
  if (list.is_open()) {
    list->seek(0, kSeekEnd);
    list->write_string(path + "\n");
  }
  return -1;
}

std::vector<std::string> FS::list_files(const std::string& directory,
                                        const std::string& pattern) const {
  // An invalid pattern is logged and gives an empty list; the regex_error does not reach the
  // caller.
  std::regex matcher;
  try {
    matcher = std::regex(pattern, std::regex_constants::ECMAScript | std::regex_constants::icase);
  } catch (const std::regex_error&) {
    Log::error(this, L"FS: invalid file pattern %s", pattern.c_str());
    return {};
  }
  std::vector<std::string> paths;
  const DirHandle dir(opendir(directory.c_str()));
  if (dir == nullptr) return paths;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    // Names starting with a dot, including "." and "..", are skipped.
    if (name.empty() || name[0] == '.') continue;
    const std::string path = directory + "/" + name;
    struct stat info {};
    // Entries that stat cannot read, and directories, are left out. The pattern is matched against
    // the bare name, not the joined path.
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    if (std::regex_match(name, matcher)) paths.push_back(path);
  }
  // Sorting makes the result independent of readdir order. That fixes mount's choice of main
  // archive and the order of the addons.
  std::sort(paths.begin(), paths.end());
  return paths;
}
