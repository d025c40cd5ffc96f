// Loose files only for now: archives, localized variants and extension rules
// arrive with the archive reader.
#include "storage/fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>

#include "core/log.h"
#include "core/memory_manager.h"
#include "storage/stream.h"

FS* g_fs = nullptr;

FS::FS(const std::string& root) : UniObj(0, ObjectKind::Objects), root_(root) {
  Log::info(this, L"FS: created");
  g_fs = this;
}

FS::~FS() {
  Log::info(this, L"FS: deleted");
  if (g_fs == this) g_fs = nullptr;
}

bool FS::init() { return mount(); }

bool FS::mount() { return true; }

void FS::load_extension_rules() {}

std::string FS::normalise(const std::string& path) {
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

Stream* FS::open(std::string& path) {
  path = normalise(path);
  struct stat info {};
  if (stat((root_ + path).c_str(), &info) == 0) return new Stream(root_ + path, O_RDONLY);
  const size_t slash = path.find('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string rest = slash == std::string::npos ? path : path.substr(slash + 1);
  Log::error(this, L"FS: File %s[%s] doesn't exist", rest.c_str(), dir.c_str());
  Stream* missing = new Stream();
  missing->handle_ = -1;
  return missing;
}

Stream* FS::open(std::string_view path) {
  std::string copy(path);
  return open(copy);
}

bool FS::exists(std::string& path, bool normalise_path) {
  if (normalise_path) path = normalise(path);
  struct stat info {};
  return stat((root_ + path).c_str(), &info) == 0;
}

int32_t FS::find(const std::string&) const { return -1; }
std::string FS::name_of(int32_t) const { return "INVALID_IDX :("; }
Stream* FS::open_id(int32_t id) { return open(name_of(id)); }
void FS::mount_language(const std::string&) {}
uint16_t FS::data_revision() const { return 0; }
int32_t FS::add_file(std::string&) { return -1; }
std::vector<std::string> FS::list_files(const std::string&, const std::string&) const {
  return {};
}
