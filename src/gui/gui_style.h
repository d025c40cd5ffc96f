// A style: the look of a family of widgets. One atlas image holds every
// piece; the ".STL" text file cuts named entries (buttons, check boxes,
// track bars, saves-list frames) out of it and gives three text colours.
// Loaded once by name and cached by the GUI manager.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/uniobj.h"
#include "render/opengl.h"
#include "render/texture_loader.h"

class Stream;

enum class StyleKind : int32_t { Button, CheckBox, TrackBar, SavedGames };

// One named widget look. Every kind shares the layout: four blocks of 36
// floats, each rectangle four floats s, t, w, h in texture coordinates.
struct StyleEntry {
  static constexpr int kBlockFloats = 36;
  static constexpr int kBlocks = 4;

  // Rectangle `index` of block `block`; SavedGames entries keep their four
  // rectangles one after the other in block 0.
  UVRect rect(int block, int index) const {
    const float* r = rects + block * kBlockFloats + index * 4;
    return {r[0], r[1], r[2], r[3]};
  }

  float rects[kBlocks * kBlockFloats] = {};
  int32_t param1 = 0;
  int32_t param2 = 0;
  // CheckBox: the checked picture's horizontal offset in texture units.
  float param3 = 0;
  StyleKind kind = StyleKind::Button;
};

// How many state lines follow a header of each kind and how many
// rectangles each line holds.
struct StyleLayout {
  int states;
  int rects_per_state;
};
StyleLayout style_layout(StyleKind kind);
const char* style_kind_name(StyleKind kind);

class GUIStyle : private UniObj {
 public:
  GUIStyle();
  ~GUIStyle() override;
  bool init() override { return true; }

  // The atlas "SYSTEM/STYLES/" + name (any picture extension) as a texture,
  // then "SYSTEM/STYLES/" + name + ".STL". False when either is missing or
  // the file does not parse.
  bool load(const std::string& name);
  // Parses ".STL" text from the stream's position to its end; `file` names
  // it in messages. Problems that the style survives (rectangles outside the
  // atlas, frames without width) are logged and collected in problems();
  // errors that stop the parse are logged, set error() and answer false.
  bool read(Stream* stream, const std::string& file);

  // Null when the style has no entry of that name.
  StyleEntry* get_entry(const std::string& name);
  const std::map<std::string, StyleEntry>& entries() const { return entries_; }

  const std::vector<std::string>& problems() const { return problems_; }
  const std::string& error() const { return error_; }
  // The W and H lines were read (otherwise the atlas's own size is used).
  bool size_given() const { return width_given_ && height_given_; }

  // Colours of texts on elements built from the style (RGBA, red lowest);
  // without lines of their own, the elements' defaults.
  uint32_t color_enabled = 0xFFFFFFFF;
  uint32_t color_disabled = 0xFFD3D3D3;
  uint32_t color_mouse_over = 0xFF0000FF;
  // The size rectangles are measured against: the W and H lines, or the
  // atlas image's own size when the file has none.
  int atlas_width = 0;
  int atlas_height = 0;
  OwnedTexture atlas_texture;

 private:
  bool fail(const std::string& file, int line, const std::string& what);
  void note(const std::string& file, int line, const std::string& what);
  // Rectangle bounds against the atlas and frames that would divide by 0.
  void check_entry(const std::string& file, int line, const std::string& name, const StyleEntry& entry,
                   const std::vector<int>& pixels);

  std::map<std::string, StyleEntry> entries_;
  // The fields of the line being parsed.
  std::vector<std::string> tokens_;
  std::vector<std::string> problems_;
  std::string error_;
  bool width_given_ = false;
  bool height_given_ = false;
};
