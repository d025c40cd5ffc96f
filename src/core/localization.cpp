#include "core/localization.h"

#include <cstdint>

#include "core/log.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "storage/fs.h"
#include "storage/stream.h"

Localization* g_localization = nullptr;

namespace {

// Every two-character sequence backslash, "n" becomes a line feed.
std::wstring unescape_line_feeds(std::wstring text) {
  size_t at = 0;
  while ((at = text.find(L"\\n", at)) != std::wstring::npos) {
    text.replace(at, 2, 1, L'\n');
    ++at;
  }
  return text;
}

}  // namespace

Localization::Localization() : UniObj(0, ObjectKind::Objects) { g_localization = this; }

Localization::~Localization() {
  {
    std::lock_guard guard(lock_);
    texts_.clear();
  }
  if (g_localization == this) g_localization = nullptr;
}

void Localization::load(const std::string& path) {
  if (g_fs != nullptr) {
    ScopedStream file(g_fs->open(path));
    if (file.is_open()) {
      // Parsed from memory: the file may be an archive entry, and line
      // reading seeks back and forth.
      const ScopedStream text(new Stream());
      file->copy_to(text.get());
      file.reset();
      read(text.get());
    }
  }
  Log::success(this, L"Localization: Loaded %i lines", static_cast<int>(size()));
}

void Localization::read(Stream* stream) {
  // Parsed outside the lock, which is then held only for the insertion (and
  // never while logging).
  std::map<uint32_t, std::wstring> parsed;
  while (!stream->eof()) {
    const std::string line = stream->read_line();
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    const std::string id_text = colon == std::string::npos ? line : line.substr(0, colon);
    const std::string text = colon == std::string::npos ? line : line.substr(colon + 1);
    int64_t id = 0;
    // Negative ids wrap to their unsigned 32-bit value, as the stored id is
    // unsigned; anything beyond 32 bits cannot be an id.
    if (!Utils::parse_int(id_text, INT32_MIN, UINT32_MAX, &id)) {
      Log::error(this, L"Localization: Skipped a line without a valid id: %ls",
                 utf8_to_wide(line).c_str());
      continue;
    }
    parsed[static_cast<uint32_t>(id)] = unescape_line_feeds(utf8_to_wide(text));
  }
  std::lock_guard guard(lock_);
  for (auto& [id, text] : parsed) texts_[id] = std::move(text);
}

std::wstring Localization::get(uint32_t id) const {
  if (id == kNoText) return {};
  std::lock_guard guard(lock_);
  const auto found = texts_.find(id);
  return found == texts_.end() ? std::wstring() : found->second;
}

uint32_t Localization::register_text(const std::wstring& text) {
  std::lock_guard guard(lock_);
  for (const auto& [id, existing] : texts_) {
    // A text filed under the "no text" id can never be shown: answering that
    // id would make the scene's text vanish.
    if (existing == text && id != kNoText) return id;
  }
  // The first gap in the ids from 1 upward (the map is ordered).
  uint32_t free_id = 1;
  for (auto it = texts_.lower_bound(1); it != texts_.end() && it->first == free_id; ++it) {
    ++free_id;
  }
  texts_[free_id] = text;
  return free_id;
}

size_t Localization::size() const {
  std::lock_guard guard(lock_);
  return texts_.size();
}
