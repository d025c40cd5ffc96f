/*
 * Rejects empty, absolute, drive-letter and NUL-containing names first, then checks each component
 * between separators for "..".
 */
#include "entry_name.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return false;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  // The loop runs while start is at most size, so the last component is checked, even an empty one
  // after a trailing separator. "a/.." fails and "a/..b" passes.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}
