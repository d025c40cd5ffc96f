// Costs of a scene script on the game's paths: one clock step of a scene of
// 500 actions (the input thread runs it every 10 ms; "tick_share" is the
// part of that tick it takes), and the preload of 20 full-size background
// pictures, timed from the preload thread's start until all are ready
// ("window_share": the part of the 3-second look-ahead it takes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/game.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "render/texture_loader.h"
#include "script/script.h"
#include "script/script_action.h"
#include "script/script_text.h"
#include "storage/fs.h"
#include "storage/lhb.h"
#include "storage/stream.h"
#include "support/temp_dir.h"

namespace {

constexpr int kActions = 500;
constexpr double kTickMs = 10;
constexpr double kWindowMs = 3000;
constexpr int kPictures = 20;
constexpr int kPictureW = 1280;
constexpr int kPictureH = 720;

Stream* memory_stream(const std::string& bytes) {
  auto* stream = new Stream();
  stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->seek(0, kSeekSet);
  return stream;
}

ScriptRecord record(ScriptOp op, int64_t start, int64_t end, uint32_t resource = ScriptRecord::kNone) {
  ScriptRecord r{};
  r.operation = static_cast<uint32_t>(op);
  r.start = start;
  r.end = end;
  r.resource = resource;
  return r;
}

Script* load(const std::vector<ScriptRecord>& records) {
  auto* script = new Script();
  ScopedStream stream(memory_stream(ScriptText::bytes(records)));
  script->read(stream.get(), "Script/BENCH.BRS");
  return script;
}

// A long scene whose actions overlap a few at a time, as authors write them,
// each a few seconds long, one starting every 1.2 s. They have no media:
// the test clock runs far ahead of the preload thread, whose loading is
// measured below, and a step would otherwise time the wait for it.
std::vector<ScriptRecord> long_scene() {
  const ScriptOp ops[] = {ScriptOp::PrintText, ScriptOp::BlackFade, ScriptOp::SkipFrame,
                          ScriptOp::WhiteFade, ScriptOp::AchivementCheck};
  std::vector<ScriptRecord> records;
  for (int i = 0; i < kActions - 1; ++i) {
    const int64_t start = int64_t{i} * 1200;
    records.push_back(record(ops[i % 5], start, start + 4000));
  }
  records.push_back(record(ScriptOp::Next, int64_t{kActions} * 1200, 0));
  return records;
}

// The test clock moves 10 ms before each step, as the wall clock does
// between two steps of the input thread; a scene that ends is loaded again
// outside the timing.
void BM_UpdateStep(benchmark::State& state) {
  Game* game = new Game();
  Utils::set_test_clock(1'000'000);
  const std::vector<ScriptRecord> scene = long_scene();
  Script* script = load(scene);
  script->start(WaitForMedia::No);
  double measured_ms = 0;
  for (auto _ : state) {
    if (script->finished()) {
      state.PauseTiming();
      tracked_delete(&script);
      script = load(scene);
      script->start(WaitForMedia::No);
      state.ResumeTiming();
    }
    Utils::advance_test_clock(static_cast<uint64_t>(kTickMs));
    const auto begin = std::chrono::steady_clock::now();
    script->update();
    measured_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  }
  const double per_call_ms = measured_ms / static_cast<double>(state.iterations());
  state.counters["actions"] = kActions;
  state.counters["us_per_call"] = per_call_ms * 1000;
  state.counters["tick_share"] = per_call_ms / kTickMs;
  tracked_delete(&script);
  Utils::clear_test_clock();
  tracked_delete(&game);
}
BENCHMARK(BM_UpdateStep)->Unit(benchmark::kMicrosecond);

// 20 pictures in a main archive, each a smooth gradient with a little
// pattern (so the decoder does real work), all starting within the first
// two seconds of the scene.
void BM_PreloadBackgrounds(benchmark::State& state) {
  testsupport::TempDir dir;
  {
    LHB* archive = new LHB("DATA");
    std::vector<uint8_t> pixels(size_t{kPictureW} * kPictureH * 3);
    for (int n = 0; n < kPictures; ++n) {
      for (int y = 0; y < kPictureH; ++y) {
        for (int x = 0; x < kPictureW; ++x) {
          uint8_t* p = &pixels[(size_t(y) * kPictureW + size_t(x)) * 3];
          p[0] = static_cast<uint8_t>(x * 255 / kPictureW);
          p[1] = static_cast<uint8_t>(y * 255 / kPictureH);
          p[2] = static_cast<uint8_t>((x ^ y ^ n * 37) & 0xFF);
        }
      }
      ScopedStream jpeg(new Stream());
      if (!TextureLoader::make_image(pixels.data(), jpeg.get(), kPictureW, kPictureH)) std::abort();
      jpeg->seek(0, kSeekSet);
      if (archive->add_file("BG/B" + std::to_string(n) + ".JPG", jpeg.get()) < 0) std::abort();
    }
    if (!archive->rebuild_tables() || !archive->save()) std::abort();
    tracked_delete(&archive);
  }
  Game* game = new Game();
  FS* fs = new FS("");
  if (!fs->init()) std::abort();
  std::vector<ScriptRecord> scene;
  for (int n = 0; n < kPictures; ++n) {
    const int32_t id = fs->find("BG/B" + std::to_string(n) + ".JPG");
    if (id == -1) std::abort();
    scene.push_back(record(ScriptOp::CreateBG, n * 100, 60000, static_cast<uint32_t>(id)));
  }
  double measured_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Script* script = load(scene);
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    script->start_preload();
    for (bool all = false; !all;) {
      all = true;
      for (const ScriptAction* action : script->actions()) all = all && action->ready();
      if (!all) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    measured_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    state.PauseTiming();
    tracked_delete(&script);
    state.ResumeTiming();
  }
  const double per_scene_ms = measured_ms / static_cast<double>(state.iterations());
  state.counters["pictures"] = kPictures;
  state.counters["ms_until_ready"] = per_scene_ms;
  state.counters["window_share"] = per_scene_ms / kWindowMs;
  tracked_delete(&fs);
  tracked_delete(&game);
}
BENCHMARK(BM_PreloadBackgrounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
