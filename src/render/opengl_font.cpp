/*
 * Reads a font file into memory, opens it with FreeType at a fixed character size, and reserves
 * kListCount consecutive GL display lists, so that the list for a code point is the base plus that
 * code. ensure_glyph builds glyphs lazily. build_glyph turns the outline into coverage spans, plus
 * a stroked border when outlining, paints them into an RGBA texture, records the advance and
 * compiles a list that draws the textured quad and moves the pen. print sets a y-down projection
 * in logical pixels and passes the whole string to glCallLists, so glyphs must already be built.
 * create_slots and release_slots fill and empty the global g_fonts table.
 */
#include "render/opengl_font.h"

#include <GL/glu.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_GLYPH_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "render/opengl.h"
#include "storage/fs.h"
#include "storage/stream.h"

// Null until create_slots fills it; release_slots empties it again.
OpenGLFont* g_fonts[OpenGLFont::kSlotCount] = {};

namespace {

struct StrokerDone {
  void operator()(FT_Stroker stroker) const { FT_Stroker_Done(stroker); }
};
struct GlyphDone {
  void operator()(FT_Glyph glyph) const { FT_Done_Glyph(glyph); }
};
using StrokerHolder = std::unique_ptr<FT_StrokerRec_, StrokerDone>;
using GlyphHolder = std::unique_ptr<FT_GlyphRec_, GlyphDone>;

// One run of equal coverage on one raster row (FreeType's y runs upward).
struct Span {
  int x;
  int y;
  int length;
  uint8_t coverage;
};

// Raster callback, called with the runs of one row at a time. Zero-length runs are dropped, so the
// bounding box built from these spans never counts a run that has no pixels.
void collect_spans(int y, int count, const FT_Span* spans, void* user) {
  auto* out = static_cast<std::vector<Span>*>(user);
  for (int i = 0; i < count; ++i) {
    if (spans[i].len > 0) out->push_back({spans[i].x, y, spans[i].len, spans[i].coverage});
  }
}

// Direct mode makes no bitmap: each anti-aliased run goes to collect_spans and is appended to
// `out` after what it already holds.
void render_spans(FT_Library library, FT_Outline* outline, std::vector<Span>& out) {
  FT_Raster_Params params;
  std::memset(&params, 0, sizeof params);
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
  params.gray_spans = collect_spans;
  params.user = &out;
  FT_Outline_Render(library, outline, &params);
}

// Smallest power of two not below n, for example 0 gives 1, 5 gives 8 and 8 gives 8.
int power_of_two_at_least(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

// Precedence: the renderer's base size, then the game settings when both are positive, then a
// fixed 800 by 452.
void OpenGLFont::logical_size(int& w, int& h) {
  if (g_opengl != nullptr) {
    w = g_opengl->base_width();
    h = g_opengl->base_height();
  } else if (g_game != nullptr && g_game->game_width > 0 && g_game->game_height > 0) {
    w = g_game->game_width;
    h = g_game->game_height;
  } else {
    w = 800;
    h = 452;
  }
}

void OpenGLFont::LibraryDone::operator()(FT_LibraryRec_* library) const { FT_Done_FreeType(library); }
void OpenGLFont::FaceDone::operator()(FT_FaceRec_* face) const { FT_Done_Face(face); }

OpenGLFont::OpenGLFont(const std::string& path, int size, uint32_t color, bool outline)
    : UniObj(0, ObjectKind::Font), outline_(outline), size_(size), color_(color) {
  try {
    open(path);
  } catch (...) {
    // The members already made release themselves; the registry entry of an
    // object that never came to be goes too.
    MemoryManager::forget(this);
    throw;
  }
}

// FT_New_Memory_Face reads from font_data_ without copying it, so the face must be released before
// the data; the member order gives that teardown order.
void OpenGLFont::open(const std::string& path) {
  Stream* s = g_fs != nullptr ? g_fs->open(path) : nullptr;
  if (s == nullptr || s->handle() == -1) {
    tracked_delete(&s);
    throw std::runtime_error("Unable to open font!");
  }
  // A negative stream size counts as zero bytes.
  const int64_t length = std::max<int64_t>(s->size(), 0);
  font_data_ = render_handles::TrackedBlock(static_cast<size_t>(length), "OpenGLFont::OpenGLFont");
  s->seek(0, kSeekSet);
  const int64_t got = length > 0 ? s->read(font_data_.data(), length) : 0;
  tracked_delete(&s);

  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FT_Init_FreeType failed");
  library_.reset(library);
  FT_UInt hinting_engine = FT_HINTING_ADOBE;
  FT_Bool no_stem_darkening = 1;
  FT_Property_Set(library, "cff", "hinting-engine", &hinting_engine);
  FT_Property_Set(library, "cff", "no-stem-darkening", &no_stem_darkening);

  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, font_data_.data(), static_cast<FT_Long>(std::max<int64_t>(got, 0)), 0,
                         &face) != 0) {
    throw std::runtime_error("FT_New_Face failed (there is probably a problem with your font file)");
  }
  face_.reset(face);
  // FreeType takes sizes in 26.6 fixed point, so size_ * 64 is size_ points; size 12 passes 768.
  FT_Set_Char_Size(face, size_ * 64, size_ * 64, static_cast<FT_UInt>(Utils::dpi_x()),
                   static_cast<FT_UInt>(Utils::dpi_y()));
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);

  // One list per code point below kListCount, so list base + code always belongs to this font.
  const GLuint base = glGenLists(static_cast<GLsizei>(kListCount));
  // Without its own lists the font would draw through list names that belong
  // to others.
  if (base == 0) throw std::runtime_error("glGenLists failed (no GL context?)");
  lists_ = render_handles::GLListBlock(base, static_cast<GLsizei>(kListCount));
}

