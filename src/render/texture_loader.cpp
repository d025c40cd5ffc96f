#include "render/texture_loader.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "core/log.h"
#include "core/memory_manager.h"
#include "render/render_handles.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace {

// A pixel buffer from the tracked allocator, or null when the allocation
// fails (picture sizes come from files).
uint8_t* alloc_pixels(size_t size, const char* tag) {
  try {
    return static_cast<uint8_t*>(MemoryManager::alloc(size, tag));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool acceptable_size(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= TextureLoader::kMaxSide &&
         height <= TextureLoader::kMaxSide && width * height <= TextureLoader::kMaxPixels;
}

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back into the function that set `jump`. Warnings are silent
// except a premature end of the data, which makes a truncated file fail
// instead of decoding into a picture padded with grey.
struct JpegErrors {
  jpeg_error_mgr base;  // first, so the library's pointer is ours too
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_fatal(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void jpeg_warning(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpeg_fatal(cinfo);
}

void jpeg_silent(j_common_ptr) {}

void install_jpeg_errors(JpegErrors& errors) {
  jpeg_std_error(&errors.base);
  errors.base.error_exit = jpeg_fatal;
  errors.base.emit_message = jpeg_warning;
  errors.base.output_message = jpeg_silent;
  errors.message[0] = '\0';
}

void log_jpeg_error(const JpegErrors& errors) {
  Log::error(nullptr, L"TextureLoader: JPEG texture load error %s", errors.message);
}

// RGB pictures are kept in 4-byte texels with an opaque alpha. Drivers store
// colour textures that way anyway; asking for it lets an in-place update hand
// over 4-byte rows, which the driver copies as they are, where 3-byte rows are
// repacked pixel by pixel on every upload (several times slower under Mesa's
// llvmpipe). The texture still samples as the RGB picture, alpha 1.
GLint internal_format(bool has_alpha) { return has_alpha ? GL_RGBA : GL_RGBA8; }

// In-place replacement needs a texture of the same size and internal format
// that this loader made (level 0 of a 2D texture).
bool holds_same_shape(int tex, int width, int height, GLint format) {
  if (tex == -1 || glIsTexture(static_cast<GLuint>(tex)) != GL_TRUE) return false;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
  GLint held_width = 0;
  GLint held_height = 0;
  GLint held_format = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &held_width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &held_height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &held_format);
  return held_width == width && held_height == height && held_format == format;
}

// `count` RGB pixels into `count` texels of R G B 255.
void widen_rgb_portable(const uint8_t* rgb, uint8_t* out, size_t count) {
  // Four pixels (12 bytes) at a time as little-endian words: r0 g0 b0 r1 |
  // g1 b1 r2 g2 | b2 r3 g3 b3 -> four words of r g b 255.
  static_assert(std::endian::native == std::endian::little, "texels are assembled as little-endian words");
  constexpr uint32_t kOpaque = 0xFF000000u;
  size_t i = 0;
  for (; i + 4 <= count; i += 4, rgb += 12, out += 16) {
    uint32_t in[3];
    std::memcpy(in, rgb, sizeof in);
    const uint32_t texels[4] = {in[0] | kOpaque, (in[0] >> 24) | (in[1] << 8) | kOpaque,
                                (in[1] >> 16) | (in[2] << 16) | kOpaque, (in[2] >> 8) | kOpaque};
    std::memcpy(out, texels, sizeof texels);
  }
  for (; i < count; ++i, rgb += 3, out += 4) {
    out[0] = rgb[0];
    out[1] = rgb[1];
    out[2] = rgb[2];
    out[3] = 255;
  }
}

#if defined(__x86_64__)
// Four pixels in the low 12 bytes of `rgb` to four opaque texels at `out`.
__attribute__((target("ssse3"))) inline void widen_four_ssse3(__m128i rgb, uint8_t* out) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_or_si128(_mm_shuffle_epi8(rgb, spread), opaque));
}

// Sixteen pixels (48 bytes, read exactly) per step with byte shuffles; the
// rest goes to the portable loop.
__attribute__((target("ssse3"))) void widen_rgb_ssse3(const uint8_t* rgb, uint8_t* out,
                                                       size_t count) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16, rgb += 48, out += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 32));
    widen_four_ssse3(a, out);                               // bytes 0..11
    widen_four_ssse3(_mm_alignr_epi8(b, a, 12), out + 16);  // bytes 12..23
    widen_four_ssse3(_mm_alignr_epi8(c, b, 8), out + 32);   // bytes 24..35
    widen_four_ssse3(_mm_srli_si128(c, 4), out + 48);       // bytes 36..47
  }
  widen_rgb_portable(rgb, out, count - i);
}
#endif

