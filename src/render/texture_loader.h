// Pictures into pixels and textures: JPEG and PNG decoding from the file
// system or from memory, texture creation, upload and release with memory
// accounting, and the JPEG encoding of a screenshot for save games.
// The decoders (load_*, preload) may run on any thread; everything that calls
// GL runs on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/uniobj.h"

class Stream;

// A decoded picture, owned by its caller: `pixels` (from the tracked
// allocator) is released with tracked_free, or handed to upload_image, which
// does. Rows run from the picture's top row down, tightly packed: 3 bytes a
// pixel (R, G, B) for JPEG, 4 (R, G, B, A) for PNG.
struct ImageData {
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;
  bool has_alpha = false;
};

// Every operation is static; the class is never instantiated.
class TextureLoader : private UniObj {
 public:
  ~TextureLoader() override;
  bool init() override { return true; }

  // Larger pictures are refused before any pixel buffer is allocated: no
  // driver takes a texture wider or higher than this.
  static constexpr int32_t kMaxSide = 16384;
  static constexpr int64_t kMaxPixels = int64_t{1} << 26;

  // Texture ids are GL texture names, -1 = none. The accounting entry of a
  // texture is keyed by the address of the int that holds its id.
  static void create_texture(int& tex);
  static void free_texture(int& tex);
  // Leaves `tex` holding a texture with these pixels: width x height pixels
  // of 4 bytes (R, G, B, A) with `has_alpha`, else of 3 (R, G, B; kept as
  // opaque 4-byte texels). When it already holds one of the same size and
  // format, the pixels are replaced in place.
  static bool upload(int width, int height, const uint8_t* pixels, bool has_alpha, int& tex);
  // Whether `tex` holds a width x height texture that upload made from
  // pixels with this has_alpha, so that upload_rows can replace its rows.
  static bool holds(int tex, int width, int height, bool has_alpha);
  // Replaces rows [first_row, first_row + rows) of such a texture with
  // `pixels`, those rows laid out as for upload: a picture can be handed over
  // in strips while each is still in the cache. False, with nothing changed,
  // when `tex` holds no such texture or the rows lie outside it.
  static bool upload_rows(int width, int height, int first_row, int rows, const uint8_t* pixels,
                          bool has_alpha, int tex);
  // upload, then releases img.pixels.
  static bool upload_image(ImageData& img, int& tex);

  static bool load_tex_jpeg(const uint8_t* data, size_t size, ImageData& out);
  static bool load_tex_png(const uint8_t* data, size_t size, ImageData& out);
  // PNG by its signature, anything else as JPEG.
  static bool load_image_memory(const uint8_t* data, size_t size, ImageData& out);
  // Decodes the whole stream (from its start); null or unopened streams fail.
  static bool preload(Stream* s, ImageData& out);
  // The path's extension is dropped: the file system completes it.
  static bool load_image(const std::string& path, ImageData& out);
  static bool load_image_by_id(uint32_t id, ImageData& out);
  // On failure no texture is created and `tex` keeps its value.
  static bool load_texture(const std::string& path, int& tex);
  static bool load_texture_by_id(uint32_t id, int& tex);

  // Encodes an RGB picture whose rows run from the bottom row up (as
  // OpenGL::take_screenshot gives it) as a baseline JPEG at quality 75, top
  // row first, and writes it to `out`.
  static bool make_image(const uint8_t* pixels, Stream* out, int width, int height);

 private:
  TextureLoader();
};

// One texture id made by TextureLoader, freed with its accounting entry when
// the holder goes. Moving re-keys the entry to the new holder's address.
class OwnedTexture {
 public:
  OwnedTexture() = default;
  ~OwnedTexture() { TextureLoader::free_texture(id_); }
  OwnedTexture(OwnedTexture&& other) noexcept;
  OwnedTexture& operator=(OwnedTexture&& other) noexcept;
  OwnedTexture(const OwnedTexture&) = delete;
  OwnedTexture& operator=(const OwnedTexture&) = delete;

  // For the loader's out-parameters.
  int& id() { return id_; }
  int get() const { return id_; }

 private:
  void take(OwnedTexture& other);
  int id_ = -1;
};
