// Costs of the media layer measured side by side with the ffmpeg command in
// one run, as ratios: a 720p movie played at speed 1 (decode thread,
// conversion and upload into a texture under Mesa's software renderer on a
// private X server) against ffmpeg decoding and converting the same file to
// RGB24, and the whole-file decoding of a 60-second stereo Ogg against ffmpeg
// decoding it to 16-bit PCM, with the memory it takes.
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_manager.h"
#include "media/sound.h"
#include "media/sound_stream.h"
#include "media/video_stream.h"
#include "render/interface.h"
#include "render/texture_loader.h"
#include "storage/stream.h"
#include "support/xvfb.h"

extern char** environ;

namespace {

std::string media(const char* name) { return std::string(QUORVEL_MEDIA_DIR) + "/" + name; }

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// CPU seconds (user + system) of this process so far, every thread included.
double own_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of the calling thread so far.
double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Runs ffmpeg with `args` quietly and answers its CPU seconds.
double ffmpeg_cpu(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1.0;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory in bytes: now ("VmRSS") or its peak since the last reset ("VmHWM").
int64_t memory_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key) + 1));
  }
  return -1;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The window whose GL context the frames are uploaded in, for the whole run.
struct Screen {
  Screen() {
    window = new Interface();
    opened = window->create(L"bench", 64, 64) && window->create_context();
  }
  // Ends before the server it draws on, which stops with the run (an X
  // server left behind would keep the inherited files of this process).
  ~Screen() { tracked_delete(&window); }
  testsupport::Xvfb server;
  Interface* window = nullptr;
  bool opened = false;
};

Screen& screen() {
  static Screen s;
  return s;
}

struct Playback {
  double decode_cpu = 0.0;   // the decode thread
  double convert_cpu = 0.0;  // update_texture on the main thread
  double worst_late_ms = -1e9;
  int frames = 0;
  bool opened = false;
};

