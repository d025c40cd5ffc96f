// Save games: the F5 path (a 1280 x 720 scene picture encoded and written
// with 500 variables), which runs inside one frame on the main thread, and
// the saves list's scan of 1000 files, first and again: a rescan lists the
// directory but reads only new headers, so it must stay well below the first.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/save_game.h"
#include "gui/gui_saves_list.h"
#include "routes/variables.h"
#include "storage/fs.h"

namespace {

// A fresh working directory for one benchmark, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/quorvel-save-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

Variables* played_variables() {
  auto* vars = new Variables();
  for (int i = 0; i < 250; ++i) vars->set_flag(static_cast<uint16_t>(i), 1);
  for (int i = 0; i < 250; ++i) {
    // Appended: "V" + text trips GCC 12's false -Wrestrict at -O3.
    std::string name = "V";
    name += std::to_string(i);
    vars->set_var(name, static_cast<int16_t>(i));
  }
  return vars;
}

}  // namespace

static void BM_SaveGame(benchmark::State& state) {
  const ScratchDir dir;
  Variables* vars = played_variables();
  std::vector<uint8_t> picture(size_t(1280) * 720 * 3);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 / 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(SaveGame::save({"01_A", 1, 1000}, picture.data(), 1280, 720, *vars));
  }
  delete vars;
}
BENCHMARK(BM_SaveGame)->Unit(benchmark::kMillisecond);

// Arg 0: the first scan of 1000 saves; 1: a rescan with nothing new.
static void BM_ScanSaves(benchmark::State& state) {
  const ScratchDir dir;
  Variables* vars = played_variables();
  mkdir("SAVES", 0755);
  const std::string picture(20000, 'p');
  for (int64_t i = 0; i < 1000; ++i) {
    SaveGame::write(SaveGame::file_name(1000 + i), SaveHeader::make(1000 + i, "01_A", 1, 0, 20000),
                    reinterpret_cast<const uint8_t*>(picture.data()), *vars);
  }
  FS* fs = new FS("");
  fs->init();
  const bool rescan = state.range(0) == 1;
  GUISavesList* list = nullptr;
  for (auto _ : state) {
    if (!rescan || list == nullptr) {
      state.PauseTiming();
      tracked_delete(&list);
      list = new GUISavesList(0, 0, 1, 1, 0, nullptr, -1);
      if (rescan) list->update_saves_list();
      state.ResumeTiming();
    }
    list->update_saves_list();
    benchmark::DoNotOptimize(list->entries.size());
  }
  tracked_delete(&list);
  tracked_delete(&fs);
  delete vars;
}
BENCHMARK(BM_ScanSaves)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
