/*
 * Support code for the media tests: it reads files from QUORVEL_MEDIA_DIR, turns bytes into
 * rewound in-memory streams, switches logging on and off and reads the log back, and captures
 * OpenAL Soft output as a WAV file. WaveOutput::configure has to run before the audio library
 * opens a device. It writes a config for the wave driver (mono, int16, 44100 Hz, no limiter or
 * dither) into a per-process directory under /tmp. samples() later parses the captured file. rms,
 * find_bursts and frequency then measure those samples.
 */
#include "media_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "core/log.h"
#include "storage/stream.h"
#include "support/temp_dir.h"

namespace mediatest {

std::string media_path(const std::string& name) { return std::string(QUORVEL_MEDIA_DIR) + "/" + name; }

std::string media_bytes(const std::string& name) {
  const std::string bytes = testsupport::read_file(media_path(name));
  // An empty read counts as missing media, so a zero-length file fails the same way an absent one
  // does.
  if (bytes.empty()) throw std::runtime_error("missing test media " + name);
  return bytes;
}

Stream* memory_stream(const std::string& bytes) {
  Stream* stream = new Stream();
  stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Rewinding here lets a reader start at the first byte rather than at the end of the write.
  stream->seek(0, kSeekSet);
  return stream;
}

void enable_log() {
  debug_enabled = true;
  verbose_level = 2;
}

void disable_log() {
  debug_enabled = false;
  verbose_level = 0;
}

std::wstring log_text() {
  const std::string bytes = testsupport::read_file("log.txt");
  std::wstring text;
  // The log is read as 4-byte code units in host byte order, and a trailing partial unit is
  // dropped.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t c;
    std::memcpy(&c, bytes.data() + i, 4);
    text.push_back(static_cast<wchar_t>(c));
  }
  return text;
}

bool log_contains(const std::wstring& text) { return log_text().find(text) != std::wstring::npos; }

namespace {

std::string output_root() {
  // The root is built once per process, and the pid keeps test programs that run at the same time
  // apart.
  static const std::string root = "/tmp/quorvel-al-" + std::to_string(getpid());
  return root;
}
std::string output_dir() { return output_root() + "/out"; }
std::string output_file() { return output_dir() + "/capture.wav"; }

}  // namespace

void WaveOutput::configure() {
  // The static initialiser runs the lambda once per process, so later calls do nothing.
  static const bool done = [] {
    std::filesystem::create_directories(output_dir());
    const std::string conf = output_root() + "/alsoft.conf";
    testsupport::write_file(conf,
                            "[general]\n"
                            "drivers = wave\n"
                            "channels = mono\n"
                            "sample-type = int16\n"
                            "frequency = 44100\n"
                            "hrtf = false\n"
                            "output-limiter = false\n"
                            "dither = false\n"
                            "resampler = linear\n"
                            "[wave]\n"
                            "file = " + output_file() + "\n");
    // ALSOFT_CONF points OpenAL Soft at the file just written, and ALSOFT_DRIVERS picks the wave
    // driver even without it.
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    // Removed when the test program exits.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(output_root(), ignored);
    });
    return true;
  }();
  (void)done;
}

void WaveOutput::set_device_present(bool present) {
  std::error_code ignored;
  if (present) {
    // This only recreates or removes the directory that holds capture.wav; errors are ignored.
    std::filesystem::create_directories(output_dir(), ignored);
  } else {
    std::filesystem::remove_all(output_dir(), ignored);
  }
}

std::vector<int16_t> WaveOutput::samples() {
  const std::string bytes = testsupport::read_file(output_file());
  // RIFF header, then chunks; the data chunk runs to the end of the file.
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    at += 8;
    if (id == "data") break;
    // RIFF chunks are padded to an even length, so an odd size such as 17 advances 18 bytes.
    at += size + (size & 1);
  }
  std::vector<int16_t> samples;
  // When the walk ends past the end of the file, no samples are returned; an empty file gives at
  // 12 > 0.
  if (at > bytes.size()) return samples;
  // An odd trailing byte is left out of the sample count.
  samples.resize((bytes.size() - at) / 2);
  std::memcpy(samples.data(), bytes.data() + at, samples.size() * 2);
  return samples;
}

double rms(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  // An empty or reversed range gives 0 instead of dividing by zero.
  if (end <= begin) return 0.0;
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

std::vector<Burst> find_bursts(const std::vector<int16_t>& samples, double threshold, int join_ms) {
  const size_t window = WaveOutput::kRate / 200;  // 5 ms
  const size_t join = static_cast<size_t>(WaveOutput::kRate) * static_cast<size_t>(join_ms) / 1000;
  std::vector<Burst> bursts;
  // The samples are cut into 5 ms windows, and a partial window at the end is skipped.
  for (size_t at = 0; at + window <= samples.size(); at += window) {
    if (rms(samples, at, at + window) < threshold) continue;
    // A loud window that starts within join samples of the last burst's end extends that burst, so
    // short quiet gaps don't split a sound. With join_ms 20 at 44100 Hz, join is 882 samples.
    if (!bursts.empty() && at <= bursts.back().end + join) {
      bursts.back().end = at + window;
    } else {
      bursts.push_back({at, at + window, 0.0});
    }
  }
  // Each burst's level is taken over its whole span, including any quiet windows that were joined
  // in.
  for (Burst& burst : bursts) burst.rms = rms(samples, burst.begin, burst.end);
  return bursts;
}

double frequency(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  size_t first = 0, last = 0, crossings = 0;
  for (size_t i = begin + 1; i < end && i < samples.size(); ++i) {
    // Only rising crossings from negative to non-negative count, one per cycle.
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  // The cycles between the first and last crossing are divided by their span. Crossings at 100,
  // 200 and 300 give 2 * kRate / 200, which is 441 Hz at 44100.
  return static_cast<double>(crossings - 1) * WaveOutput::kRate / static_cast<double>(last - first);
}

}  // namespace mediatest