// Plays `clip` at speed 1 to its last frame, picking up each new frame like
// the main thread does.
Playback play(const std::string& clip) {
  Playback result;
  Stream* source = new Stream(clip, O_RDONLY);
  auto* video = new VideoStream();
  result.opened = video->open_stream(source);
  if (result.opened) {
    // The decode thread's CPU is the process's less this thread's, whose
    // polling is the benchmark's cost, not the engine's.
    const double cpu_before = own_cpu();
    const double main_before = thread_cpu();
    const auto start = std::chrono::steady_clock::now();
    video->start_playback();
    OwnedTexture texture;
    for (;;) {
      if (video->new_frame) {
        // The driver's part of the upload is done by glFinish at the latest.
        const double convert_before = thread_cpu();
        video->update_texture(texture.id());
        glFinish();
        result.convert_cpu += thread_cpu() - convert_before;
        const double at =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        result.worst_late_ms =
            std::max(result.worst_late_ms, at - static_cast<double>(video->picture_position_ms()));
        ++result.frames;
        if (video->picture_position_ms() >= 9920) break;  // the last frame offered
      }
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    video->stop_playback();
    result.decode_cpu = (own_cpu() - cpu_before) - (thread_cpu() - main_before);
  }
  tracked_delete(&video);
  tracked_delete(&source);
  return result;
}

// Rounds taken in turns with the command they are compared to, which of the
// two goes first alternating, so that a busy spell of the shared machine hurts
// both sides alike; the verdict is the median round's ratio, and every round
// is printed so that a noisy one shows as such instead of deciding.
constexpr int kRounds = 5;

// "r1", "r2"...: the counter of a round's ratio.
std::string round_name(int round) {
  char name[16];
  std::snprintf(name, sizeof name, "r%d", round + 1);
  return name;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void BM_Movie720pAgainstFfmpeg(benchmark::State& state) {
  const std::string clip = media("CLIP720.MP4");
  if (!screen().opened) {
    state.SkipWithError("no GL context");
    return;
  }
  for (auto _ : state) {
    std::vector<double> ratios, engines, ffmpegs, lates;
    for (int round = 0; round < kRounds; ++round) {
      double ffmpeg = -1.0;
      const auto run_ffmpeg = [&] {
        ffmpeg = ffmpeg_cpu({"-threads", "1", "-i", clip, "-vf", "format=rgb24", "-f", "null", "-"});
      };
      if (round % 2 == 0) run_ffmpeg();
      const Playback p = play(clip);
      if (round % 2 == 1) run_ffmpeg();
      if (!p.opened || ffmpeg <= 0) {
        state.SkipWithError(p.opened ? "ffmpeg failed" : "the clip does not open");
        return;
      }
      const double engine = p.decode_cpu + p.convert_cpu;
      std::fprintf(stderr,
                   "movie round %d: decode %.3f s + convert/upload %.3f s = %.3f s, ffmpeg %.3f s, "
                   "ratio %.3f, %d frames, worst late %.1f ms\n",
                   round + 1, p.decode_cpu, p.convert_cpu, engine, ffmpeg, engine / ffmpeg, p.frames,
                   p.worst_late_ms);
      ratios.push_back(engine / ffmpeg);
      engines.push_back(engine);
      ffmpegs.push_back(ffmpeg);
      lates.push_back(p.worst_late_ms);
      state.counters[round_name(round)] = engine / ffmpeg;
    }
    const double ratio = median(ratios);
    const double worst_late = *std::max_element(lates.begin(), lates.end());
    state.counters["engine_cpu_s"] = median(engines);
    state.counters["ffmpeg_cpu_s"] = median(ffmpegs);
    state.counters["best_ratio"] =
        *std::min_element(engines.begin(), engines.end()) / *std::min_element(ffmpegs.begin(), ffmpegs.end());
    state.counters["median_ratio(<=1.25)"] = ratio;
    state.counters["worst_late_ms(<=40)"] = worst_late;
    state.counters["holds"] = ratio <= 1.25 && worst_late <= 40.0 ? 1 : 0;
  }
}
BENCHMARK(BM_Movie720pAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ogg60sAgainstFfmpeg(benchmark::State& state) {
  const std::string file = media("TONE_60S.OGG");
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr double kPcmBytes = 60.0 * 44100 * 2 * 2;
  for (auto _ : state) {
    std::vector<double> ratios, engines, ffmpegs;
    double growth = 0.0;
    for (int round = 0; round < kRounds; ++round) {
      double ffmpeg = -1.0;
      const auto run_ffmpeg = [&] { ffmpeg = ffmpeg_cpu({"-i", file, "-f", "s16le", "-y", "/dev/null"}); };
      if (round % 2 == 0) run_ffmpeg();
      Stream* stream = new Stream();
      stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
      stream->seek(0, kSeekSet);
      reset_peak_memory();
      const int64_t before_kb = memory_kb("VmRSS:");
      const double cpu_before = own_cpu();
      auto* sound = new SoundStream(SoundOutput::Silent);
      const bool opened = sound->open_ogg(stream, 1);
      const double engine = own_cpu() - cpu_before;
      const double round_growth = static_cast<double>(memory_kb("VmHWM:") - before_kb) * 1024.0;
      tracked_delete(&sound);
      tracked_delete(&stream);
      if (round % 2 == 1) run_ffmpeg();
      if (!opened || ffmpeg <= 0) {
        state.SkipWithError(opened ? "ffmpeg failed" : "the file does not decode");
        return;
      }
      std::fprintf(stderr, "ogg round %d: engine %.3f s, ffmpeg %.3f s, ratio %.3f, memory/pcm %.3f\n",
                   round + 1, engine, ffmpeg, engine / ffmpeg, round_growth / kPcmBytes);
      ratios.push_back(engine / ffmpeg);
      engines.push_back(engine);
      ffmpegs.push_back(ffmpeg);
      growth = std::max(growth, round_growth);
      state.counters[round_name(round)] = engine / ffmpeg;
    }
    const double ratio = median(ratios);
    state.counters["engine_cpu_s"] = median(engines);
    state.counters["ffmpeg_cpu_s"] = median(ffmpegs);
    state.counters["best_ratio"] =
        *std::min_element(engines.begin(), engines.end()) / *std::min_element(ffmpegs.begin(), ffmpegs.end());
    state.counters["median_ratio(<=1.1)"] = ratio;
    state.counters["memory/pcm(<=1.2)"] = growth / kPcmBytes;
    state.counters["holds"] = ratio <= 1.1 && growth / kPcmBytes <= 1.2 ? 1 : 0;
  }
}
BENCHMARK(BM_Ogg60sAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
