/*
 * Tests OpenGLFont in several areas. These are construction errors and their cleanup, and glyph
 * textures built on demand by advance_of. They also cover outlined against plain glyphs, read back
 * from the texture and from the base target after print. Print's colour handling, the display
 * lists it replays only for built glyphs, and the font slots made from the Game settings are
 * covered too. SetUp copies DejaVu Sans to FONTS/SANS.TTF, and each test opens a render context
 * with RenderTest::open before making fonts.
 */
#include "render/opengl_font.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/memory_manager.h"
#include "render/opengl.h"
#include "support/render_fixture.h"

namespace {

using rendertest::LogCapture;
using rendertest::Pixel;
using rendertest::put_file;
using rendertest::RenderTest;

// Since this glyph fills its cell, its texture has a solid interior to probe for colour and alpha.
constexpr wchar_t kFullBlock = 0x2588;  // a glyph that fills its whole cell

class OpenGLFontTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    put_file("FONTS/SANS.TTF", rendertest::dejavu_sans());
  }

  // The glyph texture of `code` as RGBA rows.
  std::vector<uint8_t> texture_of(const OpenGLFont& font, uint32_t code, int& w, int& h) {
    // glyph_texture gives an int texture id; a code the font lacks still gets one (not -1).
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(font.glyph_texture(code)));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
  }

  // Prints `text` over a mid-grey scene in the base target.
  void print_over_grey(OpenGLFont& font, const std::wstring& text, float x, float y, uint32_t color) {
    // advance_of builds each glyph before printing, because print draws nothing for glyphs not yet
    // built.
    for (wchar_t c : text) font.advance_of(static_cast<uint32_t>(c));
    // A 1x1 grey texture stretched over the target gives an even 128 background.
    const int grey = make_texture(1, 1, {128, 128, 128, 255});
    gl_->begin_target(0);
    gl_->draw_texture(grey);
    font.print(text, x, y, color);
    gl_->end_target(0);
  }
};

TEST_F(OpenGLFontTest, ConstructionFailuresCarryTheirReason) {
  open(64, 64, 64, 64);
  put_file("FONTS/NOTAFONT.TTF", "this is not a font file");
  const std::pair<const char*, const char*> cases[] = {
      {"FONTS/MISSING.TTF", "Unable to open font!"},
      {"FONTS/NOTAFONT.TTF", "FT_New_Face failed (there is probably a problem with your font file)"},
  };
  for (const auto& [path, message] : cases) {
    // The live count must be the same after the throw, so a failed constructor releases everything
    // it registered.
    const size_t live = MemoryManager::live_entries();
    try {
      OpenGLFont font(path, 20, 0xFFFFFFFF, true);
      ADD_FAILURE() << path << " was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), message);
    }
    EXPECT_EQ(MemoryManager::live_entries(), live) << path << ": nothing stays registered";
  }
}

TEST_F(OpenGLFontTest, SpaceAndOutOfRangeCodes) {
  open(64, 64, 64, 64);
  // The lower-case path opens the file stored as FONTS/SANS.TTF, so the lookup ignores case.
  OpenGLFont* font = new OpenGLFont("fonts/sans.ttf", 20, 0xFFFFFFFF, true);
  EXPECT_EQ(font->ascent_offset(), 31);
  const int space = font->advance_of(' ');
  EXPECT_GT(space, 0);
  int w = 0;
  int h = 0;
  const std::vector<uint8_t> blank = texture_of(*font, ' ', w, h);
  // w & (w - 1) is zero for a power of two; for example 32 & 31 = 0.
  EXPECT_EQ(w & (w - 1), 0) << "a power of two";
  EXPECT_EQ(h & (h - 1), 0);
  // Alpha is every fourth byte, starting at index 3.
  for (size_t i = 3; i < blank.size(); i += 4) ASSERT_EQ(blank[i], 0) << "transparent";

  LogCapture log;
  // 0x19000 equals the list size in the message, so the first code past the end gives advance 0
  // and is logged.
  EXPECT_EQ(font->advance_of(0x19000), 0);
  EXPECT_NE(log.text().find("Font: Character code 0x19000 outside the list size(0x19000"), std::string::npos);
  // A code the font lacks draws its missing-glyph box.
  EXPECT_GT(font->advance_of(0xE000), 0);
  EXPECT_NE(font->glyph_texture(0xE000), -1);
  tracked_delete(&font);
}

