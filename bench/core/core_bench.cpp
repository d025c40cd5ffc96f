// Costs of the core services on hot paths: the archive name hash, line
// reading, and a log call below the threshold (the common case in play).
#include <benchmark/benchmark.h>

#include <string>

#include "core/log.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "storage/stream.h"

static void BM_HashArchiveName(benchmark::State& state) {
  const std::string name = "SYSTEM/SCREEN/BLACK.JPG";
  for (auto _ : state) benchmark::DoNotOptimize(Utils::hash(name.data(), name.size(), 0));
}
BENCHMARK(BM_HashArchiveName);

static void BM_ReadLine(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "key" + std::to_string(i) + "=value\r\n";
  Stream* s = new Stream();
  s->write(text.data(), static_cast<int64_t>(text.size()));
  for (auto _ : state) {
    s->seek(0, kSeekSet);
    while (!s->eof()) benchmark::DoNotOptimize(s->read_line());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  tracked_delete(&s);
}
BENCHMARK(BM_ReadLine);

static void BM_LogBelowThreshold(benchmark::State& state) {
  debug_enabled = false;
  for (auto _ : state) Log::info(nullptr, L"Script: %d", 5);
}
BENCHMARK(BM_LogBelowThreshold);
