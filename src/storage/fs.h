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

  // Never null unless an archive that holds the path fails to open it; a path
  // found nowhere gives a stream with handle -1. The first form leaves the
  // normalised path in the caller's string.
  Stream* open(std::string& path);
  Stream* open(std::string_view path);
  bool exists(std::string& path, bool normalise);
  int32_t find(const std::string& name) const;
  std::string name_of(int32_t id) const;
  Stream* open_id(int32_t id);
  void mount_language(const std::string& code);
  uint16_t data_revision() const;
  int32_t add_file(std::string& path);
  // Regular files of `directory` whose whole name matches `pattern`
  // (case-insensitive ECMAScript), as directory + "/" + name, sorted.
  std::vector<std::string> list_files(const std::string& directory,
                                      const std::string& pattern) const;

  // Upper case, then the extension rules for paths without a three-character
  // extension.
  std::string normalise(const std::string& path);

  const std::string& language() const { return language_; }

 private:
  bool mount();
  void load_extension_rules();

  std::string main_archive_name_;
  std::string root_;
  std::string language_;
  LHB* main_archive_ = nullptr;
  LHB* language_archive_ = nullptr;
  std::vector<LHB*> addon_archives_;
  std::map<std::string, std::string> extension_rules_;
};

// The one file system, set by its constructor and cleared by its destructor.
extern FS* g_fs;
