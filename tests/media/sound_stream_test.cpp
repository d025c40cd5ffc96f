/*
 * Tests SoundStream in two ways: decoding generated Ogg files into PCM blocks on a silent output
 * with no device, and what OpenAL mixes into the wave file when a sound plays through
 * SoundFixture. The decoding tests let open_ogg read a memory stream that is deleted right after.
 * They then check the blocks, the format, looping and the MemoryManager accounting. The playback
 * tests play, pause, seek or re-pitch a sound, close the device, and compare the bursts found in
 * the samples with what the calls asked for.
 */
#include "media/sound_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sound_fixture.h"

namespace {

using mediatest::find_bursts;
using mediatest::log_contains;
using mediatest::media_bytes;
using mediatest::memory_stream;
using mediatest::SoundFixture;

// Decoding alone needs no device.
class SoundStreamDecode : public ::testing::Test {
 protected:
  void SetUp() override { mediatest::enable_log(); }
  void TearDown() override {
    tracked_delete(&sound_);
    mediatest::disable_log();
  }

  // Makes a new sound_ without freeing the old one, so tests delete it before opening again. The
  // stream is freed right after open_ogg, so every later check sees only what open_ogg already
  // decoded. sound_ stays allocated even when opening fails, and TearDown frees it.
  bool open(const std::string& bytes, int32_t channel = 0) {
    sound_ = new SoundStream(SoundOutput::Silent);
    Stream* stream = memory_stream(bytes);
    const bool opened = sound_->open_ogg(stream, channel);
    tracked_delete(&stream);
    return opened;
  }

  uint64_t decoded_bytes() const {
    uint64_t total = 0;
    for (int i = 0; i < sound_->block_count(); ++i) total += sound_->block(i).size;
    return total;
  }

  testsupport::TempDir dir_;
  SoundStream* sound_ = nullptr;
};

TEST_F(SoundStreamDecode, WholeFileIntoBlocks) {
  struct Case {
    const char* file;
    int channels;
    std::vector<uint32_t> blocks;
  };
  // Sizes are PCM bytes at two bytes a sample: 2 s of mono at 44100 Hz is 44100 × 2 × 2 = 176400.
  // The 30 s stereo file's 5292000 bytes come as a first block of 4194304 and a second of 1097696.
  const Case cases[] = {
      {"TONE440_MONO.OGG", 1, {176400}},
      {"TONE660_STEREO.OGG", 2, {176400}},
      {"TONE220_LONG.OGG", 2, {4194304, 5292000 - 4194304}},
  };
  for (const Case& c : cases) {
    const std::string bytes = media_bytes(c.file);
    // Taken before opening, so the same count after deletion shows that every tracked allocation
    // made for this file was released.
    const size_t entries = MemoryManager::live_entries();
    ASSERT_TRUE(open(bytes)) << c.file;
    EXPECT_NE(MemoryManager::report().find("SoundStream::ReadOggBlock: " +
                                           std::to_string(c.blocks.back())),
              std::string::npos)
        << "each block is accounted with its decoded size";
    EXPECT_EQ(sound_->channels(), c.channels) << c.file;
    EXPECT_EQ(sound_->sample_rate(), 44100) << c.file;
    ASSERT_EQ(sound_->block_count(), static_cast<int32_t>(c.blocks.size())) << c.file;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(sound_->block(static_cast<int>(i)).size, c.blocks[i]) << c.file << " block " << i;
    }
    tracked_delete(&sound_);
    EXPECT_EQ(MemoryManager::live_entries(), entries) << "the blocks are freed with the sound";
  }
}

TEST_F(SoundStreamDecode, ChannelDecidesLooping) {
  const std::string bytes = media_bytes("TONE300_SHORT.OGG");
  for (int32_t channel : {0, 1, 2}) {
    ASSERT_TRUE(open(bytes, channel));
    EXPECT_EQ(sound_->looping(), channel != 2);
    if (channel != 2) {
      EXPECT_EQ(sound_->mouth_level(), 1) << "only voices move the mouth";
    }
    tracked_delete(&sound_);
  }
}

TEST_F(SoundStreamDecode, NotOggAndEmptyInputFail) {
  EXPECT_FALSE(open(""));
  tracked_delete(&sound_);
  // Has the capture pattern at its start but no valid page after it.
  EXPECT_FALSE(open("OggS but nothing that follows is a page of a Vorbis stream"));
  EXPECT_TRUE(log_contains(L"SoundStream: This is not ogg bitstream"));
  tracked_delete(&sound_);
  // Headers only: opens and decodes nothing.
  const std::string full = media_bytes("TONE440_MONO.OGG");
  EXPECT_FALSE(open(full.substr(0, 30)));
}

