// HISTORY.DAT over arbitrary bytes. The first two bytes give the node and
// jump counts of the route file it is read against (its records are empty);
// the rest is the history.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/memory_manager.h"
#include "routes/route_records.h"
#include "routes/routes_tree.h"
#include "storage/stream.h"

namespace {

Stream* memory_stream(const void* bytes, size_t size) {
  Stream* stream = new Stream();
  stream->write(bytes, static_cast<int64_t>(size));
  stream->seek(0, kSeekSet);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RouteHeader header{{'L', 'H', 'R', '\0'}, kRoutesVersion, data[0], data[1], 0, 0, 0};
  std::string routes(reinterpret_cast<const char*>(&header), sizeof header);
  routes.resize(routes.size() + data[0] * sizeof(RouteNode) + data[1] * sizeof(RouteJump), '\0');

  RoutesTree* tree = new RoutesTree(nullptr);
  Stream* route_stream = memory_stream(routes.data(), routes.size());
  if (!tree->read_tree(route_stream)) __builtin_trap();
  Stream* history = memory_stream(data + 2, size - 2);
  if (tree->read_history(history)) {
    // A history that was accepted holds exactly what its size says.
    const size_t expected = sizeof(HistoryHeader) + data[0] + data[1] +
                            size_t(tree->history_count()) * sizeof(HistoryEntry);
    if (expected != size - 2) __builtin_trap();
    uint64_t sum = 0;
    for (int32_t i = 0; i < tree->history_count(); ++i) {
      sum += tree->history_entry(i).time() + tree->history_entry(i).kind() +
             tree->history_entry(i).index;
    }
    for (uint16_t n = 0; n < 300; ++n) sum += tree->node_visited(n) + tree->jump_visited(n);
    tree->add_history(HistoryKind::Jump, static_cast<uint16_t>(sum));
  }
  tracked_delete(&history);
  tracked_delete(&route_stream);
  tracked_delete(&tree);
  return 0;
}
