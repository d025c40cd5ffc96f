#include "media/video_stream.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_manager.h"
#include "media_support.h"
#include "render/opengl.h"
#include "render/texture_loader.h"
#include "storage/stream.h"
#include "support/render_fixture.h"

namespace {

using mediatest::log_contains;
using mediatest::media_path;
using rendertest::Pixel;
using Clock = std::chrono::steady_clock;

// COLOURS.MP4 and AUDIOFIRST.MP4: 64x48, 25 fps, 100 frames; second i shows
// colour i of "RGBW" (red, lime, blue, white).
constexpr char kColours[] = "RGBW";
// The same colours as they come back from 4:2:0 YUV, drawn opaque.
constexpr Pixel kRed{253, 0, 0, 255};
constexpr Pixel kLime{0, 254, 0, 255};
constexpr Pixel kBlue{0, 0, 254, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kDrawnColours[] = {kRed, kLime, kBlue, kWhite};

// A colour within the rounding of the YUV conversions of encoder and decoder.
void expect_colour(Pixel actual, Pixel expected, const std::string& where) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], 3) << where << ", channel " << c;
}

// The colour letter of an opaque picture pixel (R, G, B, A); '?' for others.
char colour_of(const uint8_t* pixel) {
  const int r = pixel[0], g = pixel[1], b = pixel[2];
  if (pixel[3] != 255) return '?';
  auto high = [](int v) { return v > 200; };
  auto low = [](int v) { return v < 60; };
  if (high(r) && high(g) && high(b)) return 'W';
  if (high(r) && low(g) && low(b)) return 'R';
  if (low(r) && high(g) && low(b)) return 'G';
  if (low(r) && low(g) && high(b)) return 'B';
  if (high(r) && high(g) && low(b)) return 'Y';
  if (high(r) && low(g) && high(b)) return 'M';
  if (low(r) && high(g) && high(b)) return 'C';
  if (low(r) && low(g) && low(b)) return 'K';
  return '?';
}

// One frame picked up by the main thread: when (ms after start_playback),
// its video time and its colour at the centre.
struct Shown {
  double at;
  int64_t position;
  char colour;
};