// TONE220_LONG.OGG: 30 s of stereo, 5292000 bytes of PCM over many pages.
constexpr uint64_t kLongPcm = 5292000;

TEST_F(SoundStreamDecode, TruncatedFileKeepsWhatIsThere) {
  const std::string full = media_bytes("TONE220_LONG.OGG");
  // Cutting the file in half still opens. The decoded PCM must fall between a quarter and three
  // quarters of the full 5292000 bytes, and the slack covers where the pages end.
  ASSERT_TRUE(open(full.substr(0, full.size() / 2)));
  EXPECT_GT(decoded_bytes(), kLongPcm / 4);
  EXPECT_LT(decoded_bytes(), kLongPcm * 3 / 4);
}

TEST_F(SoundStreamDecode, DamagedPageKeepsWhatCameBefore) {
  std::string bytes = media_bytes("TONE220_LONG.OGG");
  std::vector<size_t> pages;
  // Every "OggS" offset is taken as a page start; six or more keep the damaged middle page well
  // away from both ends of the file.
  for (size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 4)) {
    pages.push_back(at);
  }
  ASSERT_GE(pages.size(), 6u);
  // The bytes decoded before the damaged middle page are kept, so the total lands near half of the
  // full PCM.
  const size_t middle = pages[pages.size() / 2];
  bytes[middle + 40] = static_cast<char>(bytes[middle + 40] ^ 0x5A);  // breaks its checksum
  ASSERT_TRUE(open(bytes));
  EXPECT_TRUE(log_contains(L"SoundStream: OGG interruption in the data"));
  EXPECT_GT(decoded_bytes(), kLongPcm / 4);
  EXPECT_LT(decoded_bytes(), kLongPcm * 3 / 4);
}

// The vector is 200 bytes. The expected levels show the bands: values up to 4999 give 0, 5000 to
// 39999 give 1, and 40000 or more give 2; 0x8000 falls in the middle band. Because the 0xFFFF
// elsewhere reads as loud, a 0 means that no value outside the window was counted.
TEST(SoundStreamLevel, WindowAroundTheOffset) {
  // Loud everywhere except where a case writes; the 20 bytes either side of
  // byte 100 are the 16-bit values 40 to 59.
  std::vector<uint16_t> values(100, 0xFFFF);
  auto fill = [&](int from, int to, uint16_t value) {
    for (int i = from; i < to; ++i) values[static_cast<size_t>(i)] = value;
  };
  auto level = [&](uint32_t offset, uint32_t size) {
    return SoundStream::level_at({reinterpret_cast<uint8_t*>(values.data()), size}, offset);
  };
  const std::pair<uint16_t, int> thresholds[] = {
      {4999, 0}, {5000, 1}, {39999, 1}, {40000, 2}, {0x8000, 1} /* -32768 as unsigned */};
  for (const auto& [value, expected] : thresholds) {
    fill(40, 60, value);
    EXPECT_EQ(level(100, 200), expected) << value;
  }
  EXPECT_EQ(level(220, 200), 0) << "beyond the data: empty window";
  // A size of 90 bytes ends the window at value 44, so zeroing values 40 to 44 is enough to give
  // level 0.
  fill(40, 45, 0);
  EXPECT_EQ(level(100, 90), 0) << "the window ends with the data: values 40 to 44";
  fill(0, 15, 0);
  EXPECT_EQ(level(10, 200), 0) << "the window starts at the block: values 0 to 14";
}

// ---- what OpenAL plays ----

using SoundStreamHeard = SoundFixture;

// Threshold 50, instead of the default 200, keeps quieter samples inside the bursts. The second
// play must come out at 880 Hz within 2 % and be half as long.
TEST_F(SoundStreamHeard, PitchTwoDoublesTheFrequency) {
  SoundStream* tone = sound_of("TONE440_MONO.OGG", 0);
  ASSERT_NE(tone, nullptr);
  play_through(tone);
  pause_between();
  tone->set_pitch(2);
  EXPECT_EQ(tone->pitch(), 2);
  play_through(tone);
  const auto samples = close_device();
  const auto bursts = find_bursts(samples, 50.0);
  ASSERT_EQ(bursts.size(), 2u);
  EXPECT_NEAR(mediatest::frequency(samples, bursts[0].begin, bursts[0].end), 440.0, 440 * 0.02);
  EXPECT_NEAR(mediatest::frequency(samples, bursts[1].begin, bursts[1].end), 880.0, 880 * 0.02);
  EXPECT_NEAR(bursts[1].seconds(), bursts[0].seconds() / 2, 0.05);
}

