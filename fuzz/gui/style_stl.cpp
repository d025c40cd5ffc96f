// The ".STL" style parser over arbitrary bytes: it never crashes, and a
// style it accepts has an atlas size to measure its rectangles by whenever
// it has entries.
#include <cstddef>
#include <cstdint>

#include "core/memory_manager.h"
#include "gui/gui_style.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream* s = new Stream();
  s->write(data, static_cast<int64_t>(size));
  s->seek(0, kSeekSet);
  GUIStyle* style = new GUIStyle();
  const bool ok = style->read(s, "FUZZ.STL");
  if (ok && !style->entries().empty() && (style->atlas_width <= 0 || style->atlas_height <= 0)) __builtin_trap();
  if (!ok && style->error().empty()) __builtin_trap();
  tracked_delete(&style);
  tracked_delete(&s);
  return 0;
}
