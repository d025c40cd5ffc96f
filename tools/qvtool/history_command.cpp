// qvtool history: what a player has seen, from HISTORY.DAT and the route file
// it was written for.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "core/memory_manager.h"
#include "route_files.h"
#include "routes/route_text.h"
#include "routes/routes_tree.h"
#include "storage/stream.h"

namespace {

constexpr const char* kUsage =
    "Usage: qvtool history HISTORY.DAT ROUTES.DAT\n"
    "Prints the visited scenes, the jumps taken and every recorded step with its local time.\n"
    "The history only fits the route file it was written with.\n";

// "#INDEX", built by appending: "#" + text trips a wrong -Wrestrict warning
// of GCC 12 at -O3.
std::string index_text(uint32_t index) {
  std::string text = "#";
  text += std::to_string(index);
  return text;
}

// Guards the index because history entries come from the file and may point past the nodes of this
// route file; the result reads like "#4 NAME" or "#9 (no such node)".
std::string node_text(const RoutesTree& tree, uint32_t index) {
  if (index >= tree.node_count()) return index_text(index) + " (no such node)";
  return index_text(index) + " " + RouteText::name_text(tree.node(index).name());
}

// Describes a jump by both of its ends, e.g. "#2 #0 NAME -> #5 NAME", and reuses node_text so that
// bad ends are flagged too.
std::string jump_text(const RoutesTree& tree, uint32_t index) {
  if (index >= tree.jump_count()) return index_text(index) + " (no such jump)";
  const RouteJump& jump = tree.jump(index);
  return index_text(index) + " " + node_text(tree, jump.from) + " -> " + node_text(tree, jump.to);
}

// The report has three parts built into one string: the scenes with a nonzero visited mark, the
// jumps with a nonzero visited mark (each with its count out of the total), then every history
// step in recorded order.
std::string report(const RoutesTree& tree, const std::string& history_path) {
  std::string text = history_path + ": " + std::to_string(tree.history_count()) + " steps\n";
  std::vector<uint16_t> visited;
  for (uint16_t i = 0; i < tree.node_count(); ++i) {
    if (tree.node_visited(i) != 0) visited.push_back(i);
  }
  text += "visited scenes: " + std::to_string(visited.size()) + " of " +
          std::to_string(tree.node_count()) + "\n";
  for (uint16_t i : visited) text += "  " + node_text(tree, i) + "\n";

  std::vector<uint16_t> taken;
  for (uint16_t j = 0; j < tree.jump_count(); ++j) {
    if (tree.jump_visited(j) != 0) taken.push_back(j);
  }
  text += "jumps taken: " + std::to_string(taken.size()) + " of " +
          std::to_string(tree.jump_count()) + "\n";
  for (uint16_t j : taken) text += "  " + jump_text(tree, j) + "\n";

  text += "steps:\n";
  for (int32_t i = 0; i < tree.history_count(); ++i) {
    const HistoryEntry& entry = tree.history_entry(i);
    text += "  " + qvtool::local_time(entry.time()) + "  ";
    // Node steps are shown as leaving a scene and Jump steps as taking a jump; any other kind
    // prints its raw kind and index so that unknown records still appear.
    switch (entry.kind()) {
      case static_cast<uint32_t>(HistoryKind::Node):
        text += "left " + node_text(tree, entry.index);
        break;
      case static_cast<uint32_t>(HistoryKind::Jump):
        text += "took " + jump_text(tree, entry.index);
        break;
      default:
        text += "kind " + std::to_string(entry.kind()) + ", index " + std::to_string(entry.index);
        break;
    }
    text += "\n";
  }
  return text;
}

// Why the engine would not use the history: another format, or another
// route file.
void explain_refusal(const std::string& history_path, const std::string& routes_path,
                     const std::string& bytes, const RoutesTree& tree) {
  HistoryHeader header{};
  // Shorter than a header or without the four-byte "LHH" and NUL tag means another format
  // altogether, so the version and size are not looked at.
  if (bytes.size() < sizeof header || bytes.compare(0, 4, std::string("LHH\0", 4)) != 0) {
    std::fprintf(stderr,
                 "%s: not a history file (it must begin with \"LHH\", a NUL and version 1)\n",
                 history_path.c_str());
    return;
  }
  // The header is copied out of the byte string rather than read in place, which does not depend
  // on how the string's storage is aligned.
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.version != kHistoryVersion) {
    std::fprintf(stderr, "%s: history version %u; only version 1 is known\n", history_path.c_str(),
                 header.version);
    return;
  }
  // The expected size is the header, one byte for each node and each jump, then the steps; e.g. 3
  // nodes, 2 jumps and 4 steps give sizeof header + 5 + 4 * sizeof(HistoryEntry). Widening
  // entry_count to 64 bits first keeps the product from wrapping.
  const unsigned long long fitting = sizeof header + tree.node_count() + tree.jump_count() +
                                     uint64_t{header.entry_count} * sizeof(HistoryEntry);
  std::fprintf(stderr,
               "%s: %zu bytes, but with %u steps a history of %s (%d nodes, %d jumps) has %llu; it "
               "was written for another route file\n",
               history_path.c_str(), bytes.size(), header.entry_count, routes_path.c_str(),
               tree.node_count(), tree.jump_count(), fitting);
}

int run_history(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const std::string& history_path = args[0];
  const std::string& routes_path = args[1];
  std::string bytes;
  // The history is read whole before the route file, so a missing history stops the command before
  // any tree is built.
  if (!qvtool::read_whole_file(history_path, &bytes)) return 1;

  RoutesTree* tree = new RoutesTree(nullptr);
  // The status starts as a failure so that the single tracked_delete below runs on every path, and
  // only a report that was written changes it to 0.
  int status = 1;
  if (qvtool::load_routes(routes_path, tree)) {
    const ScopedStream stream(qvtool::memory_stream(bytes));
    if (tree->read_history(stream.get())) {
      const std::string text = report(*tree, history_path);
      std::fwrite(text.data(), 1, text.size(), stdout);
      status = 0;
    } else {
      // read_history only says no, so the raw bytes are checked again to say whether the format,
      // the version or the route file does not fit.
      explain_refusal(history_path, routes_path, bytes, *tree);
    }
  }
  tracked_delete(&tree);
  return status;
}

}  // namespace

QVTOOL_COMMAND("history", "print a HISTORY.DAT with the scenes and jumps it recorded", kUsage,
               run_history);
