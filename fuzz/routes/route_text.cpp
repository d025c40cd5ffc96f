// The authors' route text over arbitrary bytes: compiling never fails
// without a message naming the line, and what compiles loads, decompiles and
// compiles again to the same bytes.
#include "routes/route_text.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/memory_manager.h"
#include "routes/routes_tree.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  std::string error;
  if (!RouteText::compile(text, "fuzz", &bytes, &error)) {
    if (error.rfind("fuzz:", 0) != 0) __builtin_trap();
    return 0;
  }
  RoutesTree* tree = new RoutesTree(nullptr);
  Stream* stream = new Stream();
  stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->seek(0, kSeekSet);
  if (!tree->read_tree(stream)) __builtin_trap();
  std::string again;
  if (!RouteText::compile(RouteText::decompile(*tree), "fuzz", &again, &error)) __builtin_trap();
  if (again != bytes) __builtin_trap();
  tracked_delete(&stream);
  tracked_delete(&tree);
  return 0;
}
