// Text through FreeType into GL: one font file at one pixel size, glyphs
// rasterised on first use into one texture each (optionally with a one-pixel
// dark outline around the fill) and compiled into one display list each that
// draws the glyph and advances the pen, so a string is one glCallLists.
// Also the engine's table of four font slots. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/uniobj.h"
#include "render/render_handles.h"
#include "render/texture_loader.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

class OpenGLFont : private UniObj {
 public:
  // Code points below this can be drawn: one display list each.
  static constexpr uint32_t kListCount = 0x19000;
  // A print colour that keeps the caller's current GL colour.
  static constexpr uint32_t kKeepColor = 0x00FFFFFF;

  // Loads `path` through the file system at `size`, with every glyph filled
  // in `color` (RGBA, red in the lowest byte). Throws std::runtime_error with
  // the reason ("Unable to open font!", "FT_New_Face failed ...") when the
  // font cannot be used.
  OpenGLFont(const std::string& path, int size, uint32_t color, bool outline);
  ~OpenGLFont() override;
  bool init() override { return true; }

  // Builds the glyph of `code` unless it exists; failures are logged and
  // leave the code without a glyph.
  void ensure_glyph(uint32_t code);
  // ensure_glyph, then the glyph's advance in whole pixels (0 without one).
  int advance_of(uint32_t code);
  // Draws `text` with its top-left corner at (x, y) in pixels of the game's
  // logical resolution, y down. Glyphs are not built here: a code point that
  // was never measured draws nothing.
  void print(const std::wstring& text, float x, float y, uint32_t color);

  int size() const { return size_; }
  bool outline() const { return outline_; }
  uint32_t color() const { return color_; }
  GLuint list_base() const { return lists_.base(); }
  // The game's logical resolution, the pixel space print draws in: the
  // renderer's base resolution (the settings' before it exists).
  static void logical_size(int& w, int& h);
  // Pixels from the top of a line to its baseline.
  int ascent_offset() const { return static_cast<int>(size_ / 0.63); }
  // The glyph texture of `code`, -1 when it has none.
  int glyph_texture(uint32_t code) const;

  // The four slots: 0 interface font, 1 console font, 2 interface font 4
  // pixels larger, 3 subtitle font; white, outlined except the console's.
  static constexpr int kSlotCount = 4;
  // Fills g_fonts from the game settings. Throws like the constructor, with
  // no slot filled.
  static void create_slots();
  static void release_slots();

 private:
  struct LibraryDone {
    void operator()(FT_LibraryRec_* library) const;
  };
  struct FaceDone {
    void operator()(FT_FaceRec_* face) const;
  };

  void open(const std::string& path);
  // Throws std::runtime_error for FreeType failures.
  void build_glyph(uint32_t code);

  bool outline_;
  int size_;
  uint32_t color_;
  // Released in reverse order: lists, glyph textures, face, library, data.
  render_handles::TrackedBlock font_data_;
  std::unique_ptr<FT_LibraryRec_, LibraryDone> library_;
  std::unique_ptr<FT_FaceRec_, FaceDone> face_;
  std::map<uint32_t, OwnedTexture> glyph_textures_;
  // A code point is built exactly when it is here.
  std::map<uint32_t, int> advances_;
  render_handles::GLListBlock lists_;
};

extern OpenGLFont* g_fonts[OpenGLFont::kSlotCount];