OpenGLFont::~OpenGLFont() = default;

int OpenGLFont::glyph_texture(uint32_t code) const {
  const auto found = glyph_textures_.find(code);
  return found == glyph_textures_.end() ? -1 : found->second.get();
}

// A glyph counts as built only once advances_ holds its code. A build that fails leaves no entry,
// so the next call tries again and logs again.
void OpenGLFont::ensure_glyph(uint32_t code) {
  if (code >= kListCount) {
    Log::error(this, L"Font: Character code 0x%X outside the list size(0x%X", code, kListCount);
    return;
  }
  if (advances_.count(code) != 0) return;
  try {
    build_glyph(code);
  } catch (const std::exception& error) {
    Log::error(this, L"Font: %s", error.what());
  }
  if (advances_.count(code) == 0) {
    Log::error(this, L"Font: Unable to build glyph for a character code 0x%X", code);
  }
}

int OpenGLFont::advance_of(uint32_t code) {
  ensure_glyph(code);
  const auto found = advances_.find(code);
  return found == advances_.end() ? 0 : found->second;
}

// Any return before advances_ is written leaves the code unbuilt, with no list contents, so print
// draws nothing for it.
void OpenGLFont::build_glyph(uint32_t code) {
  FT_Library library = library_.get();
  FT_Face face = face_.get();
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_DEFAULT) != 0) {
    throw std::runtime_error("FT_Load_Glyph failed");
  }
  // Glyphs that are not outlines, such as bitmap strikes, are skipped.
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;

  std::vector<Span> fill;
  render_spans(library, &face->glyph->outline, fill);

  StrokerHolder stroker;
  if (outline_) {
    FT_Stroker made = nullptr;
    if (FT_Stroker_New(library, &made) != 0) return;
    stroker.reset(made);
    // A radius of 64 in 26.6 units is one pixel, which gives the one-pixel border around the fill.
    FT_Stroker_Set(made, 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
  }
  FT_Glyph loaded = nullptr;
  if (FT_Get_Glyph(face->glyph, &loaded) != 0) throw std::runtime_error("FT_Get_Glyph failed");
  GlyphHolder glyph(loaded);

  // The conversions below run with destroy off: the holder keeps the source
  // glyph whatever they do, and takes the result only on success.
  std::vector<Span> border;
  if (outline_) {
    FT_Glyph stroked = glyph.get();
    if (FT_Glyph_StrokeBorder(&stroked, stroker.get(), 0, 0) != 0 || stroked == nullptr) {
      Log::write_raw("Font: unable to set stroke border of glyph");
      return;
    }
    // A new glyph from the stroker replaces the held one, and the holder frees the unstroked copy.
    if (stroked != glyph.get()) glyph.reset(stroked);
    if (glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      render_spans(library, &reinterpret_cast<FT_OutlineGlyph>(glyph.get())->outline, border);
    }
  }
  FT_Glyph rendered = glyph.get();
  // The bitmap supplies only the placement (left, top) and the size of blank glyphs; the pixels
  // themselves come from the spans.
  if (FT_Glyph_To_Bitmap(&rendered, FT_RENDER_MODE_NORMAL, nullptr, 0) != 0 || rendered == nullptr) {
    Log::write_raw("Font: unable to get bitmap from glyph");
    return;
  }
  if (rendered != glyph.get()) glyph.reset(rendered);
  const auto* bitmap = reinterpret_cast<FT_BitmapGlyph>(glyph.get());

  int w;
  int h;
  render_handles::TrackedBlock pixels;
  if (fill.empty()) {
    // A blank glyph (a space): transparent, sized after its bitmap.
    w = power_of_two_at_least(static_cast<int>(bitmap->bitmap.width));
    h = power_of_two_at_least(static_cast<int>(bitmap->bitmap.rows));
    pixels = render_handles::TrackedBlock(size_t(w) * size_t(h) * 4, "OpenGLFont::buildTexture #1");
    std::memset(pixels.data(), 0, pixels.size());
  } else {
    // Bounds are in FreeType coordinates, with y growing upward, and cover the border spans too,
    // because the border lies outside the fill.
    int xmin = fill[0].x;
    int xmax = fill[0].x + fill[0].length - 1;
    int ymin = fill[0].y;
    int ymax = fill[0].y;
    auto extend = [&](const std::vector<Span>& spans) {
      for (const Span& span : spans) {
        xmin = std::min(xmin, span.x);
        xmax = std::max(xmax, span.x + span.length - 1);
        ymin = std::min(ymin, span.y);
        ymax = std::max(ymax, span.y);
      }
    };
    extend(fill);
    if (outline_) extend(border);
    // One transparent column on the left, one row above and one below.
    w = xmax - xmin + 2;
    h = ymax - ymin + 3;
    pixels = render_handles::TrackedBlock(size_t(w) * size_t(h) * 4, "OpenGLFont::buildTexture #2");
    std::memset(pixels.data(), 0, pixels.size());
    auto pixel = [&](const Span& span, int i) {
      // Flips y: ymax lands on row 1 and ymin on row h - 2, leaving rows 0 and h - 1 and column 0
      // clear.
      const int row = (h - 2) - (span.y - ymin);
      const int column = span.x - xmin + 1 + i;
      return pixels.data() + (size_t(row) * size_t(w) + size_t(column)) * 4;
    };
    // Red is taken from the lowest byte of color_, then green, then blue.
    const uint8_t fill_rgb[3] = {static_cast<uint8_t>(color_), static_cast<uint8_t>(color_ >> 8),
                                 static_cast<uint8_t>(color_ >> 16)};
    // The border is painted first, in the inverse of the fill colour, with its coverage as alpha,
    // so the fill drawn next covers it.
    for (const Span& span : border) {
      for (int i = 0; i < span.length; ++i) {
        uint8_t* p = pixel(span, i);
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(~fill_rgb[c]);
        p[3] = span.coverage;
      }
    }
    for (const Span& span : fill) {
      for (int i = 0; i < span.length; ++i) {
        uint8_t* p = pixel(span, i);
        for (int c = 0; c < 3; ++c) {
          // Each channel moves toward the fill colour by coverage / 255, and alpha adds up and is
          // clamped. A border pixel with alpha 200 under fill coverage 128 ends with alpha 255 and
          // a colour about halfway.
          p[c] = static_cast<uint8_t>(p[c] + (fill_rgb[c] - p[c]) * static_cast<double>(span.coverage) / 255.0);
        }
        p[3] = static_cast<uint8_t>(std::min(255, p[3] + span.coverage));
      }
    }
  }

  // Row 0 of pixels is the top of the glyph, and the quad below puts t = 0 at its top edge, so the
  // image needs no flip.
  OwnedTexture& texture = glyph_textures_[code];
  TextureLoader::create_texture(texture.id());
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

  // The advance is in 26.6 units and the shift drops the fraction, so 704 gives 11 pixels.
  const int advance = static_cast<int>(face->glyph->advance.x >> 6);
  advances_[code] = advance;

  glNewList(lists_.base() + code, GL_COMPILE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture.get()));
  glPushMatrix();
  // The quad's size comes from the span box, its position from the bitmap's left and top below a
  // line top that sits ascent_offset above the baseline.
  glTranslatef(static_cast<float>(bitmap->left), static_cast<float>(ascent_offset() - bitmap->top), 0);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(0, 0);
  glTexCoord2f(0, 1);
  glVertex2f(0, static_cast<float>(h));
  glTexCoord2f(1, 1);
  glVertex2f(static_cast<float>(w), static_cast<float>(h));
  glTexCoord2f(1, 0);
  glVertex2f(static_cast<float>(w), 0);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glPopMatrix();
  // This translate comes after glPopMatrix, so it stays in effect: each list call moves the pen
  // for the next glyph in the string.
  glTranslatef(static_cast<float>(advance), 0, 0);
  glEndList();
}

