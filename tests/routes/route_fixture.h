// Route files for tests, written in the authors' text form and compiled, and
// a tree loaded from them as the game loads one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/memory_manager.h"
#include "routes/route_text.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "storage/stream.h"

namespace routes_fixture {

inline std::string compile(const std::string& text) {
  std::string bytes;
  std::string error;
  EXPECT_TRUE(RouteText::compile(text, "test.txt", &bytes, &error)) << error;
  return bytes;
}

inline Stream* memory_stream(const std::string& bytes) {
  Stream* stream = new Stream();
  stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->seek(0, kSeekSet);
  return stream;
}

inline bool read_tree(RoutesTree* tree, const std::string& bytes) {
  Stream* stream = memory_stream(bytes);
  const bool loaded = tree->read_tree(stream);
  tracked_delete(&stream);
  return loaded;
}

inline bool read_history(RoutesTree* tree, const std::string& bytes) {
  Stream* stream = memory_stream(bytes);
  const bool loaded = tree->read_history(stream);
  tracked_delete(&stream);
  return loaded;
}

// Little-endian store into a byte string, for damaging files on purpose.
template <class T>
void poke(std::string* bytes, size_t offset, T value) {
  std::memcpy(bytes->data() + offset, &value, sizeof value);
}

// Byte offsets of the tables of a route file with these counts.
inline size_t jumps_at(size_t nodes) { return 16 + nodes * 42; }
inline size_t junctions_at(size_t nodes, size_t jumps) { return jumps_at(nodes) + jumps * 4; }
inline size_t replays_at(size_t nodes, size_t jumps, size_t junctions) {
  return junctions_at(nodes, jumps) + junctions * 24;
}

// A variables table and a route tree over it, loaded from text.
class Story {
 public:
  explicit Story(const std::string& text) { EXPECT_TRUE(read_tree(tree.get(), compile(text))); }
  std::unique_ptr<Variables> vars = std::make_unique<Variables>();
  std::unique_ptr<RoutesTree, void (*)(RoutesTree*)> tree{
      new RoutesTree(vars.get()), [](RoutesTree* t) { tracked_delete(&t); }};
};

}  // namespace routes_fixture