// The frames go where the engine puts them: update_texture uploads into a
// real texture, under a window and renderer the size of the clips.
class VideoStreamTest : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    RenderTest::open(64, 48, 64, 48);
    mediatest::enable_log();
  }
  void TearDown() override {
    tracked_delete(&video_);
    tracked_delete(&source_);
    TextureLoader::free_texture(picture_.id());  // while the context lives
    mediatest::disable_log();
    RenderTest::TearDown();
  }

  bool open(const std::string& name) {
    source_ = new Stream(media_path(name), O_RDONLY);
    video_ = new VideoStream();
    return video_->open_stream(source_);
  }

  void start() {
    video_->start_playback();
    started_ = Clock::now();
  }

  double now() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
  }

  // The main thread's part for `ms`, or until `enough` holds: uploads every
  // new frame and notes it with the colour of its converted picture.
  template <class F>
  void watch(double ms, F&& enough) {
    const double until = now() + ms;
    while (now() < until && !enough()) {
      if (video_->new_frame) {
        video_->update_texture(picture_.id());
        const uint8_t* centre =
            video_->picture_pixels() + (video_->height() / 2 * video_->width() + video_->width() / 2) * 4;
        shown_.push_back({now(), video_->picture_position_ms(), colour_of(centre)});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void watch(double ms) {
    watch(ms, [] { return false; });
  }

  // Every frame shows the colour of its second.
  void expect_colours_match() const {
    for (const Shown& s : shown_) {
      ASSERT_GE(s.position, 0);
      ASSERT_LT(s.position, 4000);
      EXPECT_EQ(s.colour, kColours[s.position / 1000]) << "frame at " << s.position << " ms";
    }
  }

  // The uploaded picture over the whole base target, one pixel a texel.
  void draw_picture() {
    gl_->begin_target(0);
    gl_->draw_video_picture(picture_);
    gl_->end_target(0);
  }

  Stream* source_ = nullptr;
  OwnedTexture picture_;
  VideoStream* video_ = nullptr;
  Clock::time_point started_;
  std::vector<Shown> shown_;
};

TEST_F(VideoStreamTest, PlaysTheFirstVideoStreamOnTime) {
  for (const char* name : {"COLOURS.MP4", "AUDIOFIRST.MP4"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(open(name));
    EXPECT_EQ(video_->width(), 64);
    EXPECT_EQ(video_->height(), 48);
    EXPECT_EQ(video_->total_frames(), 100u);
    EXPECT_EQ(video_->duration_ms(), 4000u);
    EXPECT_FALSE(video_->has_frame);
    start();
    watch(4700);
    ASSERT_GT(shown_.size(), 40u);
    expect_colours_match();
    for (const Shown& s : shown_) {
      // Frames are offered one frame ahead of their time; the rest is load.
      EXPECT_NEAR(s.at, static_cast<double>(s.position), 300.0) << "frame at " << s.position;
    }
    // A movie of 100 frames offers frames 1 to 99; the 99th stays.
    EXPECT_EQ(shown_.back().position, 3920);
    EXPECT_TRUE(video_->has_frame);
    EXPECT_FALSE(video_->new_frame);
    const auto stopping = Clock::now();
    video_->stop_playback();
    EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(500)) << "an idle thread stops at once";
    tracked_delete(&video_);
    tracked_delete(&source_);
    shown_.clear();
  }
}

TEST_F(VideoStreamTest, FramesUploadedAtGivenTimesDrawInTheirColours) {
  ASSERT_TRUE(open("COLOURS.MP4"));
  start();
  int first_texture = -1;
  for (const double at : {500.0, 1500.0, 2500.0, 3500.0}) {
    SCOPED_TRACE(at);
    watch(at - now());
    ASSERT_FALSE(shown_.empty());
    const int64_t position = video_->picture_position_ms();
    EXPECT_NEAR(static_cast<double>(position), at, 300.0) << "the frame of this moment";
    ASSERT_GE(position, 0);
    ASSERT_LT(position, 4000);
    draw_picture();
    expect_colour(target_pixel(0, 32, 24), kDrawnColours[position / 1000], "centre");
    expect_colour(target_pixel(0, 0, 0), kDrawnColours[position / 1000], "corner");

    // Every frame replaces the pixels of one texture of the movie's size.
    if (first_texture == -1) first_texture = picture_.get();
    EXPECT_EQ(picture_.get(), first_texture);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(picture_.get()));
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
  }
}

// QUADRANTS.MP4: 64x48, one second of red top left, lime top right, blue
// bottom left and white bottom right.
TEST_F(VideoStreamTest, PictureIsDrawnUprightAndUnmirrored) {
  ASSERT_TRUE(open("QUADRANTS.MP4"));
  start();
  watch(1000, [&] { return !shown_.empty(); });
  ASSERT_FALSE(shown_.empty());
  draw_picture();
  // GL rows count from the bottom.
  expect_colour(target_pixel(0, 16, 36), kRed, "top left");
  expect_colour(target_pixel(0, 48, 36), kLime, "top right");
  expect_colour(target_pixel(0, 16, 12), kBlue, "bottom left");
  expect_colour(target_pixel(0, 48, 12), kWhite, "bottom right");
}

// BANDS.MP4: 320x240, eight bands of 30 rows, "RGBWYMCK" in the first second
// and "WYMCKRGB" in the second. Frames after the first reach the texture a
// strip of rows at a time; every strip must land in its rows, in full.
TEST_F(VideoStreamTest, LargerPicturesReachTheTextureStripByStrip) {
  ASSERT_TRUE(open("BANDS.MP4"));
  start();
  watch(3000, [&] { return !shown_.empty() && shown_.back().position >= 1200; });
  ASSERT_FALSE(shown_.empty());
  ASSERT_GE(shown_.front().position, 0);
  ASSERT_LT(shown_.front().position, 1000) << "the texture is made in the first second";
  ASSERT_GE(video_->picture_position_ms(), 1000);

  const int width = video_->width();
  const int height = video_->height();
  ASSERT_EQ(width, 320);
  ASSERT_EQ(height, 240);
  const uint8_t* picture = video_->picture_pixels();
  std::string bands;
  for (int band = 0; band < 8; ++band) {
    bands += colour_of(picture + (size_t(band * 30 + 15) * width + width / 2) * 4);
  }
  EXPECT_EQ(bands, "WYMCKRGB");

  std::vector<uint8_t> texels(size_t(width) * height * 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(picture_.get()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  int first_wrong_row = -1;
  for (int row = 0; row < height && first_wrong_row == -1; ++row) {
    const size_t at = size_t(row) * width * 4;
    if (std::memcmp(texels.data() + at, picture + at, size_t(width) * 4) != 0) first_wrong_row = row;
  }
  EXPECT_EQ(first_wrong_row, -1) << "the texture is the picture, row for row";
}

TEST_F(VideoStreamTest, LoopRestartsWithoutAGap) {
  ASSERT_TRUE(open("COLOURS.MP4"));
  video_->loop = true;
  start();
  watch(5500);
  expect_colours_match();
  size_t wrap = 0;
  for (size_t i = 1; i < shown_.size(); ++i) {
    if (shown_[i].position < shown_[i - 1].position) wrap = i;
  }
  ASSERT_GT(wrap, 0u) << "the movie started again";
  EXPECT_LE(shown_[wrap].position, 40);
  EXPECT_NEAR(shown_[wrap].at, 4000.0, 300.0);
  EXPECT_LT(shown_[wrap].at - shown_[wrap - 1].at, 150.0) << "one frame time, not a pause";
  EXPECT_TRUE(log_contains(L"Video: LOOP"));
}

TEST_F(VideoStreamTest, FrameStepTwoFinishesInHalfTheTime) {
  ASSERT_TRUE(open("COLOURS.MP4"));
  start();
  video_->frame_step = 2;
  watch(3000);
  expect_colours_match();
  ASSERT_FALSE(shown_.empty());
  EXPECT_GE(shown_.back().position, 3840);
  EXPECT_NEAR(shown_.back().at, 2000.0, 350.0);
}

TEST_F(VideoStreamTest, PauseAndResumeSkipThePausedTime) {
  ASSERT_TRUE(open("COLOURS.MP4"));
  start();
  watch(3000, [&] { return !shown_.empty() && shown_.back().position >= 1000; });
  video_->pause();
  const double paused_at = now();
  const size_t before = shown_.size();
  watch(1000);
  EXPECT_LE(shown_.size(), before + 1) << "at most the frame decoded as the pause came";
  video_->resume();
  const double pause = now() - paused_at;
  watch(4000, [&] { return shown_.back().position >= 3000; });
  expect_colours_match();
  ASSERT_GE(shown_.back().position, 3000);
  EXPECT_NEAR(shown_.back().at, 3000.0 + pause, 300.0);
}

TEST_F(VideoStreamTest, SeekMovesEitherWayAndKeepsThePace) {
  ASSERT_TRUE(open("COLOURS.MP4"));
  start();
  watch(300);
  video_->seek(0);     // ignored
  video_->seek(4000);  // the end: ignored
  video_->seek(2500);
  const double forward = now();
  shown_.clear();
  watch(1000, [&] { return !shown_.empty() && shown_.back().position >= 2000; });
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_.back().colour, 'B');
  EXPECT_LT(shown_.back().at - forward, 300.0);
  watch(600);
  const Shown first = shown_.front(), last = shown_.back();
  EXPECT_NEAR(last.at - first.at, static_cast<double>(last.position - first.position), 200.0)
      << "after the seek the movie plays at its own pace";

  video_->seek(1000);
  const double backward = now();
  shown_.clear();
  watch(1000, [&] { return !shown_.empty() && shown_.back().position < 2000; });
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_.back().colour, 'G');
  EXPECT_LT(shown_.back().at - backward, 300.0) << "a seek back does not freeze the picture";
  expect_colours_match();
}

TEST_F(VideoStreamTest, BadInputIsRefused) {
  struct Case {
    const char* label;
    std::string bytes;
    const wchar_t* message;
  };
  const Case cases[] = {
      {"empty", "", L"Video: unable to open file\n"},
      {"text", std::string(5000, 'x'), L"Video: unable to open file\n"},
      {"audio only", mediatest::media_bytes("NOVIDEO.MP4"), L"Video: Didn't find a video stream\n"},
  };
  for (const Case& c : cases) {
    Stream* stream = mediatest::memory_stream(c.bytes);
    VideoStream* video = new VideoStream();
    EXPECT_FALSE(video->open_stream(stream)) << c.label;
    EXPECT_TRUE(log_contains(c.message)) << c.label;
    video->start_playback();  // refused without an open stream
    video->stop_playback();
    tracked_delete(&video);
    tracked_delete(&stream);
  }
  VideoStream* video = new VideoStream();
  EXPECT_FALSE(video->open_stream(nullptr));
  tracked_delete(&video);
}

TEST_F(VideoStreamTest, ContainerWithoutFrameCountShowsNothingAndDoesNotSpin) {
  ASSERT_TRUE(open("COLOURS.MKV"));
  EXPECT_EQ(video_->total_frames(), 0u);
  video_->loop = true;
  start();
  watch(600);
  EXPECT_TRUE(shown_.empty());
  EXPECT_FALSE(video_->has_frame);
  EXPECT_FALSE(log_contains(L"Video: LOOP")) << "nothing to loop: no restart after restart";
  const auto stopping = Clock::now();
  video_->stop_playback();
  EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(500));
}

