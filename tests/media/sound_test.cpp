/*
 * Tests Sound, which creates and removes SoundStreams. The tests cover how open_sound picks files
 * from the working directory, how channel volumes and mute reach what is heard, and how system
 * sounds load. They also check that the calls keep working without a device and from several
 * threads. Audible results come from closing the device and measuring bursts in the wave file,
 * with a pause between plays so that each one forms its own burst.
 */
#include "media/sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "sound_fixture.h"

namespace {

using mediatest::find_bursts;
using mediatest::log_contains;
using mediatest::SoundFixture;
using testsupport::write_file;

class SoundTest : public SoundFixture {
 protected:
  // Puts a generated file into the game directory under `path`.
  static void install(const std::string& media, const std::string& path) {
    // Creates the parent folder first, e.g. BGM for BGM/THEME, relative to the working directory.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, mediatest::media_bytes(media));
  }
};

TEST_F(SoundTest, MusicPrefersItsLoopVariant) {
  // Mono and stereo files tell which one was opened.
  install("TONE440_MONO.OGG", "BGM/THEME");
  install("TONE660_STEREO.OGG", "BGM/THEME_LOOP");
  install("TONE440_MONO.OGG", "BGM/THEME.OGG");
  install("TONE660_STEREO.OGG", "BGM/THEME.OGG_LOOP");
  struct Case {
    const char* name;
    int32_t channel;
    int channels;
  };
  // Only music names without a dot open the _LOOP file. THEME.OGG_LOOP is installed so that
  // wrongly picking it for BGM/THEME.OGG would show up as stereo.
  const Case cases[] = {
      {"BGM/THEME", kChannelMusic, 2},      // the _loop variant
      {"bgm/theme", kChannelMusic, 2},      // names are upper-cased on the way
      {"BGM/THEME.OGG", kChannelMusic, 1},  // a name with a dot never tries one
      {"BGM/THEME", kChannelEffects, 1},    // nor does an effect
      {"BGM/THEME", kChannelVoice, 1},
  };
  for (const Case& c : cases) {
    SoundStream* sound = sound_->open_sound(c.name, c.channel);
    ASSERT_NE(sound, nullptr) << c.name;
    EXPECT_EQ(sound->channels(), c.channels) << c.name << " on channel " << c.channel;
    EXPECT_EQ(sound->looping(), c.channel != kChannelVoice) << c.name;
    sound_->remove_sound(sound);
  }
}

TEST_F(SoundTest, MissingAndUndecodableFilesGiveNull) {
  // A missing file fails with one log line. A present file that is not Ogg fails in decoding and
  // logs twice, once from SoundStream and once from Sound.
  EXPECT_EQ(sound_->open_sound("SE/NOTHERE", kChannelEffects), nullptr);
  EXPECT_TRUE(log_contains(L"Sound: SE/NOTHERE don't open file"));

  std::filesystem::create_directories("SE");
  write_file("SE/JUNK", "this is plainly not an ogg file");
  EXPECT_EQ(sound_->open_sound("SE/JUNK", kChannelEffects), nullptr);
  EXPECT_TRUE(log_contains(L"SoundStream: This is not ogg bitstream"));
  EXPECT_TRUE(log_contains(L"Sound: don't open stream"));
}

TEST_F(SoundTest, VolumeReadsBackTruncated) {
  // Pairs of set value and read-back value: 59 reads 58 and 53 reads 52, while 30, 0 and 100 come
  // back as set; 150 and -5 are clamped to 100 and 0.
  const std::pair<int, int> cases[] = {{59, 58}, {53, 52}, {30, 30}, {100, 100}, {0, 0},
                                       {150, 100}, {-5, 0}};
  for (const auto& [set, got] : cases) {
    sound_->set_volume(kChannelMusic, set);
    EXPECT_EQ(sound_->get_volume(kChannelMusic), got) << set;
  }
  EXPECT_EQ(sound_->get_volume(kChannelEffects), 100) << "other channels keep theirs";
}

TEST_F(SoundTest, RemoveSoundIgnoresForeignSounds) {
  SoundStream* own = sound_of("TONE300_SHORT.OGG", kChannelEffects);
  ASSERT_NE(own, nullptr);
  // Sound never created this stream. Removing it, or null, must leave Sound's own sounds alone,
  // and a second removal of own must do nothing.
  SoundStream* foreign = new SoundStream(SoundOutput::Silent);
  sound_->remove_sound(foreign);
  sound_->remove_sound(nullptr);
  tracked_delete(&foreign);
  sound_->remove_sound(own);
  sound_->remove_sound(own);  // already gone: nothing happens
}

// Each burst is one play of a 0.5 s tone; the channel volumes scale them.
TEST_F(SoundTest, ChannelVolumesScaleWhatIsHeard) {
  SoundStream* effect = sound_of("TONE300_SHORT.OGG", kChannelEffects);
  ASSERT_NE(effect, nullptr);
  play_through(effect);  // full volume
  pause_between();
  // Only the effects volume scales this effect. The music change keeps the second burst at the
  // first one's level (ratio 1.0), and an effects volume of 30 brings the third to 0.3 of it.
  sound_->set_volume(kChannelMusic, 30);
  play_through(effect);  // music volume: not this sound
  pause_between();
  sound_->set_volume(kChannelEffects, 30);
  play_through(effect);  // 30 %
  const auto bursts = find_bursts(close_device(), 50.0);
  ASSERT_EQ(bursts.size(), 3u);
  EXPECT_NEAR(bursts[1].rms / bursts[0].rms, 1.0, 0.03);
  EXPECT_NEAR(bursts[2].rms / bursts[0].rms, 0.3, 0.03);
}

TEST_F(SoundTest, MuteSilencesEverythingAndUnmuteAppliesTheVolumes) {
  SoundStream* effect = sound_of("TONE300_SHORT.OGG", kChannelEffects);
  ASSERT_NE(effect, nullptr);
  play_through(effect);  // reference at full volume
  pause_between();
  sound_->set_mute(true);
  // Created and started while muted, then stopped just after unmuting, so it adds no burst. The
  // effects volume set during the mute is what the last play uses, giving 0.3 of the reference.
  SoundStream* muted_from_birth = sound_of("TONE440_MONO.OGG", kChannelVoice);
  ASSERT_NE(muted_from_birth, nullptr);
  sound_->set_volume(kChannelEffects, 30);  // changes nothing audible while muted
  muted_from_birth->play();
  play_through(effect);
  EXPECT_TRUE(sound_->muted());
  sound_->set_mute(false);
  muted_from_birth->stop_sound();
  pause_between();
  play_through(effect);
  const auto bursts = find_bursts(close_device(), 50.0);
  ASSERT_EQ(bursts.size(), 2u) << "nothing may sound while muted";
  EXPECT_NEAR(bursts[1].rms / bursts[0].rms, 0.3, 0.03);
}

TEST_F(SoundTest, SystemSoundsLoadAndPlayOnce) {
  for (size_t i = 0; i < system_sounds.size(); ++i) {
    if (i == 3) continue;  // one missing: its slot stays empty
    install("TONE300_SHORT.OGG", std::string(system_sounds[i]));
  }
  sound_->load_system_sounds();
  EXPECT_TRUE(log_contains(L"Sound: SYSSE/NEWSYS/SEUP don't open file"));
  sound_->play_system_sound(3);   // missing: nothing
  sound_->play_system_sound(-1);  // out of range: nothing
  // -1 and 99 lie outside system_sounds and play nothing. The 1500 ms wait lets a looping sound
  // run well past 0.5 s if index 2 looped.
  sound_->play_system_sound(99);
  sound_->play_system_sound(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto bursts = find_bursts(close_device(), 50.0);
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_NEAR(bursts[0].seconds(), 0.5, 0.05) << "system sounds do not loop";
}

TEST_F(SoundTest, WithoutADeviceSoundsStillDecodeSilently) {
  tracked_delete(&sound_);
  mediatest::WaveOutput::set_device_present(false);
  // With the device folder gone, init still succeeds, but has_device is false and decoding goes
  // on. 211680 bytes is 2.4 s of mono 16-bit PCM at 44100 Hz. The playback calls below must still
  // work without a device.
  sound_ = new Sound();
  EXPECT_TRUE(sound_->init());
  EXPECT_FALSE(sound_->has_device());
  EXPECT_TRUE(log_contains(L"Sound: Default sound device not present"));
  SoundStream* voice = sound_of("VOICE.OGG", kChannelVoice);
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->block(0).size, 2u * 44100 * 24 / 10);
  voice->play();
  EXPECT_TRUE(voice->is_playing());
  voice->play_from(500);
  voice->set_pitch(2);
  voice->toggle_pause();
  EXPECT_FALSE(voice->is_playing());
  sound_->set_mute(true);
  sound_->set_volume(kChannelVoice, 10);
  EXPECT_GE(voice->mouth_level(), 0);
  sound_->remove_sound(voice);
}

// Sounds are made on preload threads while the clock plays them and the
// input thread toggles mute; run under ThreadSanitizer too.
TEST_F(SoundTest, CallsFromSeveralThreads) {
  const std::string bytes = mediatest::media_bytes("TONE300_SHORT.OGG");
  std::atomic<bool> done{false};
  // Flips mute every millisecond and sets channels 0 to 2 to volumes from 40 to 89. Meanwhile two
  // loaders each create, play, change and remove five sounds on rotating channels.
  std::thread toggler([&] {
    for (int i = 0; !done; ++i) {
      sound_->set_mute(i % 2 == 0);
      sound_->set_volume(i % 3, 40 + i % 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> loaders;
  for (int t = 0; t < 2; ++t) {
    loaders.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        Stream* stream = mediatest::memory_stream(bytes);
        SoundStream* s = sound_->create_sound(stream, (t + i) % kChannelCount);
        tracked_delete(&stream);
        ASSERT_NE(s, nullptr);
        s->play();
        s->set_pitch(2);
        (void)s->mouth_level();
        s->toggle_pause();
        sound_->remove_sound(s);
      }
    });
  }
  for (std::thread& loader : loaders) loader.join();
  // done is set only after both loaders finish, so the toggler races them to the end. The final
  // unmute comes after the toggler has stopped, so muted() must read false.
  done = true;
  toggler.join();
  sound_->set_mute(false);
  EXPECT_FALSE(sound_->muted());
}

}  // namespace
