// The virtual file system: the one place where game files are found. A path
// (upper case, extension optional) is looked up in a localized variant, on
// disk, in the language package, the addon and update archives and the main
// archive, and comes back as a Stream the caller owns. After start-up the
// tables are only read, so the main thread and the preload threads may open
// files at the same time; mount_language must not run concurrently with them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/uniobj.h"

class LHB;
class Stream;

class FS : private UniObj {
 public:
  // `root` is put in front of every disk path ("" = the working directory).
  explicit FS(const std::string& root);
  ~FS() override;

  // Mounts the archives and loads the extension rules.
  bool init() override;

  // Looks in the localized variant, on disk, in the language package, the
  // addon and update archives and the main archive, in that order. Never null
  // unless an archive that holds the path fails to open it; a path found
  // nowhere gives a stream with handle -1. The first form leaves the
  // normalised path in the caller's string.
  Stream* open(std::string& path);
  Stream* open(std::string_view path);
  // Archives first (an entry whose part file opens), then the localized
  // variant, then the disk.
  bool exists(std::string& path, bool normalise);
  // The first archive (language, addons, main) that knows the name.
  int32_t find(const std::string& name) const;
  std::string name_of(int32_t id) const;
  // Opens the entry's name through open(), so loose and localized files win
  // over archives here too; null when nothing can serve it.
  Stream* open_id(int32_t id);
  // Replaces the language package with "lang_" + code. The language changes
  // only when the package loads. Must not run while other threads open files.
  void mount_language(const std::string& code);
  // The main archive's data revision, 0 without one.
  uint16_t data_revision() const;
  // Packs a file into the main archive (data tools); -1 when it does not
  // open, after noting it in "./files_error.lst".
  int32_t add_file(std::string& path);
  // Regular files of `directory` whose whole name matches `pattern`
  // (case-insensitive ECMAScript), as directory + "/" + name, sorted.
  std::vector<std::string> list_files(const std::string& directory,
                                      const std::string& pattern) const;

  // Upper case, then the extension rules for paths without a three-character
  // extension.
  std::string normalise(const std::string& path);

  const std::string& language() const { return language_; }
  const std::string& root() const { return root_; }
  LHB* main_archive() const { return main_archive_; }

 private:
  bool mount();
  void load_extension_rules();
  // The first archive in search order (language, addons, main) for which
  // `accept` answers true, or null.
  template <class Accept>
  LHB* first_archive(Accept&& accept) const;
  // The archive that serves `path` and its id there, skipping an entry this
  // thread is already opening (a stub's fallback by name).
  LHB* holder_of(const std::string& path, int32_t* id) const;
  // True when `path` starts with the language directory; such paths are
  // never redirected.
  bool in_language_directory(const std::string& path) const;

  std::string main_archive_name_;
  std::string root_;
  std::string language_;
  LHB* main_archive_ = nullptr;
  LHB* language_archive_ = nullptr;
  std::vector<LHB*> addon_archives_;
  std::map<std::string, std::string> extension_rules_;
  // The language code upper-cased, as it appears in normalised paths.
  std::string language_directory_;
};

// The one file system, set by its constructor and cleared by its destructor.
extern FS* g_fs;
