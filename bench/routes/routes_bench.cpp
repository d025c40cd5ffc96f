// Costs of the route tree on the game's paths: choosing the next scene in a
// large story graph, and recording and saving a long history.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/memory_manager.h"
#include "routes/route_text.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "storage/stream.h"

namespace {

constexpr int kNodes = 10000;
constexpr int kJumpsPerNode = 5;
// A route file holds at most 65535 junctions: the jumps of the nodes the
// walk goes round (2621 nodes, 13105 jumps) carry five junctions each.
constexpr int kWalkedNodes = 2621;

// Every node has five jumps. On the walked nodes the first four are refused
// by their fifth condition and the fifth, with four conditions that hold and
// an action, leads to the next walked node: 25 junctions per step.
std::string story_text() {
  std::string text;
  for (int i = 0; i < kNodes; ++i) text += "node S" + std::to_string(i) + " kind 2 at 0 0\n";
  const char* holds = "  if flag 1 = 0\n  if var A <= 100\n  if FEELING = -2\n  if var A <= var B\n";
  for (int i = 0; i < kNodes; ++i) {
    for (int j = 1; j <= kJumpsPerNode; ++j) {
      const bool walked = i < kWalkedNodes;
      const int to = walked && j == kJumpsPerNode ? (i + 1) % kWalkedNodes : (i + j) % kNodes;
      text += "jump #" + std::to_string(i) + " -> #" + std::to_string(to) + "\n";
      if (!walked) continue;
      text += holds;
      text += j == kJumpsPerNode ? "  add var C 1\n" : "  if flag 2 = 1\n";
    }
  }
  return text;
}

bool load(RoutesTree* tree, const std::string& bytes) {
  Stream* stream = new Stream();
  stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->seek(0, kSeekSet);
  const bool loaded = tree->read_tree(stream);
  tracked_delete(&stream);
  return loaded;
}

const std::string& story_bytes() {
  static const std::string bytes = [] {
    std::string compiled, error;
    if (!RouteText::compile(story_text(), "bench", &compiled, &error)) std::abort();
    return compiled;
  }();
  return bytes;
}

void BM_NextScene(benchmark::State& state) {
  Variables variables;
  RoutesTree* tree = new RoutesTree(&variables);
  if (!load(tree, story_bytes())) std::abort();
  state.counters["nodes"] = tree->node_count();
  state.counters["jumps"] = tree->jump_count();
  state.counters["junctions"] = tree->junction_count();
  tree->next_scene(true, false);  // the start: node 0
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree->next_scene(true, false));
    tree->commit_next(true, false);
  }
  state.SetItemsProcessed(state.iterations());
  tracked_delete(&tree);
}
BENCHMARK(BM_NextScene)->Unit(benchmark::kMicrosecond);

constexpr int kSteps = 100000;

void BM_RecordHistory(benchmark::State& state) {
  Variables variables;
  for (auto _ : state) {
    state.PauseTiming();
    RoutesTree* tree = new RoutesTree(&variables);
    if (!load(tree, story_bytes())) std::abort();
    state.ResumeTiming();
    for (int i = 0; i < kSteps; ++i) {
      tree->add_history(i % 2 ? HistoryKind::Node : HistoryKind::Jump, static_cast<uint16_t>(i));
    }
    state.PauseTiming();
    tracked_delete(&tree);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_RecordHistory)->Unit(benchmark::kMillisecond);

// One write of the whole file (about 1.5 MB with the visited bytes), flushed
// to disk and renamed over the old one.
void BM_SaveHistory(benchmark::State& state) {
  char pattern[] = "/tmp/quorvel-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  const std::string path = std::string(pattern) + "/HISTORY.DAT";
  Variables variables;
  RoutesTree* tree = new RoutesTree(&variables);
  if (!load(tree, story_bytes())) std::abort();
  for (int i = 0; i < kSteps; ++i) tree->add_history(HistoryKind::Jump, static_cast<uint16_t>(i));
  for (auto _ : state) tree->save_history(path);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
  tracked_delete(&tree);
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_SaveHistory)->Unit(benchmark::kMillisecond);

}  // namespace
