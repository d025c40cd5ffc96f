/*
 * Tests TextureLoader from decoding to GL textures. load_image_memory turns JPEG and PNG bytes
 * into top-down rows: three bytes a pixel for JPEG, four with alpha for PNG. Bad input must fail
 * with its reason, leave pixels null and leave no MemoryManager entry behind. make_image writes a
 * bottom-up buffer as a baseline JPEG, and its output is checked by decoding it again. The GL
 * tests upload pictures into an int id, replace them whole or by rows, and read the texels back.
 * They also count accounting entries to show that one texture per id stays alive.
 */
#include "render/texture_loader.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "render/opengl.h"
#include "support/render_fixture.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace {

using rendertest::LogCapture;
using rendertest::RenderTest;

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool decode(const std::string& file, ImageData& image) {
  return TextureLoader::load_image_memory(bytes_of(file), file.size(), image);
}

// A 2 x 2 RGB picture: black top row, white bottom row (grey levels keep the
// colour subsampling out of the comparison).
std::string two_row_jpeg() {
  // Twelve bytes for 2 × 2 pixels of 3 components each, with the top row first.
  return rendertest::jpeg_file(2, 2, 3, {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255});
}

TEST(TextureLoader, DecodesJpegAndPngIntoTopDownRows) {
  ImageData jpeg;
  ASSERT_TRUE(decode(two_row_jpeg(), jpeg));
  EXPECT_EQ(jpeg.width, 2);
  EXPECT_EQ(jpeg.height, 2);
  EXPECT_FALSE(jpeg.has_alpha);
  // JPEG is lossy, so the rows are compared against thresholds rather than exact values; byte 6
  // starts the second row, because each row is 2 × 3 bytes.
  EXPECT_LT(jpeg.pixels[0], 30) << "top row dark";
  EXPECT_GT(jpeg.pixels[2 * 3], 225) << "bottom row light";
  tracked_free(&jpeg.pixels);

  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 3 x 1
  ImageData png;
  ASSERT_TRUE(decode(rendertest::png_file(3, 1, rgba), png));
  EXPECT_EQ(png.width, 3);
  EXPECT_EQ(png.height, 1);
  EXPECT_TRUE(png.has_alpha);
  // PNG is lossless and keeps four bytes a pixel, so all 3 × 1 × 4 bytes come back exactly.
  EXPECT_EQ(std::vector<uint8_t>(png.pixels, png.pixels + 12), rgba);
  tracked_free(&png.pixels);
}

TEST(TextureLoader, GreyJpegLoadsAsRgb) {
  ImageData image;
  ASSERT_TRUE(decode(rendertest::jpeg_file(3, 2, 1, {0, 128, 255, 0, 128, 255}), image));
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  // A one-component JPEG is expanded to RGB, so the second pixel's three bytes, 3 to 5, all carry
  // the same grey near 128.
  EXPECT_NEAR(image.pixels[3], 128, 3);
  EXPECT_EQ(image.pixels[3], image.pixels[4]);
  EXPECT_EQ(image.pixels[4], image.pixels[5]);
  tracked_free(&image.pixels);
}

// Patches a big-endian 16-bit value into a JPEG's frame header.
std::string with_jpeg_size(std::string file, uint16_t w, uint16_t h) {
  const size_t sof = file.find("\xFF\xC0");
  // In a JPEG frame header, the marker is followed by a 2-byte length and a 1-byte precision, so
  // the height sits at offsets 5 and 6 and the width at 7 and 8, high byte first.
  file[sof + 5] = static_cast<char>(h >> 8);
  file[sof + 6] = static_cast<char>(h);
  file[sof + 7] = static_cast<char>(w >> 8);
  file[sof + 8] = static_cast<char>(w);
  return file;
}