// COLOURS.MP4 with every sample duration of its time-to-sample table set to
// 0: the stream has no frame rate and no duration, but a frame count.
TEST_F(VideoStreamTest, StreamWithoutFrameRatePlaysAtTheDefaultPace) {
  std::string bytes = mediatest::media_bytes("COLOURS.MP4");
  const size_t box = bytes.find("stts");
  ASSERT_NE(box, std::string::npos);
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) << 24 |
                                 static_cast<uint8_t>(bytes[at + 1]) << 16 |
                                 static_cast<uint8_t>(bytes[at + 2]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 3]));
  };
  const uint32_t entries = be32(box + 8);
  ASSERT_LT(entries, 100u);
  for (uint32_t i = 0; i < entries; ++i) {
    for (size_t k = 0; k < 4; ++k) bytes[box + 16 + i * 8 + k] = '\0';  // the sample delta
  }
  source_ = mediatest::memory_stream(bytes);
  video_ = new VideoStream();
  ASSERT_TRUE(video_->open_stream(source_));
  EXPECT_EQ(video_->total_frames(), 100u);
  start();
  watch(1000);
  // 40 ms a frame when nothing tells the rate.
  EXPECT_NEAR(static_cast<double>(shown_.size()), 25.0, 12.0);
  int red = 0;
  for (const Shown& s : shown_) {
    red += s.colour == 'R';
    EXPECT_TRUE(s.colour == 'R' || s.colour == 'G') << "no further than the second second";
  }
  EXPECT_GE(red, 15);
  const auto stopping = Clock::now();
  video_->stop_playback();
  EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(500));
}