// 1600 ms spans more than three 0.5 s passes. Because only gaps under 5 ms are joined, a silence
// at any restart would split the burst.
TEST_F(SoundStreamHeard, LoopingEffectKeepsSounding) {
  SoundStream* effect = sound_of("TONE300_SHORT.OGG", 0);  // 0.5 s, effects loop
  ASSERT_NE(effect, nullptr);
  effect->play();
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_TRUE(effect->is_playing());
  effect->stop_sound();
  EXPECT_FALSE(effect->is_playing());
  const auto bursts = find_bursts(close_device(), 50.0, 5);
  ASSERT_EQ(bursts.size(), 1u) << "no gap where the loop restarts";
  EXPECT_GT(bursts[0].seconds(), 1.2);
}

TEST_F(SoundStreamHeard, PlayFromSkipsTheStart) {
  SoundStream* tone = sound_of("TONE440_MONO.OGG", 0);  // 2 s
  ASSERT_NE(tone, nullptr);
  tone->set_looping(false);
  tone->play_from(1200);
  EXPECT_TRUE(tone->is_playing());
  ASSERT_TRUE(mediatest::wait_for([&] { return !tone->is_playing(); }));
  const auto bursts = find_bursts(close_device(), 50.0);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_NEAR(bursts[0].seconds(), 0.8, 0.04);
}

// 500 ms of play, 600 ms paused, then the rest. The two bursts must add up to the 2 s tone, and
// the gap between them must exceed 0.3 s.
TEST_F(SoundStreamHeard, TogglePausePausesAndResumes) {
  SoundStream* tone = sound_of("TONE440_MONO.OGG", 0);  // 2 s
  ASSERT_NE(tone, nullptr);
  tone->set_looping(false);
  tone->play();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tone->toggle_pause();
  EXPECT_FALSE(tone->is_playing());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  tone->toggle_pause();
  EXPECT_TRUE(tone->is_playing());
  ASSERT_TRUE(mediatest::wait_for([&] { return !tone->is_playing(); }));
  const auto bursts = find_bursts(close_device(), 50.0);
  ASSERT_EQ(bursts.size(), 2u);
  EXPECT_NEAR(bursts[0].seconds() + bursts[1].seconds(), 2.0, 0.05) << "nothing lost or repeated";
  EXPECT_GT(static_cast<double>(bursts[1].begin - bursts[0].end) / 44100, 0.3);
}

// The voice is 0.6 s loud, 0.6 s silent, twice. Sampled like the lip
// movement does, the mouth opens and closes with it.
TEST_F(SoundStreamHeard, MouthLevelFollowsTheVoice) {
  SoundStream* voice = sound_of("VOICE.OGG", 2);
  ASSERT_NE(voice, nullptr);
  EXPECT_FALSE(voice->looping());
  struct Sample {
    double t;
    int level;
  };
  std::vector<Sample> samples;
  const auto start = std::chrono::steady_clock::now();
  voice->play();
  while (voice->is_playing()) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    samples.push_back({t, voice->mouth_level()});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Runs of open (level > 0) and closed samples, ignoring runs under 80 ms.
  struct Run {
    bool open;
    double begin, end;
  };
  std::vector<Run> runs;
  for (const Sample& s : samples) {
    const bool open = s.level > 0;
    if (runs.empty() || runs.back().open != open) {
      runs.push_back({open, s.t, s.t});
    } else {
      runs.back().end = s.t;
    }
  }
  std::vector<Run> merged;
  // A run under 80 ms is absorbed into the one before it whatever its state, and then a run
  // matching the last merged state joins it. So open 0.6 s, closed 0.05 s, open 0.5 s become one
  // open run of about 1.15 s.
  for (const Run& r : runs) {
    if (r.end - r.begin < 0.08 && !merged.empty()) {
      merged.back().end = r.end;
    } else if (!merged.empty() && merged.back().open == r.open) {
      merged.back().end = r.end;
    } else {
      merged.push_back(r);
    }
  }
  while (!merged.empty() && !merged.front().open) merged.erase(merged.begin());
  ASSERT_GE(merged.size(), 3u);
  EXPECT_TRUE(merged[0].open && !merged[1].open && merged[2].open);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(merged[static_cast<size_t>(i)].end - merged[static_cast<size_t>(i)].begin, 0.6, 0.25)
        << "run " << i;
  }
  int loud = 0;
  for (const Sample& s : samples) loud += s.level == 2;
  EXPECT_GT(loud, 0) << "the negative half-waves of a loud passage read as loud";
}

}  // namespace