TEST(TextureLoader, BadFilesFailWithAReasonAndLeakNothing) {
  const std::string jpeg = two_row_jpeg();
  std::string png = rendertest::png_file(8, 8, std::vector<uint8_t>(8 * 8 * 4, 200));
  struct Case {
    const char* label;
    std::string bytes;
    const char* message;
  };
  // Anything that is not a PNG, even empty input or plain text, gets the JPEG error, so the JPEG
  // decoder is what rejects unknown data.
  const Case cases[] = {
      {"empty", "", "TextureLoader: JPEG texture load error"},
      {"not a picture", "hello, world", "TextureLoader: JPEG texture load error"},
      {"JPEG cut in its data", jpeg.substr(0, jpeg.size() - 20), "TextureLoader: JPEG texture load error"},
      {"JPEG cut in its header", jpeg.substr(0, 30), "TextureLoader: JPEG texture load error"},
      {"CMYK JPEG", rendertest::jpeg_file(1, 1, 4, {0, 0, 0, 0}), "JPEG with 4 components"},
      {"JPEG of 65000 x 65000", with_jpeg_size(jpeg, 65000, 65000), "too large"},
      {"JPEG of width 0", with_jpeg_size(jpeg, 0, 2), "TextureLoader: JPEG texture load error"},
      {"PNG signature only", png.substr(0, 8), "TextureLoader: PNG texture load error: "},
      {"PNG cut in its data", png.substr(0, png.size() - 20), "TextureLoader: PNG texture load error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The live entry count is taken before each decode, so an allocation left behind by a failed
    // decode shows up as a difference.
    const size_t live = MemoryManager::live_entries();
    ImageData image;
    LogCapture log;
    EXPECT_FALSE(decode(c.bytes, image));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(MemoryManager::live_entries(), live);
    const std::string text = log.text();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // Apart from the specific reason, every failure also logs the general "Doesn't load texture"
    // line.
    EXPECT_NE(text.find("TextureLoader: Doesn't load texture "), std::string::npos) << text;
  }
}

TEST(TextureLoader, PreloadReadsAWholeStream) {
  ImageData image;
  EXPECT_FALSE(TextureLoader::preload(nullptr, image));
  const std::string file = two_row_jpeg();
  Stream* s = new Stream();
  // Preload succeeds even though the stream is left at its end, so it must read the stream from
  // its start rather than from the current position.
  s->write(file.data(), static_cast<int64_t>(file.size()));  // left at its end
  ASSERT_TRUE(TextureLoader::preload(s, image));
  EXPECT_EQ(image.width, 2);
  tracked_free(&image.pixels);
  tracked_delete(&s);
}

TEST(TextureLoader, MakeImageWritesABaselineJpegTopRowFirst) {
  // Bottom row first, as a screenshot: the buffer's second row is the top.
  const uint8_t pixels[] = {255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0};
  Stream* out = new Stream();
  ASSERT_TRUE(TextureLoader::make_image(pixels, out, 2, 2));
  const std::string file(reinterpret_cast<const char*>(out->data()), static_cast<size_t>(out->size()));
  tracked_delete(&out);
  EXPECT_EQ(file.substr(0, 2), "\xFF\xD8");
  EXPECT_NE(file.find("\xFF\xC0"), std::string::npos) << "baseline frame";
  // The baseline frame marker must appear and the progressive one must not, so the output is a
  // baseline JPEG.
  EXPECT_EQ(file.find("\xFF\xC2"), std::string::npos) << "not progressive";
  ImageData image;
  ASSERT_TRUE(decode(file, image));
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
  // The black row was second in the buffer, but it comes first in the file, so make_image turns
  // the rows over.
  EXPECT_LT(image.pixels[0], 30) << "first row is the buffer's second (black)";
  EXPECT_GT(image.pixels[6], 225);
  tracked_free(&image.pixels);

  // A bigger picture than its raw size would hold after headers.
  Stream* small = new Stream();
  const uint8_t one[] = {10, 20, 30};
  EXPECT_TRUE(TextureLoader::make_image(one, small, 1, 1));
  // For 1 × 1 RGB, the 3 pixel bytes are far fewer than the headers, so the file size here comes
  // mostly from the headers.
  EXPECT_GT(small->size(), 100);
  tracked_delete(&small);

  Stream* none = new Stream();
  EXPECT_FALSE(TextureLoader::make_image(pixels, none, 0, 2));
  EXPECT_FALSE(TextureLoader::make_image(nullptr, none, 2, 2));
  // A zero width or null pixels fail before anything is written, so the stream stays empty.
  EXPECT_EQ(none->size(), 0);
  tracked_delete(&none);
}

using TextureLoaderGL = RenderTest;

TEST_F(TextureLoaderGL, LoadsTexturesFromTheFileSystemByPathWithoutExtension) {
  open_window(16, 16);
  ASSERT_TRUE(window_->create_context());
  rendertest::put_file("BG/PICTURE.PNG", rendertest::solid_png(4, 2, {10, 20, 30, 255}));
  int tex = -1;
  // The extension given is dropped and found again by the rules.
  ASSERT_TRUE(TextureLoader::load_texture("bg/picture.jpg", tex));
  EXPECT_NE(tex, -1);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
  GLint width = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 4);
  std::vector<uint8_t> pixels(4 * 2 * 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  EXPECT_EQ(pixels[0], 10);
  EXPECT_EQ(pixels[2], 30);
  TextureLoader::free_texture(tex);
  // free_texture also resets the id to -1, the value that means no texture.
  EXPECT_EQ(tex, -1);

  int kept = 12345;
  LogCapture log;
  EXPECT_FALSE(TextureLoader::load_texture("BG/MISSING.JPG", kept));
  // On failure the id keeps its old value, and the log repeats the path exactly as it was given.
  EXPECT_EQ(kept, 12345);
  EXPECT_NE(log.text().find("TextureLoader: Doesn't load texture BG/MISSING.JPG"), std::string::npos);
}

TEST_F(TextureLoaderGL, UploadsIntoAnIdKeepOneAccountedTexture) {
  open_window(16, 16);
  ASSERT_TRUE(window_->create_context());
  const size_t live = MemoryManager::live_entries();
  int tex = -1;
  std::vector<uint8_t> frame(8 * 4 * 3, 50);
  ASSERT_TRUE(TextureLoader::upload(8, 4, frame.data(), false, tex));
  const int first = tex;
  // Each live texture holds one MemoryManager entry, which is how the test counts textures.
  EXPECT_EQ(MemoryManager::live_entries(), live + 1);

  // A frame of the same size replaces the pixels of the same texture.
  std::fill(frame.begin(), frame.end(), 200);
  ASSERT_TRUE(TextureLoader::upload(8, 4, frame.data(), false, tex));
  EXPECT_EQ(tex, first);
  EXPECT_EQ(MemoryManager::live_entries(), live + 1);
  std::vector<uint8_t> back(8 * 4 * 3);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
  // Pack alignment 1 makes the read-back rows tightly packed, so they match the vector's size and
  // its layout byte for byte.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
  EXPECT_EQ(back, frame);

  // Another size or format makes a new texture; the old one is gone.
  std::vector<uint8_t> rgba(2 * 2 * 4, 7);
  ASSERT_TRUE(TextureLoader::upload(2, 2, rgba.data(), true, tex));
  // The count stays at one more than before, so the texture of the old size was released when the
  // new one was made.
  EXPECT_EQ(MemoryManager::live_entries(), live + 1);
  // GL may give back the same number for the new texture; only a different number can be checked
  // for being deleted.
  if (tex != first) {
    EXPECT_EQ(glIsTexture(static_cast<GLuint>(first)), GL_FALSE);
  }
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, 2);

  // A holder moves its accounting entry along.
  OwnedTexture owned;
  ImageData image;
  image.width = 1;
  image.height = 1;
  image.pixels = static_cast<uint8_t*>(MemoryManager::alloc(3, "test"));
  ASSERT_TRUE(TextureLoader::upload_image(image, owned.id()));
  // upload_image takes the pixel buffer from the ImageData and leaves the pointer null.
  EXPECT_EQ(image.pixels, nullptr);
  OwnedTexture moved(std::move(owned));
  EXPECT_EQ(owned.get(), -1);
  EXPECT_NE(moved.get(), -1);
  // Two entries are live: tex, and the one that moved into "moved"; the moved-from holder now has
  // -1 and no entry.
  EXPECT_EQ(MemoryManager::live_entries(), live + 2);
  TextureLoader::free_texture(tex);
  EXPECT_EQ(MemoryManager::live_entries(), live + 1);
}

