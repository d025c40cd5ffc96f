#include "media/video_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/log.h"
#include "core/memory_manager.h"
#include "media/stream_seek.h"
#include "render/texture_loader.h"
#include "storage/stream.h"

namespace {

constexpr int kIOBufferSize = 4096;
// Largest picture accepted: the picture buffer and the converter are sized from
// the container's header, which may come from a damaged file.
constexpr int64_t kMaxPixels = 8192LL * 8192LL;
// No scaler is named: the picture has the frame's size, so swscale takes its
// direct colour conversion.
constexpr int kConvertFlags = 0;
// Frames become 4-byte texels, R G B and an opaque alpha (swscale fills it for
// sources without one). GL drivers keep colour textures in 4-byte texels, so
// these rows are copied into the texture as they are; 3-byte rows would have
// to be widened first, a pass over every pixel of every frame.
constexpr AVPixelFormat kPictureFormat = AV_PIX_FMT_RGBA;
constexpr bool kPictureHasAlpha = true;
// The rows converted and uploaded together take about this much as texels,
// so that they are still in the cache when the driver copies them.
constexpr size_t kStripBytes = 128 * 1024;
// Frame time when neither the stream's rates nor its time stamps give one.
constexpr uint64_t kDefaultFrameTimeMs = 40;

// Pacing runs on the monotonic clock: a step of the wall clock (a time
// synchronisation) must neither freeze nor rush a playing movie. Never 0,
// which marks "not paused".
using PaceClock = std::chrono::steady_clock;
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(PaceClock::now().time_since_epoch())
             .count() + 1;
}
PaceClock::time_point pace_point(int64_t ms) {
  return PaceClock::time_point(std::chrono::milliseconds(ms - 1));
}

// FFmpeg's custom I/O over an engine stream (opaque = the Stream).
int io_read(void* opaque, uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  const int64_t got = static_cast<Stream*>(opaque)->read(buffer, size);
  return got <= 0 ? AVERROR_EOF : static_cast<int>(got);
}

// The size is not offered; FFmpeg then asks for (-1 from the end) to learn
// it, which seek_within answers without growing a memory stream.
int64_t io_seek(void* opaque, int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) return -1;
  return seek_within(static_cast<Stream*>(opaque), offset, whence & ~AVSEEK_FORCE);
}

// 1000 / rate in whole ms; 0 when the rate is unknown or above 1000 frames a second.
uint64_t rate_frame_time(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return 0;
  return static_cast<uint64_t>(1000LL * rate.den / rate.num);
}

}  // namespace

VideoStream::VideoStream() : UniObj(0, ObjectKind::Video) {
  if (verbose_level > 2) {
    std::printf("[%p] video created\n", static_cast<void*>(this));
    std::fflush(stdout);
  }
}

VideoStream::~VideoStream() {
  if (verbose_level > 2) {
    std::printf("[%p] video destroyed\n", static_cast<void*>(this));
    std::fflush(stdout);
  }
  stop_playback();
  if (opened_) release_decoder();
  if (picture_buffer_) MemoryManager::forget(picture_buffer_.get());
}

