// The menu file reader over arbitrary bytes: it never crashes or reads past
// the input, a refusal always says why, and every file it accepts whose text
// can be written compiles back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/memory_manager.h"
#include "gui/gui_menu_file.h"
#include "gui/gui_menu_text.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream* s = new Stream();
  s->write(data, static_cast<int64_t>(size));
  s->seek(0, kSeekSet);
  MenuFile menu;
  std::string error;
  const bool ok = menu.read(s, "FUZZ.MNU", MenuFile::Trailer::Keep, &error);
  tracked_delete(&s);
  if (!ok) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (menu.bytes() != input) __builtin_trap();
  std::string text;
  if (!MenuText::decompile(menu, nullptr, &text, &error)) return 0;
  std::string bytes;
  if (!MenuText::compile(text, "FUZZ.TXT", nullptr, &bytes, &error) || bytes != input) __builtin_trap();
  return 0;
}
