// Costs of the renderer's hot paths under Mesa's software renderer on a
// private X server: a video frame's upload into an existing texture against
// a new texture per frame (the ratio is printed as "speedup"), a 60-character
// line printed with built glyphs, and building the glyphs of 200 characters.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/memory_manager.h"
#include "render/interface.h"
#include "render/opengl.h"
#include "render/opengl_font.h"
#include "render/render_handles.h"
#include "render/texture_loader.h"
#include "storage/fs.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

// One window, renderer and font directory for the whole run.
struct Scene {
  Scene() : dir(true) {
    mkdir("FONTS", 0755);
    testsupport::write_file("FONTS/SANS.TTF",
                            testsupport::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    game = new Game();
    game->game_width = 640;
    game->game_height = 360;
    fs = new FS("");
    window = new Interface();
    window->create(L"bench", 640, 360);
    window->create_context();
  }
  // Ends before the server it draws on, which stops with the run (an X
  // server left behind would keep the inherited files of this process).
  ~Scene() {
    tracked_delete(&window);
    tracked_delete(&fs);
    tracked_delete(&game);
  }
  testsupport::Xvfb server;
  testsupport::TempDir dir;
  Game* game = nullptr;
  FS* fs = nullptr;
  Interface* window = nullptr;
};

Scene& scene() {
  static Scene s;
  return s;
}

constexpr int kFrameW = 1280;
constexpr int kFrameH = 720;

std::vector<uint8_t> frame_pixels(int seed) {
  std::vector<uint8_t> pixels(size_t(kFrameW) * kFrameH * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + seed);
  return pixels;
}

// `frames` uploads of a 1280 x 720 RGB frame, each finished by the driver.
// Two frames in turn, made once, so that only the uploads are timed.
double upload_seconds(bool reuse, int frames, int& tex) {
  static const std::vector<uint8_t> a = frame_pixels(1);
  static const std::vector<uint8_t> b = frame_pixels(2);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    if (!reuse) TextureLoader::free_texture(tex);
    TextureLoader::upload(kFrameW, kFrameH, (i % 2 ? a : b).data(), false, tex);
    glFinish();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_UploadFrameIntoExistingTexture(benchmark::State& state) {
  scene();
  int tex = -1;
  upload_seconds(true, 1, tex);
  for (auto _ : state) upload_seconds(true, 1, tex);
  TextureLoader::free_texture(tex);
}
BENCHMARK(BM_UploadFrameIntoExistingTexture)->Unit(benchmark::kMillisecond);

void BM_UploadFrameIntoNewTexture(benchmark::State& state) {
  scene();
  int tex = -1;
  for (auto _ : state) upload_seconds(false, 1, tex);
  TextureLoader::free_texture(tex);
}
BENCHMARK(BM_UploadFrameIntoNewTexture)->Unit(benchmark::kMillisecond);

// Both ways side by side in one run, in rounds of ten frames each that take
// turns at going first; "speedup" = new texture time over existing texture
// time in the median round (the target is at least 1.5), every round printed.
void BM_UploadFrameSpeedup(benchmark::State& state) {
  scene();
  double existing = 0;
  double fresh = 0;
  std::vector<double> speedups;
  int tex = -1;
  upload_seconds(true, 1, tex);  // the texture every in-place round reuses
  for (auto _ : state) {
    const bool existing_first = speedups.size() % 2 == 0;
    double round_existing = existing_first ? upload_seconds(true, 10, tex) : 0;
    const double round_fresh = upload_seconds(false, 10, tex);
    if (!existing_first) round_existing = upload_seconds(true, 10, tex);
    existing += round_existing;
    fresh += round_fresh;
    speedups.push_back(round_fresh / round_existing);
    std::fprintf(stderr, "upload round %zu: existing %.3f ms, new %.3f ms, speedup %.2f\n", speedups.size(),
                 round_existing * 100, round_fresh * 100, speedups.back());
  }
  TextureLoader::free_texture(tex);
  std::sort(speedups.begin(), speedups.end());
  state.counters["existing_ms"] = existing * 1000 / (10.0 * double(state.iterations()));
  state.counters["new_ms"] = fresh * 1000 / (10.0 * double(state.iterations()));
  state.counters["lowest_speedup"] = speedups.front();
  state.counters["speedup"] = speedups[speedups.size() / 2];
}
BENCHMARK(BM_UploadFrameSpeedup)->Unit(benchmark::kMillisecond)->Iterations(7);

std::wstring sixty_characters() {
  const std::wstring line = L"The quick brown fox jumps over the lazy dog, twice: 0123456";
  return line + std::wstring(60 - line.size(), L'.');
}

void BM_PrintLineWithBuiltGlyphs(benchmark::State& state) {
  scene();
  OpenGLFont* font = new OpenGLFont("FONTS/SANS.TTF", 20, 0xFFFFFFFF, true);
  const std::wstring line = sixty_characters();
  for (wchar_t c : line) font->advance_of(static_cast<uint32_t>(c));
  for (auto _ : state) {
    font->print(line, 10, 100, 0xFFFFFFFF);
    glFinish();
  }
  tracked_delete(&font);
}
BENCHMARK(BM_PrintLineWithBuiltGlyphs)->Unit(benchmark::kMicrosecond);

void BM_Build200Glyphs(benchmark::State& state) {
  scene();
  std::vector<uint32_t> codes;
  for (uint32_t c = 0x21; c < 0x7F; ++c) codes.push_back(c);     // 94 ASCII
  for (uint32_t c = 0x410; c < 0x450; ++c) codes.push_back(c);   // 64 Cyrillic
  for (uint32_t c = 0xC0; codes.size() < 200; ++c) codes.push_back(c);  // Latin-1
  for (auto _ : state) {
    state.PauseTiming();
    OpenGLFont* font = new OpenGLFont("FONTS/SANS.TTF", 20, 0xFFFFFFFF, true);
    state.ResumeTiming();
    for (uint32_t c : codes) benchmark::DoNotOptimize(font->advance_of(c));
    glFinish();
    state.PauseTiming();
    tracked_delete(&font);
    state.ResumeTiming();
  }
  state.counters["glyphs"] = static_cast<double>(codes.size());
}
BENCHMARK(BM_Build200Glyphs)->Unit(benchmark::kMillisecond);

}  // namespace
