// The table of interface texts in the current language: numeric ids to wide
// strings, loaded from "Locales/<language>.loc" and extended at run time by
// scene scripts. One table exists at a time, named by g_localization.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/uniobj.h"

class Stream;

class Localization : private UniObj {
 public:
  // The id with all bits set: never has a text.
  static constexpr uint32_t kNoText = 0xFFFFFFFF;

  // An empty table that becomes the current one.
  Localization();
  ~Localization() override;
  bool init() override { return true; }

  // Reads a ".loc" file through the file system, adding to (and replacing
  // entries of) the table, then logs the number of entries. A missing file
  // leaves the table as it was.
  void load(const std::string& path);
  // Parses ".loc" text from the stream's position to its end; lines whose id
  // has no digits or lies outside 32 bits are skipped with a log line.
  void read(Stream* stream);

  // Empty for kNoText and for unknown ids.
  std::wstring get(uint32_t id) const;
  // The smallest id holding exactly `text`; otherwise stores it under the
  // smallest free id from 1 upward and answers that.
  uint32_t register_text(const std::wstring& text);

  size_t size() const;

 private:
  // Guards texts_: get runs on the main and update threads while scene
  // loading (input or main thread) registers texts. A leaf lock.
  mutable std::mutex lock_;
  std::map<uint32_t, std::wstring> texts_;
};

// The current table, set by its constructor and cleared by its destructor.
extern Localization* g_localization;