using WidenRgb = void (*)(const uint8_t*, uint8_t*, size_t);

WidenRgb pick_widen_rgb() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) return widen_rgb_ssse3;
#endif
  return widen_rgb_portable;
}

// Replaces rows [first_row, first_row + rows) of the bound texture, which
// holds this shape, with `pixels` (those rows, tightly packed). RGB rows are
// widened a strip at a time into a buffer small enough to stay in the cache
// until the driver has copied it. Main thread only, like every upload.
void replace_rows(int width, int first_row, int rows, const uint8_t* pixels, bool has_alpha) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  constexpr size_t kStripBytes = 256 * 1024;
  const size_t texel_row = size_t(width) * 4;
  if (has_alpha || texel_row > kStripBytes) {  // the second: wider than any texture a driver makes
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first_row, width, rows, has_alpha ? GL_RGBA : GL_RGB,
                    GL_UNSIGNED_BYTE, pixels);
    return;
  }
  static const WidenRgb widen = pick_widen_rgb();
  alignas(64) static uint8_t strip[kStripBytes];
  const int strip_rows = static_cast<int>(kStripBytes / texel_row);
  for (int done = 0; done < rows; done += strip_rows) {
    const int count = std::min(strip_rows, rows - done);
    widen(pixels + size_t(done) * width * 3, strip, size_t(count) * width);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first_row + done, width, count, GL_RGBA, GL_UNSIGNED_BYTE,
                    strip);
  }
}

// "BG/A.JPG" -> "BG/A". A dot inside a directory name is not an extension.
std::string without_extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > dot) return path;
  return path.substr(0, dot);
}

}  // namespace

TextureLoader::TextureLoader() : UniObj(0, ObjectKind::Texture) {}

TextureLoader::~TextureLoader() = default;

void TextureLoader::create_texture(int& tex) {
  free_texture(tex);
  GLuint name = 0;
  glGenTextures(1, &name);
  tex = static_cast<int>(name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  MemoryManager::register_texture(&tex);
}

void TextureLoader::free_texture(int& tex) {
  if (tex == -1) return;
  glBindTexture(GL_TEXTURE_2D, 0);
  const GLuint name = static_cast<GLuint>(tex);
  glDeleteTextures(1, &name);
  MemoryManager::forget(&tex);
  tex = -1;
}

bool TextureLoader::holds(int tex, int width, int height, bool has_alpha) {
  return holds_same_shape(tex, width, height, internal_format(has_alpha));
}

bool TextureLoader::upload(int width, int height, const uint8_t* pixels, bool has_alpha, int& tex) {
  const GLint internal = internal_format(has_alpha);
  if (holds_same_shape(tex, width, height, internal)) {
    // Same texture, new pixels: video frames arrive at a fixed size, and
    // replacing the storage every frame costs a reallocation in the driver.
    if (pixels != nullptr) replace_rows(width, 0, height, pixels, has_alpha);
    MemoryManager::register_texture(&tex);
    return true;
  }
  create_texture(tex);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, has_alpha ? GL_RGBA : GL_RGB,
               GL_UNSIGNED_BYTE, pixels);
  return true;
}

bool TextureLoader::upload_rows(int width, int height, int first_row, int rows,
                                const uint8_t* pixels, bool has_alpha, int tex) {
  if (pixels == nullptr || first_row < 0 || rows <= 0 || first_row > height - rows ||
      !holds_same_shape(tex, width, height, internal_format(has_alpha))) {
    return false;
  }
  replace_rows(width, first_row, rows, pixels, has_alpha);
  return true;
}

bool TextureLoader::upload_image(ImageData& img, int& tex) {
  const bool result = upload(img.width, img.height, img.pixels, img.has_alpha, tex);
  tracked_free(&img.pixels);
  return result;
}

