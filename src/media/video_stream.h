// A movie's video stream, decoded by FFmpeg on a thread of its own and paced
// in real time (not to the render rate); the newest frame waits for the main
// thread, which converts it to RGB and uploads it as a texture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/uniobj.h"
#include "media/av_handles.h"

class Stream;
struct AVStream;

// Threads: open_stream on the script preload thread or the main thread before
// anyone else uses the object; start_playback, pause, resume, seek and
// frame_step from the thread that runs the scene clock; update_texture on the
// main thread (GL); the decode thread owns the demuxer and the decoder while
// it runs. stop_playback and the destructor may come from any of them and
// return once the decode thread has ended; the owner must not destroy the
// video while the main thread is inside update_texture.
class VideoStream : private UniObj {
 public:
  VideoStream();
  ~VideoStream() override;
  bool init() override { return true; }

  // Sets up demuxing and decoding over `source`, which the caller keeps alive
  // until the video is destroyed. False, with one log line, for anything that
  // is not a movie with a decodable video stream.
  bool open_stream(Stream* source);
  void start_playback();
  // Returns once the decode thread has ended; at once when none runs.
  void stop_playback();
  void pause();
  void resume();
  // Moves to `position_ms` of video time; 0 and positions from the end on are
  // ignored.
  void seek(uint64_t position_ms);
  // When a new frame waits: converts it to the picture and uploads that into
  // `texture` (a GL texture name, -1 = none) through TextureLoader, which
  // keeps a texture of the picture's size and replaces its pixels (strip by
  // strip as they are converted, once the texture exists).
  // Main thread, with the GL context current.
  void update_texture(int& texture);
  // The conversion half of update_texture, for users without a GL context:
  // when a new frame waits, converts it into picture_pixels and answers true.
  // Main thread.
  bool update_picture();

  int width() const { return width_; }
  int height() const { return height_; }
  uint64_t total_frames() const { return total_frames_; }
  uint64_t duration_ms() const { return duration_ms_; }
  // The picture of the last conversion, width x height pixels of 4 bytes (R,
  // G, B and an opaque alpha of 255), top row first, and the presentation
  // time of its frame in ms; main thread.
  const uint8_t* picture_pixels() const { return picture_data_[0]; }
  int64_t picture_position_ms() const { return picture_position_ms_; }

  // Shows one of every `frame_step` decoded frames (fast playback).
  std::atomic<int32_t> frame_step{1};
  // Restarts at the end instead of keeping the last frame.
  std::atomic<bool> loop{false};
  // A decoded frame waits for update_texture.
  std::atomic<bool> new_frame{false};
  // At least one frame was offered since start_playback.
  std::atomic<bool> has_frame{false};

 private:
  enum class PassEnd { Finished, Interrupted };
  // The decode thread's state of the pass in progress; a pass may be
  // interrupted (pause, seek) and continued.
  struct PassState {
    int skipped = 0;             // frames dropped since the last shown one
    bool seek_pending = false;   // the next shown frame sets the clock to seek_position
    uint64_t seek_position = 0;
    bool offered = false;        // a frame of this pass was offered
  };

  void release_decoder();
  void decode_loop(std::stop_token stop);
  PassEnd decode_pass(std::stop_token stop, PassState& pass);
  // Next frame of the video stream into decoding_; false at the end of the
  // stream, on a decoding error or when interrupted.
  bool receive_frame(std::stop_token stop);
  bool seek_to(uint64_t position_ms);
  uint64_t frame_time_ms(const AVFrame* frame) const;
  // The waiting frame, moved out of the hand-over slot; null when none waits.
  const AVFrame* take_frame();
  // Makes converter_ fit the frame and notes its time; false when it cannot.
  bool begin_conversion(const AVFrame& frame);
  // Rows a strip of the frame is converted and uploaded in; 0 when the frame
  // must be converted whole (its planes do not all follow the rows).
  int strip_rows(const AVFrame& frame) const;
  // Source rows [first_row, first_row + rows) into the picture; answers how
  // many more rows of the picture are finished (negative on failure).
  int convert_rows(const AVFrame& frame, int first_row, int rows);
  // Rows of the picture into the texture update_texture keeps.
  void upload_picture_rows(int first_row, int rows, int texture);
  // Wakes the decode thread after a change of hold or seek state.
  void wake();
  bool interrupted(const std::stop_token& stop) const;

  // Declaration order is release order in reverse: the demuxer goes before
  // the I/O context it reads through.
  AVIOHandle io_;
  AVFormatHandle format_;
  AVCodecHandle codec_;
  AVStream* video_ = nullptr;   // inside format_
  int32_t stream_index_ = -1;
  Stream* source_ = nullptr;    // not owned

  AVPacketHandle packet_;       // decode thread
  AVFrameHandle decoding_;      // decode thread: the frame being decoded
  AVFrameHandle shown_;         // the offered frame; guarded by frame_lock_
  AVFrameHandle converting_;    // main thread: the frame being converted
  SwsHandle converter_;         // main thread, for frames of this format and size:
  int converter_format_ = -1;
  int converter_width_ = 0;
  int converter_height_ = 0;

  AVBlockHandle picture_buffer_;  // width x height x 4, registered "VideoStream::load"
  uint8_t* picture_data_[4] = {};
  int picture_linesize_[4] = {};
  int width_ = 0;
  int height_ = 0;
  int64_t picture_position_ms_ = -1;

  uint64_t total_frames_ = 0;
  int64_t stream_duration_ = 0;
  uint64_t duration_ms_ = 0;
  uint64_t rate_frame_time_ms_ = 0;  // from the stream's frame rate; 0 = unknown
  bool opened_ = false;

  // Pacing state, owned by the decode thread while it runs.
  uint64_t frame_counter_ = 0;  // frames decoded in the current pass
  int64_t start_time_ = 0;      // monotonic ms of video time 0
  uint64_t elapsed_ = 0;        // video ms shown in the current pass

  // Hand-overs from the clock thread to the decode thread.
  std::atomic<bool> held_{false};
  std::atomic<int64_t> pause_started_{0};  // monotonic ms of pause, 0 = not paused
  std::atomic<int64_t> paused_ms_{0};      // paused time the decode thread has yet to skip
  std::atomic<uint64_t> seek_target_{0};
  std::atomic<bool> seek_requested_{false};

  // frame_lock_ guards shown_ (the one hand-over slot between the decode
  // thread and update_texture). wake_lock_ only orders the decode thread's
  // waits with the flags above. Both are leaves; never held together.
  std::mutex frame_lock_;
  std::mutex wake_lock_;
  std::condition_variable_any wake_;

  std::jthread thread_;  // last: stopped and joined before anything above goes
};
