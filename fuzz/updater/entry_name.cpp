// The updater's entry-name rule over arbitrary names, checked against the
// standard library's own path arithmetic: a name taken as safe never
// resolves to an absolute path or above the directory it is unpacked into.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "entry_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  if (!is_safe_entry_name(name)) return 0;
  if (name.find('\0') != std::string::npos) __builtin_trap();
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    __builtin_trap();
  }
  std::string slashed = name;  // the Windows build reads "\" as a separator too
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  const std::filesystem::path path(slashed);
  if (path.is_absolute() || path.has_root_directory()) __builtin_trap();
  const std::filesystem::path normal = path.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..") __builtin_trap();
  return 0;
}
