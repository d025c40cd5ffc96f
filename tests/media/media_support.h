// Helpers of the media tests: the generated media, the engine log, and OpenAL
// Soft's wave-file output with the analysis of what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Stream;

namespace mediatest {

// A file made by scripts/make_test_media.sh for this build.
std::string media_path(const std::string& name);
std::string media_bytes(const std::string& name);
// A memory stream holding `bytes`, positioned at 0; released with tracked_delete.
Stream* memory_stream(const std::string& bytes);

// Turns on the log (all levels) into ./log.txt of the working directory, and
// answers its lines so far.
void enable_log();
void disable_log();
std::wstring log_text();
bool log_contains(const std::wstring& text);

// OpenAL Soft configured, for the whole test process, to mix into a wave file
// (mono, signed 16-bit, 44.1 kHz) instead of a sound card. The library reads
// its configuration once, so this must run before the first device opens.
class WaveOutput {
 public:
  static constexpr int kRate = 44100;

  static void configure();
  // With `present` false no device can open (its output folder is gone).
  static void set_device_present(bool present);
  // The samples written by the last device, once that device is closed.
  static std::vector<int16_t> samples();
};

// A stretch of sound between silences.
struct Burst {
  size_t begin = 0;  // samples
  size_t end = 0;
  double rms = 0.0;
  double seconds() const { return static_cast<double>(end - begin) / WaveOutput::kRate; }
};

// Stretches whose 5 ms windows have an RMS above `threshold`, joined over
// gaps shorter than `join_ms`.
std::vector<Burst> find_bursts(const std::vector<int16_t>& samples, double threshold = 200.0,
                               int join_ms = 20);
double rms(const std::vector<int16_t>& samples, size_t begin, size_t end);
// Frequency from the rising zero crossings in [begin, end).
double frequency(const std::vector<int16_t>& samples, size_t begin, size_t end);

}  // namespace mediatest