bool TextureLoader::load_tex_jpeg(const uint8_t* data, size_t size, ImageData& out) {
  // Only trivially destructible locals between setjmp and the jumps into it;
  // what changes after setjmp and is read after a jump is volatile.
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  install_jpeg_errors(errors);
  cinfo.err = &errors.base;
  uint8_t* volatile pixels = nullptr;
  volatile bool created = false;

  if (setjmp(errors.jump) != 0) {
    if (created) jpeg_destroy_decompress(&cinfo);
    uint8_t* block = pixels;
    tracked_free(&block);
    log_jpeg_error(errors);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  created = true;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  if (ok) {
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.out_color_space = JCS_RGB;
    if (!acceptable_size(cinfo.image_width, cinfo.image_height)) {
      Log::error(nullptr, L"TextureLoader: JPEG picture of %u x %u pixels is too large",
                 cinfo.image_width, cinfo.image_height);
      ok = false;
    }
  }
  if (ok && cinfo.num_components != 1 && cinfo.num_components != 3) {
    Log::error(nullptr, L"TextureLoader: JPEG with %i components (only grey and RGB are shown)",
               cinfo.num_components);
    ok = false;
  }
  ok = ok && jpeg_start_decompress(&cinfo) == TRUE;
  if (ok) {
    const size_t stride = size_t{cinfo.output_width} * 3;
    pixels = alloc_pixels(stride * cinfo.output_height, "TextureLoader::load_tex_jpeg");
    ok = pixels != nullptr && cinfo.output_components == 3;
    while (ok && cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels + stride * cinfo.output_scanline;
      ok = jpeg_read_scanlines(&cinfo, &row, 1) == 1;
    }
    ok = ok && jpeg_finish_decompress(&cinfo) == TRUE;
  }
  if (ok) {
    out.width = static_cast<int32_t>(cinfo.output_width);
    out.height = static_cast<int32_t>(cinfo.output_height);
    out.pixels = pixels;
    out.has_alpha = false;
  } else {
    uint8_t* block = pixels;
    tracked_free(&block);
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

bool TextureLoader::load_tex_png(const uint8_t* data, size_t size, ImageData& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, size) == 0) {
    Log::error(nullptr, L"TextureLoader: PNG texture load error: %s", image.message);
    png_image_free(&image);
    return false;
  }
  if (!acceptable_size(image.width, image.height)) {
    Log::error(nullptr, L"TextureLoader: PNG picture of %u x %u pixels is too large", image.width,
               image.height);
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  uint8_t* pixels = alloc_pixels(PNG_IMAGE_SIZE(image), "TextureLoader::load_tex_png");
  if (pixels == nullptr) {
    Log::error(nullptr, L"TextureLoader: PNG texture load error: out of memory");
    png_image_free(&image);
    return false;
  }
  // A file cut inside its image data passes the header and fails here.
  if (png_image_finish_read(&image, nullptr, pixels, 0, nullptr) == 0) {
    Log::error(nullptr, L"TextureLoader: PNG texture load error: %s", image.message);
    png_image_free(&image);
    tracked_free(&pixels);
    return false;
  }
  out.width = static_cast<int32_t>(image.width);
  out.height = static_cast<int32_t>(image.height);
  out.pixels = pixels;
  out.has_alpha = true;
  return true;
}

bool TextureLoader::load_image_memory(const uint8_t* data, size_t size, ImageData& out) {
  static constexpr uint8_t kPngSignature[4] = {0x89, 'P', 'N', 'G'};
  const bool png = data != nullptr && size >= 4 && std::memcmp(data, kPngSignature, 4) == 0;
  const bool ok = png ? load_tex_png(data, size, out) : load_tex_jpeg(data, size, out);
  if (!ok) Log::error(nullptr, L"TextureLoader: Doesn't load texture ");
  return ok;
}

bool TextureLoader::preload(Stream* s, ImageData& out) {
  out.pixels = nullptr;
  if (s == nullptr || s->handle() == -1) {
    Log::error(nullptr, L"TextureLoader: Doesn't load texture ");
    return false;
  }
  const int64_t size = s->size();
  uint8_t* bytes = size > 0 ? alloc_pixels(static_cast<size_t>(size), "TextureLoader::preload")
                            : nullptr;
  if (size > 0 && bytes == nullptr) {
    Log::error(nullptr, L"TextureLoader: Doesn't load texture ");
    return false;
  }
  s->seek(0, kSeekSet);
  const int64_t got = size > 0 ? s->read(bytes, size) : 0;
  const bool ok = load_image_memory(bytes, static_cast<size_t>(got > 0 ? got : 0), out);
  tracked_free(&bytes);
  return ok;
}

bool TextureLoader::load_image(const std::string& path, ImageData& out) {
  bool ok = false;
  if (g_fs != nullptr) {
    std::string name = without_extension(path);
    Stream* s = g_fs->open(name);
    ok = preload(s, out);
    tracked_delete(&s);
  }
  if (!ok) Log::error(nullptr, L"TextureLoader: Doesn't load texture %s", path.c_str());
  return ok;
}

bool TextureLoader::load_image_by_id(uint32_t id, ImageData& out) {
  if (g_fs == nullptr) return load_image("", out);
  return load_image(g_fs->name_of(static_cast<int32_t>(id)), out);
}

bool TextureLoader::load_texture(const std::string& path, int& tex) {
  ImageData image;
  if (!load_image(path, image)) return false;
  return upload_image(image, tex);
}

bool TextureLoader::load_texture_by_id(uint32_t id, int& tex) {
  ImageData image;
  if (!load_image_by_id(id, image)) return false;
  return upload_image(image, tex);
}

namespace {

// The compressor's state lives here so that its address, not a register,
// holds what the library changes (the output buffer may be replaced by a
// larger one when the first is too small).
struct JpegOutput {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

}  // namespace

bool TextureLoader::make_image(const uint8_t* pixels, Stream* out, int width, int height) {
  if (pixels == nullptr || out == nullptr || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION ||
      height > JPEG_MAX_DIMENSION) {
    Log::error(nullptr, L"TextureLoader: Cannot encode a %i x %i picture", width, height);
    return false;
  }
  // Room for the picture at quality 75 and its headers, so that the library
  // never has to grow the buffer.
  const size_t capacity = size_t(width) * size_t(height) * 4 + 4096;
  uint8_t* volatile own = alloc_pixels(capacity, "TextureLoader::make_image");
  if (own == nullptr) {
    Log::error(nullptr, L"TextureLoader: Cannot encode a %i x %i picture", width, height);
    return false;
  }
  JpegOutput output;
  output.buffer = own;
  output.size = static_cast<unsigned long>(capacity);

  jpeg_compress_struct cinfo;
  JpegErrors errors;
  install_jpeg_errors(errors);
  cinfo.err = &errors.base;
  volatile bool created = false;
  if (setjmp(errors.jump) != 0) {
    if (created) jpeg_destroy_compress(&cinfo);
    uint8_t* block = own;
    tracked_free(&block);
    Log::error(nullptr, L"TextureLoader: JPEG encoding error %s", errors.message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  created = true;
  jpeg_mem_dest(&cinfo, &output.buffer, &output.size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 75, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = size_t(width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // The buffer's last row is the picture's top row.
    JSAMPROW row = const_cast<uint8_t*>(pixels) + stride * (cinfo.image_height - 1 - cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  const int64_t length = static_cast<int64_t>(output.size);
  const bool written = out->write(output.buffer, length) == length;
  if (output.buffer != own) std::free(output.buffer);  // grown by the library
  jpeg_destroy_compress(&cinfo);
  uint8_t* block = own;
  tracked_free(&block);
  if (!written) Log::error(nullptr, L"TextureLoader: Cannot write the encoded picture");
  return written;
}

OwnedTexture::OwnedTexture(OwnedTexture&& other) noexcept { take(other); }

OwnedTexture& OwnedTexture::operator=(OwnedTexture&& other) noexcept {
  if (this != &other) {
    TextureLoader::free_texture(id_);
    take(other);
  }
  return *this;
}

void OwnedTexture::take(OwnedTexture& other) {
  if (other.id_ == -1) return;
  MemoryManager::forget(&other.id_);
  id_ = other.id_;
  other.id_ = -1;
  MemoryManager::register_texture(&id_);
}
