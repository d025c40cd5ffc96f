// ROUTES.DAT over arbitrary bytes: loading, every query and navigation step
// the game can take on it, and the authors' text: a file whose records all
// fit their tables must decompile to a text that compiles to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "routes/route_records.h"
#include "routes/route_text.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "storage/stream.h"

namespace {

// Whether every record of the file fits its tables, with nothing after them.
bool sound(const RoutesTree& tree, size_t size) {
  const RouteHeader& h = tree.header();
  const size_t expected = sizeof h + size_t{h.node_count} * sizeof(RouteNode) +
                          size_t{h.jump_count} * sizeof(RouteJump) +
                          size_t{h.junction_count} * sizeof(RouteJunction) +
                          size_t{h.replay_count} * sizeof(ReplayEntry);
  if (size != expected) return false;
  for (uint16_t j = 0; j < tree.jump_count(); ++j) {
    if (!tree.jump_valid(j)) return false;
  }
  for (uint16_t k = 0; k < tree.junction_count(); ++k) {
    if (tree.junction(k).jump >= tree.jump_count()) return false;
  }
  for (uint16_t r = 0; r < tree.replay_count(); ++r) {
    if (tree.replay(r).scene_count > ReplayEntry::kMaxScenes) return false;
    for (uint16_t i = 0; i < tree.replay_scene_count(r); ++i) {
      if (tree.replay(r).scenes[i] >= tree.node_count()) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Variables* variables = new Variables();
  RoutesTree* tree = new RoutesTree(variables);
  Stream* stream = new Stream();
  stream->write(data, static_cast<int64_t>(size));
  stream->seek(0, kSeekSet);
  if (tree->read_tree(stream)) {
    if (sound(*tree, size)) {
      std::string bytes;
      std::string error;
      const std::string text = RouteText::decompile(*tree);
      if (!RouteText::compile(text, "fuzz", &bytes, &error)) __builtin_trap();
      if (bytes.size() != size || std::memcmp(bytes.data(), data, size) != 0) __builtin_trap();
    }
    RouteText::dot(*tree);

    // Normal play from the start, a few steps, with the flags the data names.
    variables->set_feeling(1);
    for (uint16_t k = 0; k < tree->junction_count() && k < 8; ++k) tree->evaluate_junction(k);
    for (int step = 0; step < 16; ++step) {
      if (tree->next_scene(true, false).empty()) break;
      tree->commit_next(true, false);
    }
    tree->current_node(RoutesTree::kPlayNormal);
    tree->current_name();
    for (uint16_t r = 0; r < tree->replay_count() && r < 4; ++r) {
      tree->replay_unlocked(r);
      tree->start_replay(r);
      for (int step = 0; step < 8; ++step) {
        if (tree->next_scene(false, false) == "END") break;
        tree->commit_next(false, false);
      }
      tree->current_node(RoutesTree::kPlayReplay);
      tree->reset_path(false);
      tree->start_replay(r);
      for (int step = 0; step < 8 && tree->next_in_path() != "END"; ++step)
        tree->commit_next(false, false);
      tree->current_node(RoutesTree::kPlayPlaylist);
    }
    tree->reset_path(true);
    for (uint16_t n = 0; n < tree->node_count() && n < 4; ++n) {
      tree->day_of(n);
      if (tree->can_travel(n)) {
        tree->travel_to(n);
        break;
      }
    }
    tree->reset();
  }
  tracked_delete(&stream);
  tracked_delete(&tree);
  delete variables;
  return 0;
}