TEST_F(VideoStreamTest, StopAndDestroyAtAnyTime) {
  VideoStream* never_started = new VideoStream();
  const auto stopping = Clock::now();
  never_started->stop_playback();
  EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(50));
  tracked_delete(&never_started);

  ASSERT_TRUE(open("COLOURS.MP4"));
  start();
  watch(200);
  video_->pause();
  video_->stop_playback();  // while held
  EXPECT_FALSE(video_->new_frame);
  start();                  // a second thread after a stop
  watch(300);
  EXPECT_TRUE(video_->has_frame);
  tracked_delete(&video_);  // destroying a playing video stops it first
}

TEST_F(VideoStreamTest, MemorySourceIsReadNotGrown) {
  Stream* memory = mediatest::memory_stream(mediatest::media_bytes("COLOURS.MP4"));
  const int64_t size = memory->size();
  const size_t entries = MemoryManager::live_entries();
  video_ = new VideoStream();
  ASSERT_TRUE(video_->open_stream(memory));
  EXPECT_NE(MemoryManager::report().find("VideoStream::load: " + std::to_string(64 * 48 * 4)),
            std::string::npos);
  start();
  video_->frame_step = 4;
  watch(2000, [&] { return !shown_.empty() && shown_.back().position >= 3800; });
  expect_colours_match();
  EXPECT_EQ(memory->size(), size);
  tracked_delete(&video_);
  TextureLoader::free_texture(picture_.id());
  EXPECT_EQ(MemoryManager::live_entries(), entries)
      << "the video, its picture and its texture are gone";
  tracked_delete(&memory);
}

// The scene clock pauses, resumes, seeks and changes speed while the main
// thread converts; run under ThreadSanitizer too.
TEST_F(VideoStreamTest, ClockAndMainThreadTogether) {
  ASSERT_TRUE(open("COLOURS.MP4"));
  video_->loop = true;
  start();
  std::atomic<bool> done{false};
  std::thread clock([&] {
    for (int i = 0; !done; ++i) {
      switch (i % 5) {
        case 0: video_->pause(); break;
        case 1: video_->resume(); break;
        case 2: video_->seek(static_cast<uint64_t>(100 + (i * 370) % 3800)); break;
        case 3: video_->frame_step = 1 + i % 3; break;
        default: break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  watch(1500);
  done = true;
  clock.join();
  video_->resume();
  expect_colours_match();
  video_->stop_playback();
}

}  // namespace
