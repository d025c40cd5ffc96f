// The updater against `unzip -q` on the same archives, side by side in one
// run: a 200 MiB archive of 2,000 files, and the same bytes as one entry to
// show that the updater's peak memory does not grow with the entry. Both
// archives are made here with the zip command (half the files text, half
// incompressible bytes, as update archives mix scripts and movies).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int64_t kTotalBytes = int64_t{200} << 20;
constexpr int kFiles = 2000;

struct Measure {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs a program in `dir` and waits: wall time and peak resident memory.
Measure run(const std::vector<std::string>& args, const fs::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed.count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// `size` bytes of file content: words in lines, or incompressible bytes.
std::string make_content(std::mt19937_64& random, size_t size, bool text) {
  static const char* const kWords[] = {"scene", "choice", "route", "flag", "movie", "voice",
                                       "subtitle", "fade", "menu", "save", "night", "harbour"};
  std::string bytes;
  bytes.reserve(size + 16);
  while (bytes.size() < size) {
    if (text) {
      bytes += kWords[random() % 12];
      bytes += random() % 9 == 0 ? '\n' : ' ';
    } else {
      const uint64_t word = random();
      bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
  }
  bytes.resize(size);
  return bytes;
}

// The two archives, made once per run in a scratch directory.
struct Archives {
  fs::path dir;
  fs::path many;  // 2,000 files
  fs::path one;   // one entry of the same size

  Archives() {
    char pattern[] = "/tmp/quorvel-bench-updater-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    many = dir / "many.zip";
    one = dir / "one.zip";
    std::mt19937_64 random(7503);
    const fs::path source = dir / "source";
    fs::create_directories(source / "one");
    const auto file_size = static_cast<size_t>(kTotalBytes / kFiles);
    std::ofstream big(source / "one" / "movie.dat", std::ios::binary);
    for (int i = 0; i < kFiles; ++i) {
      const std::string content = make_content(random, file_size, i % 2 == 0);
      const fs::path folder = source / "many" / ("dir" + std::to_string(i / 100));
      fs::create_directories(folder);
      std::ofstream(folder / ("file" + std::to_string(i) + ".dat"), std::ios::binary)
          .write(content.data(), static_cast<std::streamsize>(content.size()));
      big.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    big.close();
    run({ZIP_PROGRAM, "-q", "-r", many.string(), "many"}, source);
    run({ZIP_PROGRAM, "-q", "-j", one.string(), "one/movie.dat"}, source);
    fs::remove_all(source);
  }
  ~Archives() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Archives& archives() {
  static Archives instance;
  return instance;
}

// Each iteration unpacks the archive with both programs into fresh
// directories; the manual time is the updater's.
void Unpack(benchmark::State& state, bool many_files) {
  const Archives& a = archives();
  const fs::path archive = many_files ? a.many : a.one;
  const fs::path out_unzip = a.dir / "out_unzip";
  const fs::path out_updater = a.dir / "out_updater";
  Measure unzip_total;
  Measure updater_total;
  double unzip_peak = 0;
  double updater_peak = 0;
  for (auto _ : state) {
    for (const fs::path& out : {out_unzip, out_updater}) {
      fs::remove_all(out);
      fs::create_directories(out);
    }
    const Measure u = run({UNZIP_PROGRAM, "-q", "-o", archive.string(), "-d", out_unzip.string()}, a.dir);
    const Measure q = run({QUORVEL_UPDATER, archive.string()}, out_updater);
    unzip_total.seconds += u.seconds;
    updater_total.seconds += q.seconds;
    unzip_peak = std::max(unzip_peak, u.peak_mib);
    updater_peak = std::max(updater_peak, q.peak_mib);
    state.SetIterationTime(q.seconds);
  }
  for (const fs::path& out : {out_unzip, out_updater}) fs::remove_all(out);
  const double ratio = updater_total.seconds / unzip_total.seconds;
  state.counters["unzip_s"] = unzip_total.seconds / static_cast<double>(state.iterations());
  state.counters["updater_s"] = updater_total.seconds / static_cast<double>(state.iterations());
  state.counters["time_ratio"] = ratio;
  state.counters["unzip_peak_MiB"] = unzip_peak;
  state.counters["updater_peak_MiB"] = updater_peak;
  std::printf("%s: updater %.2fx the time of unzip -q (target at most 1.3x: %s), peak %.1f MiB vs %.1f MiB\n",
              many_files ? "2000 files" : "one 200 MiB entry", ratio, ratio <= 1.3 ? "met" : "MISSED",
              updater_peak, unzip_peak);
}

BENCHMARK_CAPTURE(Unpack, 2000_files_200MiB, true)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Unpack, one_entry_200MiB, false)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
