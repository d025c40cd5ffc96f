// Picture decoding over arbitrary bytes: PNG by its signature, anything else
// as JPEG. A decoded picture is read whole (so short buffers show up) and,
// when small, encoded again as a save preview would be.
#include <cstddef>
#include <cstdint>

#include "core/memory_manager.h"
#include "render/texture_loader.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageData image;
  if (!TextureLoader::load_image_memory(data, size, image)) {
    if (image.pixels != nullptr) __builtin_trap();
    return 0;
  }
  if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr) __builtin_trap();
  const size_t channels = image.has_alpha ? 4 : 3;
  const size_t bytes = size_t(image.width) * size_t(image.height) * channels;
  volatile uint8_t sum = 0;  // keeps the reads
  for (size_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum ^ image.pixels[i]);
  if (!image.has_alpha && bytes <= 64 * 64 * 3) {
    Stream* out = new Stream();
    if (!TextureLoader::make_image(image.pixels, out, image.width, image.height)) __builtin_trap();
    tracked_delete(&out);
  }
  tracked_free(&image.pixels);
  return 0;
}