bool VideoStream::open_stream(Stream* source) {
  if (opened_) release_decoder();
  av_log_set_level(AV_LOG_WARNING);
  source_ = source;

  AVFormatHandle format(avformat_alloc_context());
  auto* io_buffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
  AVIOHandle io;
  if (io_buffer != nullptr && source != nullptr && source->handle() != -1) {
    io.reset(avio_alloc_context(io_buffer, kIOBufferSize, 0, source, io_read, nullptr, io_seek));
  }
  if (!io) av_free(io_buffer);
  if (!format || !io) {
    Log::error(this, L"Video: unable to open file\n");
    return false;
  }
  format->pb = io.get();
  AVFormatContext* opening = format.release();
  if (avformat_open_input(&opening, "dummyFilename", nullptr, nullptr) < 0) {
    // FFmpeg freed the format context; the I/O context is still ours.
    Log::error(this, L"Video: unable to open file\n");
    return false;
  }
  format.reset(opening);

  AVStream* video = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      video = format->streams[i];
      break;
    }
  }
  if (video == nullptr) {
    Log::error(this, L"Video: Didn't find a video stream\n");
    return false;
  }

  const AVCodecParameters* parameters = video->codecpar;
  if (parameters->codec_id == AV_CODEC_ID_WMV3) {
    // Its containers do not record a usable frame count: the movie ends when
    // the decoder runs dry.
    total_frames_ = INT32_MAX;
    stream_duration_ = video->duration;
    duration_ms_ = UINT64_MAX;
  } else {
    total_frames_ = video->nb_frames > 0 ? static_cast<uint64_t>(video->nb_frames) : 0;
    stream_duration_ = video->duration;
    duration_ms_ = 0;
    if (video->duration > 0 && video->time_base.num > 0 && video->time_base.den > 0) {
      duration_ms_ = static_cast<uint64_t>(
          av_rescale_q_rnd(video->duration, video->time_base, AVRational{1, 1000}, AV_ROUND_DOWN));
    }
  }

  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) {
    Log::error(this, L"Video: Codec not found\n");
    return false;
  }
  AVCodecHandle codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0) {
    Log::error(this, L"Video: Could not open codec\n");
    return false;
  }
  codec->thread_count = 1;  // one decode thread per movie is the whole budget
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    Log::error(this, L"Video: Could not open codec\n");
    return false;
  }

  const int width = codec->width;
  const int height = codec->height;
  if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxPixels ||
      av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0) {
    Log::error(this, L"Video: Invalid frame size %ix%i\n", width, height);
    return false;
  }

  AVFrameHandle decoding(av_frame_alloc());
  AVFrameHandle shown(av_frame_alloc());
  AVFrameHandle converting(av_frame_alloc());
  AVPacketHandle packet(av_packet_alloc());
  if (!decoding || !shown || !converting || !packet) {
    Log::error(this, L"Video: Could not open codec\n");
    return false;
  }

  // The picture keeps its size for the life of the object: a second
  // open_stream of another size gets a new one.
  if (picture_buffer_ && (width != width_ || height != height_)) {
    MemoryManager::forget(picture_buffer_.get());
    picture_buffer_.reset();
  }
  if (!picture_buffer_) {
    const int bytes = av_image_get_buffer_size(kPictureFormat, width, height, 1);
    picture_buffer_.reset(bytes > 0 ? static_cast<uint8_t*>(av_malloc(static_cast<size_t>(bytes)))
                                : nullptr);
    if (!picture_buffer_) {
      Log::error(this, L"Video: Could not open codec\n");
      return false;
    }
    MemoryManager::register_block(picture_buffer_.get(), static_cast<size_t>(bytes), "VideoStream::load");
    av_image_fill_arrays(picture_data_, picture_linesize_, picture_buffer_.get(), kPictureFormat, width,
                         height, 1);
  }
  width_ = width;
  height_ = height;

  // The container may not name the pixel format before the first frame; the
  // converter follows the frames' own format in update_texture.
  AVPixelFormat source_format = codec->pix_fmt;
  if (source_format == AV_PIX_FMT_NONE) source_format = codec->sw_pix_fmt;
  if (source_format == AV_PIX_FMT_NONE) source_format = AV_PIX_FMT_YUV420P;
  converter_.reset(sws_getContext(width, height, source_format, width, height, kPictureFormat,
                                  kConvertFlags, nullptr, nullptr, nullptr));
  converter_format_ = source_format;
  converter_width_ = width;
  converter_height_ = height;

  rate_frame_time_ms_ = rate_frame_time(video->avg_frame_rate);
  if (rate_frame_time_ms_ == 0) rate_frame_time_ms_ = rate_frame_time(video->r_frame_rate);
  if (total_frames_ == 0) {
    Log::error(this, L"Video: the container records no frame count; nothing will be shown\n");
  }

  io_ = std::move(io);
  format_ = std::move(format);
  codec_ = std::move(codec);
  decoding_ = std::move(decoding);
  shown_ = std::move(shown);
  converting_ = std::move(converting);
  packet_ = std::move(packet);
  video_ = video;
  stream_index_ = video->index;
  frame_counter_ = 0;
  picture_position_ms_ = -1;
  opened_ = true;
  return true;
}

