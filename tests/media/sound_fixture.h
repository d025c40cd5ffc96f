// A working directory with the file system and a sound system mixing into
// OpenAL Soft's wave file; what it wrote is read back after close_device.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_manager.h"
#include "media/sound.h"
#include "media/sound_stream.h"
#include "media_support.h"
#include "storage/fs.h"
#include "storage/stream.h"
#include "support/temp_dir.h"

namespace mediatest {

// Polls `done` every 5 ms for up to `limit`; true once it held.
template <class F>
bool wait_for(F&& done, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class SoundFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WaveOutput::configure();
    WaveOutput::set_device_present(true);
    enable_log();
    fs_ = new FS("");
    fs_->init();  // loose files only: no archive is expected
    sound_ = new Sound();
    ASSERT_TRUE(sound_->init());
  }
  void TearDown() override {
    tracked_delete(&sound_);
    tracked_delete(&fs_);
    WaveOutput::set_device_present(true);
    disable_log();
  }

  // Decodes a generated file into a new sound.
  SoundStream* sound_of(const std::string& name, int32_t channel) {
    Stream* stream = memory_stream(media_bytes(name));
    SoundStream* sound = sound_->create_sound(stream, channel);
    tracked_delete(&stream);
    return sound;
  }

  // Plays `sound` once to its end.
  static void play_through(SoundStream* sound) {
    sound->set_looping(false);
    sound->play();
    ASSERT_TRUE(wait_for([&] { return !sound->is_playing(); }));
  }

  // Silence between two plays, so that they come out as two bursts.
  static void pause_between() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

  // Closes the device, which completes the wave file, and answers its samples.
  std::vector<int16_t> close_device() {
    tracked_delete(&sound_);
    return WaveOutput::samples();
  }

  testsupport::TempDir dir_;
  FS* fs_ = nullptr;
  Sound* sound_ = nullptr;
};

}  // namespace mediatest
