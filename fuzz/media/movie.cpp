// The movie opener over arbitrary bytes: open_stream refuses or plays; a
// played movie decodes (dropping most frames so that many are decoded), its
// frames are converted to RGB (the upload needs a GL context and takes the
// picture's fixed size, so it is left to the tests), and stopping always
// returns.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "core/memory_manager.h"
#include "media/video_stream.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream* stream = new Stream();
  stream->write(data, static_cast<int64_t>(size));
  stream->seek(0, kSeekSet);
  auto* video = new VideoStream();
  if (video->open_stream(stream)) {
    video->start_playback();
    video->frame_step = 25;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    while (std::chrono::steady_clock::now() < until) {
      video->update_picture();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    video->seek(1);
    video->stop_playback();
  }
  if (stream->size() != static_cast<int64_t>(size)) __builtin_trap();  // read, never grown
  tracked_delete(&video);
  tracked_delete(&stream);
  return 0;
}