void VideoStream::release_decoder() {
  stop_playback();
  {
    std::lock_guard guard(frame_lock_);
    shown_.reset();
  }
  format_.reset();
  io_.reset();
  codec_.reset();
  decoding_.reset();
  converting_.reset();
  packet_.reset();
  converter_.reset();
  video_ = nullptr;
  stream_index_ = -1;
  opened_ = false;
}

void VideoStream::start_playback() {
  if (!opened_) return;
  stop_playback();
  start_time_ = now_ms();
  elapsed_ = 0;
  held_ = false;
  pause_started_ = 0;
  paused_ms_ = 0;
  has_frame = false;
  thread_ = std::jthread([this](std::stop_token stop) { decode_loop(stop); });
}

void VideoStream::stop_playback() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  new_frame = false;
  held_ = false;
}

void VideoStream::pause() {
  int64_t expected = 0;
  pause_started_.compare_exchange_strong(expected, now_ms());
  held_ = true;
  wake();
}

void VideoStream::resume() {
  // Only the duration crosses to the decode thread, never the time stamp.
  const int64_t started = pause_started_.exchange(0);
  if (started != 0) paused_ms_ += std::max<int64_t>(0, now_ms() - started);
  held_ = false;
  wake();
}

void VideoStream::seek(uint64_t position_ms) {
  if (position_ms == 0 || position_ms >= duration_ms_) return;
  seek_target_ = position_ms;
  seek_requested_ = true;
  wake();
}

void VideoStream::wake() {
  // Taking the lock orders the flag change with a waiter's check of it.
  { std::lock_guard guard(wake_lock_); }
  wake_.notify_all();
}

bool VideoStream::interrupted(const std::stop_token& stop) const {
  return stop.stop_requested() || held_ || seek_requested_;
}

void VideoStream::decode_loop(std::stop_token stop) {
  elapsed_ = 0;
  frame_counter_ = 0;
  PassState pass;
  bool finished = false;   // a pass ended and nothing more is decoded until a seek
  bool loop_seek = false;  // the end of a looping pass asks for the start

  while (!stop.stop_requested()) {
    if (loop_seek || seek_requested_.exchange(false)) {
      const uint64_t target = loop_seek ? 1 : seek_target_.load();
      if (loop_seek) pass.offered = false;
      loop_seek = false;
      if (seek_to(target)) {
        pass.seek_pending = true;
        pass.seek_position = target;
        finished = false;
      }
    }
    if (held_ || finished) {
      std::unique_lock lock(wake_lock_);
      wake_.wait(lock, stop, [&] { return seek_requested_ || (!held_ && !finished); });
      continue;
    }

    if (decode_pass(stop, pass) == PassEnd::Interrupted) continue;
    if (held_) continue;  // the end is handled once the pause is over
    if (loop && pass.offered) {
      loop_seek = true;
      frame_counter_ = 0;
      Log::info(this, L"Video: LOOP");
    } else {
      // Without loop the last offered frame stays the picture. A looping pass
      // that offered nothing would only restart again at once.
      finished = true;
    }
  }
  new_frame = false;
}

