#include "render/texture_loader.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <bit>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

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

// The 4-byte copy of the last RGB picture replaced in place. Drivers keep
// RGB textures in 4-byte texels, and take 4-byte rows without repacking each
// pixel; for a stream of same-sized frames the copy is made into the same
// buffer every time. Main thread only, like the uploads.
const uint8_t* as_rgba(const uint8_t* rgb, int width, int height) {
  static std::vector<uint8_t> scratch;
  const size_t count = size_t(width) * size_t(height);
  scratch.resize(count * 4);
  uint8_t* out = scratch.data();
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
  return scratch.data();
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

bool TextureLoader::upload(int width, int height, const uint8_t* pixels, bool has_alpha, int& tex) {
  const GLint format = has_alpha ? GL_RGBA : GL_RGB;
  if (holds_same_shape(tex, width, height, format)) {
    // Same texture, new pixels: video frames arrive at a fixed size, and
    // replacing the storage every frame costs a reallocation in the driver.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (has_alpha || pixels == nullptr) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, static_cast<GLenum>(format),
                      GL_UNSIGNED_BYTE, pixels);
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE,
                      as_rgba(pixels, width, height));
    }
    MemoryManager::register_texture(&tex);
    return true;
  }
  create_texture(tex);
  glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, static_cast<GLenum>(format),
               GL_UNSIGNED_BYTE, pixels);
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