// Saves the projection and installs a y-down orthographic one of the logical size, then draws from
// a reset modelview. Both matrices and the caller's matrix mode are restored at the end.
void OpenGLFont::print(const std::wstring& text, float x, float y, uint32_t color) {
  static_assert(sizeof(wchar_t) == sizeof(GLuint), "code points are passed to GL as they are");
  int w = 0;
  int h = 0;
  logical_size(w, h);
  GLint mode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  gluOrtho2D(0, w, h, 0);
  glMatrixMode(static_cast<GLenum>(mode));

  glDisable(GL_DEPTH_TEST);
  glListBase(lists_.base());
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // Lifts the pen by half of ascent_offset; at size 12 that is 19 / 2 = 9.5 pixels.
  glTranslatef(x, y - static_cast<float>(ascent_offset()) * 0.5f, 0);
  // Colour bytes run RGBA from low to high. A colour other than kKeepColor is set for the string
  // and reset to opaque white afterward.
  if (color != kKeepColor) {
    glColor4ub(static_cast<GLubyte>(color), static_cast<GLubyte>(color >> 8), static_cast<GLubyte>(color >> 16),
               static_cast<GLubyte>(color >> 24));
  }
  // Code points past the font's lists would call other fonts' lists: they
  // are left out.
  const bool in_range = std::all_of(text.begin(), text.end(),
                                    [](wchar_t c) { return static_cast<uint32_t>(c) < kListCount; });
  // glCallLists adds each code to the list base set above. Codes that were never built call empty
  // lists.
  if (in_range) {
    glCallLists(static_cast<GLsizei>(text.size()), GL_UNSIGNED_INT, text.data());
  } else {
    std::vector<GLuint> codes;
    for (wchar_t c : text) {
      if (static_cast<uint32_t>(c) < kListCount) codes.push_back(static_cast<GLuint>(c));
    }
    glCallLists(static_cast<GLsizei>(codes.size()), GL_UNSIGNED_INT, codes.data());
  }
  if (color != kKeepColor) glColor4ub(255, 255, 255, 255);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(static_cast<GLenum>(mode));
}

// Slot paths are references into the game settings and are used only during construction. If any
// font fails, release_slots undoes the ones already made before the exception moves on.
void OpenGLFont::create_slots() {
  if (g_game == nullptr) throw std::runtime_error("Unable to open font!");
  const Game& game = *g_game;
  struct Slot {
    const std::string& path;
    int size;
    bool outline;
  };
  const Slot slots[kSlotCount] = {
      {game.gui_font, game.gui_font_size, true},
      {game.console_font, game.console_font_size, false},
      {game.gui_font, game.gui_font_size + 4, true},
      {game.subtitle_font, game.subtitle_font_size, true},
  };
  try {
    for (int i = 0; i < kSlotCount; ++i) {
      g_fonts[i] = new OpenGLFont(slots[i].path, slots[i].size, 0xFFFFFFFF, slots[i].outline);
    }
  } catch (...) {
    release_slots();
    throw;
  }
}

void OpenGLFont::release_slots() {
  for (OpenGLFont*& font : g_fonts) tracked_delete(&font);
}