VideoStream::PassEnd VideoStream::decode_pass(std::stop_token stop, PassState& pass) {
  for (;;) {
    if (interrupted(stop)) return PassEnd::Interrupted;
    if (frame_counter_ >= total_frames_) return PassEnd::Finished;
    if (!receive_frame(stop)) {
      return interrupted(stop) ? PassEnd::Interrupted : PassEnd::Finished;
    }
    start_time_ += paused_ms_.exchange(0);

    frame_counter_ += 1;
    const int32_t step = frame_step;
    if (step > 1 && pass.skipped < step - 1) {
      ++pass.skipped;  // dropped: neither shown nor waited for
      av_frame_unref(decoding_.get());
      continue;
    }
    pass.skipped = 0;

    const uint64_t frame_time = frame_time_ms(decoding_.get());
    elapsed_ += frame_time;
    if (pass.seek_pending) {
      const int64_t stamp = decoding_->pkt_dts != AV_NOPTS_VALUE ? decoding_->pkt_dts
                                                                  : decoding_->best_effort_timestamp;
      if (stamp != AV_NOPTS_VALUE && stream_duration_ > 0 && total_frames_ < INT64_MAX) {
        const int64_t index = av_rescale_rnd(std::max<int64_t>(stamp, 0),
                                             static_cast<int64_t>(total_frames_), stream_duration_,
                                             AV_ROUND_DOWN);
        frame_counter_ = std::min<uint64_t>(static_cast<uint64_t>(index) + 1, total_frames_);
      }
      // This frame is due one frame time from now and shows video time
      // the sought position, whichever way the seek went.
      start_time_ =
          now_ms() + static_cast<int64_t>(frame_time) - static_cast<int64_t>(pass.seek_position);
      elapsed_ = pass.seek_position;
      pass.seek_pending = false;
    }

    if (total_frames_ > frame_counter_) {
      {
        std::lock_guard guard(frame_lock_);
        av_frame_unref(shown_.get());
        av_frame_move_ref(shown_.get(), decoding_.get());
      }
      new_frame = true;
      has_frame = true;
      pass.offered = true;
    } else {
      av_frame_unref(decoding_.get());  // the frame that completes the count is never shown
    }

    const int64_t due = start_time_ + static_cast<int64_t>(elapsed_);
    if (now_ms() < due) {
      std::unique_lock lock(wake_lock_);
      wake_.wait_until(lock, stop,
                       pace_point(due),
                       [&] { return seek_requested_.load(); });
    }
  }
}