// The texels of the bound texture, 4 bytes each.
std::vector<uint8_t> texels_of(int tex, int width, int height) {
  std::vector<uint8_t> texels(size_t(width) * height * 4);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return texels;
}

// How many texels differ from the RGB picture with an opaque alpha.
size_t texels_unlike(const std::vector<uint8_t>& texels, const std::vector<uint8_t>& rgb) {
  size_t wrong = 0;
  for (size_t p = 0; p < rgb.size() / 3; ++p) {
    const bool same = texels[p * 4] == rgb[p * 3] && texels[p * 4 + 1] == rgb[p * 3 + 1] &&
                      texels[p * 4 + 2] == rgb[p * 3 + 2] && texels[p * 4 + 3] == 255;
    // Only the first wrong texel is reported, so one bad picture gives a single failure message
    // plus the total count.
    if (!same && wrong++ == 0) ADD_FAILURE() << "first wrong texel: " << p;
  }
  return wrong;
}

// An RGB picture replaced in place, whole or by rows, keeps every pixel exact
// and opaque: the width leaves a remainder after whole groups of pixels and
// the height spans more than one strip of the replacement.
TEST_F(TextureLoaderGL, RgbPictureReplacedInPlaceIsExactAndOpaque) {
  open(2, 2, 16, 16);
  const int width = 37;
  const int height = 1800;
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  // The i / 251 term keeps the 7-step byte pattern from repeating in step with the row length.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 251);
  int tex = -1;
  ASSERT_TRUE(TextureLoader::upload(width, height, rgb.data(), false, tex));
  const int first = tex;
  EXPECT_EQ(texels_unlike(texels_of(tex, width, height), rgb), 0u) << "made";
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 13 + 5);
  ASSERT_TRUE(TextureLoader::upload(width, height, rgb.data(), false, tex));
  EXPECT_EQ(tex, first);
  EXPECT_EQ(texels_unlike(texels_of(tex, width, height), rgb), 0u) << "replaced";

  // Rows 3 to 1799 only, then a strip at the end.
  const size_t row = size_t(width) * 3;
  for (size_t i = 3 * row; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 5 + 1);
  // The data pointer starts at row 3 of the same buffer, so it is 3 × 111 bytes in, because a row
  // is 37 × 3 bytes.
  ASSERT_TRUE(TextureLoader::upload_rows(width, height, 3, height - 3, rgb.data() + 3 * row, false, tex));
  for (size_t i = (height - 2) * row; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(TextureLoader::upload_rows(width, height, height - 2, 2, rgb.data() + (height - 2) * row,
                                         false, tex));
  EXPECT_EQ(texels_unlike(texels_of(tex, width, height), rgb), 0u) << "rows replaced";

  // Rows that do not fit the texture the id holds change nothing.
  struct Refused {
    int width, height, first_row, rows;
    bool has_alpha;
    int tex;
  };
  // The refused cases, in order: no texture, a wrong width, alpha against an RGB texture, a
  // negative first row, rows 1799 and 1800 of an 1800-row texture, and zero rows.
  const Refused refused[] = {
      {width, height, 0, 1, false, -1},         {width + 1, height, 0, 1, false, tex},
      {width, height, 0, 1, true, tex},         {width, height, -1, 2, false, tex},
      {width, height, height - 1, 2, false, tex}, {width, height, 0, 0, false, tex},
  };
  // The buffer holds two rows of four bytes a pixel plus spare bytes, enough for any refused call,
  // and its zeros would show up if any were written.
  const std::vector<uint8_t> zeros(row * 2 * 4 + 8, 0);
  for (const Refused& r : refused) {
    EXPECT_FALSE(TextureLoader::upload_rows(r.width, r.height, r.first_row, r.rows, zeros.data(),
                                            r.has_alpha, r.tex))
        << r.width << " x " << r.height << ", rows " << r.first_row << " + " << r.rows;
  }
  EXPECT_EQ(texels_unlike(texels_of(tex, width, height), rgb), 0u) << "after refusals";
  EXPECT_TRUE(TextureLoader::holds(tex, width, height, false));
  // holds checks the format as well as the size, so asking with alpha fails for this RGB texture.
  EXPECT_FALSE(TextureLoader::holds(tex, width, height, true));
  TextureLoader::free_texture(tex);
  EXPECT_FALSE(TextureLoader::holds(first, width, height, false));

  // Drawn with blending over green, a replaced 2 x 2 picture covers it.
  fill_target(0, {0, 255, 0, 255});
  int picture = -1;
  const std::vector<uint8_t> grey(2 * 2 * 3, 128);
  ASSERT_TRUE(TextureLoader::upload(2, 2, grey.data(), false, picture));
  // Top row red, blue; bottom row white, black.
  const std::vector<uint8_t> colours = {255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};
  // A second upload of the same 2 × 2 size replaces the grey in place, and the drawing has to show
  // only the new colours.
  ASSERT_TRUE(TextureLoader::upload(2, 2, colours.data(), false, picture));
  gl_->begin_target(0);
  gl_->draw_texture(picture);
  gl_->end_target(0);
  // Target row 0 shows the picture's bottom row (white, black) and row 1 its top row (red, blue).
  // The opaque alpha leaves no green, even with blending on.
  const rendertest::Pixel expected[4] = {
      {255, 255, 255, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}};
  for (int i = 0; i < 4; ++i) {
    const rendertest::Pixel actual = target_pixel(0, i % 2, i / 2);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[i][c], 2) << "pixel " << i << " channel " << c;
  }
  TextureLoader::free_texture(picture);
}

}  // namespace