TEST_F(OpenGLFontTest, OutlinedGlyphIsWhiteWithADarkBorder) {
  open(64, 64, 64, 64);
  for (const bool outline : {true, false}) {
    SCOPED_TRACE(outline ? "outlined" : "plain");
    OpenGLFont* made = new OpenGLFont("FONTS/SANS.TTF", 20, 0xFFFFFFFF, outline);
    OpenGLFont& font = *made;
    font.advance_of(kFullBlock);
    int w = 0;
    int h = 0;
    const std::vector<uint8_t> glyph = texture_of(font, kFullBlock, w, h);
    auto at = [&](int x, int y) { return &glyph[(size_t(y) * size_t(w) + size_t(x)) * 4]; };
    // The transparent border: the left column, the top and the bottom row.
    for (int y = 0; y < h; ++y) EXPECT_EQ(at(0, y)[3], 0);
    for (int x = 0; x < w; ++x) EXPECT_EQ(at(x, 0)[3] + at(x, h - 1)[3], 0);
    const uint8_t* centre = at(w / 2, h / 2);
    // The centre is opaque white in both modes.
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[3], 255);
    // The first opaque column of the middle row is the stroke when outlined.
    int x = 0;
    while (x < w && at(x, h / 2)[3] == 0) ++x;
    ASSERT_LT(x, w);
    if (outline) {
      // When outlined, the first opaque texel from the left is the dark stroke. When plain, its
      // red equals its alpha, as fill blended over transparent black.
      EXPECT_LT(at(x, h / 2)[0], 128) << "dark border";
    } else {
      EXPECT_EQ(at(x, h / 2)[0], at(x, h / 2)[3]) << "fill blended over nothing";
    }

    // On screen: the border darkens the grey around a white glyph.
    print_over_grey(font, std::wstring(1, kFullBlock), 20, 20, 0xFFFFFFFF);
    // The scan of row 32 finds the leftmost and rightmost pure white pixels, which mark the
    // glyph's extent.
    int left = 64;
    int right = -1;
    for (int px = 0; px < 64; ++px) {
      if (target_pixel(0, px, 32)[0] == 255) {
        left = std::min(left, px);
        right = px;
      }
    }
    ASSERT_LE(left, right) << "the glyph is drawn";
    // A faint fill edge over grey never gets below 112; the border does.
    int darkest = 255;
    // The test looks 1 to 3 pixels beyond each side. The outline drops below 90 there, while a
    // plain edge stays at 110 or above.
    for (int d = 1; d <= 3; ++d) {
      darkest = std::min<int>(darkest, target_pixel(0, left - d, 32)[0]);
      darkest = std::min<int>(darkest, target_pixel(0, right + d, 32)[0]);
    }
    if (outline) {
      EXPECT_LT(darkest, 90);
    } else {
      EXPECT_GE(darkest, 110);
    }
    tracked_delete(&made);
  }
}

TEST_F(OpenGLFontTest, PrintColourAndListsOnlyOfBuiltGlyphs) {
  open(64, 64, 64, 64);
  OpenGLFont* made = new OpenGLFont("FONTS/SANS.TTF", 20, 0xFFFFFFFF, false);
  OpenGLFont& font = *made;
  // A colour of 0x00FFFFFF keeps the caller's colour.
  glColor4ub(0, 0, 255, 255);
  // kKeepColor (0x00FFFFFF) leaves the blue set by glColor4ub, so the glyph draws blue.
  print_over_grey(font, std::wstring(1, kFullBlock), 20, 20, OpenGLFont::kKeepColor);
  Pixel centre = target_pixel(0, 28, 32);
  EXPECT_EQ(centre[0], 0);
  EXPECT_EQ(centre[2], 255);
  // An explicit colour is used, and opaque white is left behind.
  print_over_grey(font, std::wstring(1, kFullBlock), 20, 20, 0xFF0000FF);
  centre = target_pixel(0, 28, 32);
  EXPECT_EQ(centre[0], 255);
  EXPECT_EQ(centre[2], 0);
  GLfloat colour[4];
  glGetFloatv(GL_CURRENT_COLOR, colour);
  // The four components sum to 4 only when the current colour is back to opaque white.
  EXPECT_EQ(colour[0] + colour[1] + colour[2] + colour[3], 4.0f);

  // The same list draws the same pixels on every call; unbuilt codes and
  // codes past the lists draw nothing.
  print_over_grey(font, std::wstring(1, kFullBlock), 20, 20, 0xFFFFFFFF);
  const Pixel first = target_pixel(0, 28, 32);
  print_over_grey(font, std::wstring(1, kFullBlock), 20, 20, 0xFFFFFFFF);
  EXPECT_EQ(target_pixel(0, 28, 32), first);
  const int grey = make_texture(1, 1, {128, 128, 128, 255});
  gl_->begin_target(0);
  gl_->draw_texture(grey);
  // 'W' was never built through advance_of, and 0x1F600 is past the 0x19000 lists, so neither
  // draws anything.
  font.print(std::wstring(1, L'W') + std::wstring(1, static_cast<wchar_t>(0x1F600)), 20, 20, 0xFFFFFFFF);
  gl_->end_target(0);
  // Every third pixel of the row must stay at the grey 128.
  for (int px = 0; px < 64; px += 3) EXPECT_EQ(target_pixel(0, px, 32)[0], 128) << px;
  tracked_delete(&made);
}

TEST_F(OpenGLFontTest, SlotsFollowTheGameSettings) {
  open(64, 64, 64, 64);
  put_file("SYSTEM/FONTS/GUI.TTF", rendertest::dejavu_sans());
  put_file("SYSTEM/FONTS/CONSOLE.TTF", rendertest::dejavu_sans());
  game_->gui_font = "SYSTEM/FONTS/GUI.TTF";
  game_->console_font = "SYSTEM/FONTS/CONSOLE.TTF";
  game_->subtitle_font = "SYSTEM/FONTS/GUI.TTF";
  game_->gui_font_size = 18;
  game_->console_font_size = 10;
  game_->subtitle_font_size = 22;
  OpenGLFont::create_slots();
  // The slots come in the order gui, console, subtitle, subtitle; only the console slot is plain,
  // and the last two share the subtitle size.
  const int sizes[] = {18, 10, 22, 22};
  const bool outlines[] = {true, false, true, true};
  for (int i = 0; i < OpenGLFont::kSlotCount; ++i) {
    ASSERT_NE(g_fonts[i], nullptr);
    EXPECT_EQ(g_fonts[i]->size(), sizes[i]) << i;
    EXPECT_EQ(g_fonts[i]->outline(), outlines[i]) << i;
    EXPECT_EQ(g_fonts[i]->color(), 0xFFFFFFFFu);
  }
  OpenGLFont::release_slots();

  game_->subtitle_font = "SYSTEM/FONTS/NONE.TTF";
  // A missing subtitle font makes create_slots throw, and every slot is null afterwards, including
  // slots built before the failure.
  EXPECT_THROW(OpenGLFont::create_slots(), std::runtime_error);
  for (OpenGLFont* font : g_fonts) EXPECT_EQ(font, nullptr);
}

}  // namespace
