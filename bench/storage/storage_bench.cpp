// Archive and file-system costs on the play path, each against its natural
// baseline measured side by side in the same run:
//  - LHB::find over 100,000 names vs std::unordered_map (target: ratio <= 2);
//  - a 64 MiB entry read in 64 KiB blocks through its stream vs the same bytes
//    read straight from the part file (target: ratio >= 0.9);
//  - FS::open of an archived name with 10 extension rules present, of a name
//    completed by a rule, and of a loose file (time per call).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/memory_manager.h"
#include "storage/fs.h"
#include "storage/lhb.h"
#include "storage/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNames = 100000;
constexpr int64_t kBigEntry = int64_t{64} << 20;
constexpr int64_t kBlock = int64_t{64} << 10;

// Everything the benchmarks read, built once in a scratch directory that is
// the working directory of the run and removed at exit.
struct Fixture {
  std::string directory;
  std::vector<std::string> names;  // in a shuffled order
  std::unordered_map<std::string, int32_t> baseline;
  LHB* archive = nullptr;  // the main archive, loaded as the engine loads it
  int32_t big_id = -1;
  FS* fs = nullptr;

  Fixture() {
    char pattern[] = "/tmp/quorvel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) std::abort();
    directory = pattern;

    LHB* builder = new LHB("DATA");
    const std::string big(static_cast<size_t>(kBigEntry), '\x5A');
    add(builder, "MOVIE/BIG.OGV", big);
    static const char* kDirectories[] = {"SCRIPT", "SE", "BGM", "VOICE", "MOVIE", "SYSTEM/SCREEN", "BG", "EVENT"};
    char name[64];
    for (int i = 0; i < kNames; ++i) {
      std::snprintf(name, sizeof name, "%s/ITEM_%06d.DAT", kDirectories[i % 8], i);
      names.emplace_back(name);
      add(builder, name, name);  // distinct content: one entry per name
    }
    if (!builder->rebuild_tables() || !builder->save()) std::abort();
    tracked_delete(&builder);

    archive = new LHB("DATA");
    if (!archive->load()) std::abort();
    big_id = archive->find("MOVIE/BIG.OGV");
    for (const std::string& n : names) baseline.emplace(n, archive->find(n));
    std::shuffle(names.begin(), names.end(), std::mt19937(42));

    // Ten rules, as a game's "extentions.ini" might hold them.
    std::FILE* rules = std::fopen("EXTENTIONS.INI", "wb");
    std::fputs("SE|BGM|VOICE=.OGG|.WAV\nBG|EVENT=.JPG|.PNG\nMOVIE=.OGV\nSCRIPT=.BRS\n"
               "SYSTEM=.PNG|.JPG\nFONTS=.TTF\nSTYLES=.STL\n", rules);
    std::fclose(rules);
    std::filesystem::create_directories("LOOSE");
    std::FILE* loose = std::fopen("LOOSE/FILE.TXT", "wb");
    std::fputs("a loose file", loose);
    std::fclose(loose);
    fs = new FS("");
    if (!fs->init()) std::abort();
  }

  ~Fixture() {
    tracked_delete(&fs);
    tracked_delete(&archive);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  static void add(LHB* builder, const std::string& name, const std::string& content) {
    Stream* source = new Stream();
    source->write(content.data(), static_cast<int64_t>(content.size()));
    if (builder->add_file(name, source) < 0) std::abort();
    tracked_delete(&source);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `ours` and `theirs` once per iteration, alternating which goes first
// so that neither always runs with the warmer cache, and answers the time
// each took in total.
template <class Ours, class Theirs>
std::pair<double, double> side_by_side(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
  Clock::duration ours_time{};
  Clock::duration theirs_time{};
  const auto timed = [](auto&& body, Clock::duration& total) {
    const auto start = Clock::now();
    body();
    total += Clock::now() - start;
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) timed(ours, ours_time);
    timed(theirs, theirs_time);
    if (!ours_first) timed(ours, ours_time);
    ours_first = !ours_first;
  }
  return {seconds(ours_time), seconds(theirs_time)};
}

void BM_FindVsUnorderedMap(benchmark::State& state) {
  Fixture& f = fixture();
  int64_t checksum = 0;
  const auto [in_archive, in_map] = side_by_side(
      state, [&] { for (const std::string& n : f.names) checksum += f.archive->find(n); },
      [&] { for (const std::string& n : f.names) checksum += f.baseline.find(n)->second; });
  benchmark::DoNotOptimize(checksum);
  const double lookups = static_cast<double>(state.iterations()) * kNames;
  state.counters["lhb_find_ns"] = in_archive * 1e9 / lookups;
  state.counters["unordered_map_ns"] = in_map * 1e9 / lookups;
  state.counters["ratio"] = in_archive / in_map;
}
BENCHMARK(BM_FindVsUnorderedMap)->Unit(benchmark::kMillisecond);

void BM_EntryReadVsPartFile(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<char> buffer(static_cast<size_t>(kBlock));
  int64_t total = 0;
  const auto [through_entry, straight] = side_by_side(
      state,
      [&] {
        Stream* entry = f.archive->open(f.big_id);
        for (int64_t n; (n = entry->read(buffer.data(), kBlock)) > 0;) total += n;
        tracked_delete(&entry);
      },
      [&] {
        Stream* part = new Stream("DATA.001", O_RDONLY);  // the big entry is first in its part
        for (int64_t left = kBigEntry, n; left > 0 && (n = part->read(buffer.data(), std::min(left, kBlock))) > 0;) {
          left -= n;
          total += n;
        }
        tracked_delete(&part);
      });
  benchmark::DoNotOptimize(total);
  const double mib = static_cast<double>(state.iterations()) * static_cast<double>(kBigEntry) / (1 << 20);
  state.counters["entry_MiB_per_s"] = mib / through_entry;
  state.counters["part_MiB_per_s"] = mib / straight;
  state.counters["ratio"] = straight / through_entry;
}
BENCHMARK(BM_EntryReadVsPartFile)->Unit(benchmark::kMillisecond);

void open_repeatedly(benchmark::State& state, const char* path) {
  Fixture& f = fixture();
  for (auto _ : state) {
    Stream* s = f.fs->open(std::string_view(path));
    if (s == nullptr || s->handle() == -1) {
      state.SkipWithError("the file did not open");
      tracked_delete(&s);
      break;
    }
    tracked_delete(&s);
  }
}

void BM_FSOpenArchived(benchmark::State& state) { open_repeatedly(state, "SE/ITEM_000001.DAT"); }
BENCHMARK(BM_FSOpenArchived);

void BM_FSOpenArchivedCompletedByARule(benchmark::State& state) { open_repeatedly(state, "movie/big"); }
BENCHMARK(BM_FSOpenArchivedCompletedByARule);

void BM_FSOpenLooseFile(benchmark::State& state) { open_repeatedly(state, "LOOSE/FILE.TXT"); }
BENCHMARK(BM_FSOpenLooseFile);

}  // namespace