bool VideoStream::receive_frame(std::stop_token stop) {
  for (;;) {
    const int received = avcodec_receive_frame(codec_.get(), decoding_.get());
    if (received == 0) return true;
    if (received != AVERROR(EAGAIN)) return false;  // drained, or a decoding error
    if (stop.stop_requested()) return false;
    if (av_read_frame(format_.get(), packet_.get()) < 0) {
      // End of input: the decoder gives back the frames it still holds.
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    if (packet_->stream_index == stream_index_) {
      // A packet the decoder rejects is skipped; the next key frame recovers.
      avcodec_send_packet(codec_.get(), packet_.get());
    }
    av_packet_unref(packet_.get());
  }
}

bool VideoStream::seek_to(uint64_t position_ms) {
  const int64_t position = static_cast<int64_t>(std::min<uint64_t>(position_ms, INT64_MAX / 4));
  int64_t timestamp = av_rescale_q(position, AVRational{1, 1000}, video_->time_base);
  if (video_->start_time != AV_NOPTS_VALUE) timestamp += video_->start_time;
  if (av_seek_frame(format_.get(), stream_index_, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(codec_.get());
  frame_counter_ = 0;
  return true;
}

uint64_t VideoStream::frame_time_ms(const AVFrame* frame) const {
  if (rate_frame_time_ms_ != 0) return rate_frame_time_ms_;
  // No usable rate: the average spacing of the time stamps so far.
  if (frame->pkt_dts != AV_NOPTS_VALUE && frame->pkt_dts > 0 && frame_counter_ > 0 &&
      video_->time_base.num > 0 && video_->time_base.den > 0) {
    const int64_t dts_ms = av_rescale_q(frame->pkt_dts, video_->time_base, AVRational{1, 1000});
    const uint64_t spacing = static_cast<uint64_t>(dts_ms) / frame_counter_;
    if (spacing > 0) return spacing;
  }
  return kDefaultFrameTimeMs;
}

void VideoStream::update_texture(int& texture) {
  const AVFrame* frame = take_frame();
  if (frame == nullptr || !begin_conversion(*frame)) return;
  const int rows = strip_rows(*frame);
  if (rows == 0 || !TextureLoader::holds(texture, width_, height_, kPictureHasAlpha)) {
    convert_rows(*frame, 0, frame->height);
    TextureLoader::upload(width_, height_, picture_data_[0], kPictureHasAlpha, texture);
  } else {
    // A strip of the frame at a time: the rows each strip finishes go to the
    // texture while they are still in the cache. A scaling converter may
    // finish rows later than it reads them; it says how many it finished.
    int ready = 0;
    for (int y = 0; y < frame->height; y += rows) {
      const int finished =
          std::min(convert_rows(*frame, y, std::min(rows, frame->height - y)), height_ - ready);
      if (finished <= 0) continue;
      upload_picture_rows(ready, finished, texture);
      ready += finished;
    }
    if (ready < height_) upload_picture_rows(ready, height_ - ready, texture);
  }
  // Converted: the frame goes back to the decoder's pool at once.
  av_frame_unref(converting_.get());
}

void VideoStream::upload_picture_rows(int first_row, int rows, int texture) {
  TextureLoader::upload_rows(width_, height_, first_row, rows,
                             picture_data_[0] + ptrdiff_t{first_row} * picture_linesize_[0],
                             kPictureHasAlpha, texture);
}

bool VideoStream::update_picture() {
  const AVFrame* frame = take_frame();
  if (frame == nullptr || !begin_conversion(*frame)) return false;
  convert_rows(*frame, 0, frame->height);
  av_frame_unref(converting_.get());
  return true;
}

const AVFrame* VideoStream::take_frame() {
  if (!new_frame) return nullptr;
  // Only the hand-over is locked: the decode thread goes on with the next
  // frame while this one is converted and uploaded.
  std::lock_guard guard(frame_lock_);
  new_frame = false;
  if (!shown_ || !converting_) return nullptr;
  av_frame_unref(converting_.get());
  av_frame_move_ref(converting_.get(), shown_.get());
  return converting_.get();
}

bool VideoStream::begin_conversion(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (frame.width <= 0 || frame.height <= 0 || av_pix_fmt_desc_get(format) == nullptr) {
    return false;
  }
  // Follows the frame's own format and size, which the container may not
  // have announced; a frame of another size is scaled to the picture.
  if (!converter_ || frame.format != converter_format_ || frame.width != converter_width_ ||
      frame.height != converter_height_) {
    converter_.reset(sws_getContext(frame.width, frame.height, format, width_, height_,
                                    kPictureFormat, kConvertFlags, nullptr, nullptr, nullptr));
    converter_format_ = frame.format;
    converter_width_ = frame.width;
    converter_height_ = frame.height;
  }
  if (!converter_) {
    Log::error(this, L"Video: unable to convert a frame of format %d\n", frame.format);
    return false;
  }
  const int64_t stamp = frame.best_effort_timestamp;
  picture_position_ms_ =
      stamp == AV_NOPTS_VALUE ? -1 : av_rescale_q(stamp, video_->time_base, AVRational{1, 1000});
  return true;
}

int VideoStream::strip_rows(const AVFrame& frame) const {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  // A palette is no plane of rows; a Bayer pattern spans row pairs.
  if (format == nullptr ||
      (format->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_HWACCEL)) != 0) {
    return 0;
  }
  // Strips start on a row of every chroma plane.
  const int multiple = 1 << format->log2_chroma_h;
  const int rows = static_cast<int>(kStripBytes / (size_t(width_) * 4)) / multiple * multiple;
  return std::max(rows, multiple);
}

int VideoStream::convert_rows(const AVFrame& frame, int first_row, int rows) {
  // swscale takes a slice by the address of its first row in every plane;
  // chroma planes have their own, smaller number of rows.
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  const uint8_t* slice[AV_NUM_DATA_POINTERS] = {};
  for (int plane = 0; plane < 4 && frame.data[plane] != nullptr; ++plane) {
    const int shift = plane == 1 || plane == 2 ? format->log2_chroma_h : 0;
    slice[plane] = frame.data[plane] + ptrdiff_t{first_row >> shift} * frame.linesize[plane];
  }
  return sws_scale(converter_.get(), slice, frame.linesize, first_row, rows, picture_data_,
                   picture_linesize_);
}
