// qvtool style: checks a GUI style of the game in the working directory and
// draws a contact sheet of its entries, so an author sees a style instead of
// reading its numbers.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "core/memory_manager.h"
#include "gui/gui_style.h"
#include "render/texture_loader.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace qvtool {
namespace {

// Loads a GUI style and its atlas picture through the game's file system, then either checks them
// or draws every entry into one PNG. load_style fills a LoadedStyle, which owns the GUIStyle.
// run_check adds its own size checks to the style's problems. run_sheet turns each entry into
// Looks (atlas pieces placed at pixel offsets), scales them into equal cells and blends them over
// a checkerboard. Texture coordinates become pixels through the stated atlas size and are clipped
// to the decoded picture, so even a style that check rejects can be drawn.
constexpr const char* kUsage =
    "Usage: qvtool style check NAME\n"
    "       qvtool style sheet NAME [OUT.png]\n"
    "\n"
    "Run in a game directory; the style is read through the game's file system\n"
    "(loose files and archives): SYSTEM/STYLES/NAME.STL and its atlas picture\n"
    "SYSTEM/STYLES/NAME (.PNG or .JPG).\n"
    "\n"
    "check: the .STL file parses, it states the atlas size (W and H), every\n"
    "rectangle lies inside that size, and the atlas picture exists and has it.\n"
    "Prints one line per problem; the exit status is 1 when there is any.\n"
    "\n"
    "sheet: draws every entry in every state into a PNG (default NAME_sheet.png),\n"
    "one row per entry in name order, over a checkerboard that shows\n"
    "transparency, and prints which row is which. Buttons show their normal,\n"
    "disabled, mouse-over and pressed looks; check boxes each state unchecked\n"
    "and checked; track bars the empty strip, the filled strip and the bar at\n"
    "65; saves-list frames their four pieces.\n";

constexpr const char* kStylesDir = "SYSTEM/STYLES/";

struct Rgba {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> pixels;  // 4 bytes a pixel, top row first

  // Does no bounds check; callers keep x inside 0..w-1 and y inside 0..h-1.
  uint8_t* at(int x, int y) { return pixels.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
  const uint8_t* at(int x, int y) const { return pixels.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
};

// The style and its atlas picture as the engine would load them, without a
// GL context: the picture is decoded, not uploaded.
struct LoadedStyle {
  // Owned: allocated when the struct is made and deleted by its destructor.
  GUIStyle* style = new GUIStyle();
  bool parsed = false;
  bool atlas_loaded = false;
  Rgba atlas;
  std::string stl_path;

  ~LoadedStyle() { tracked_delete(&style); }
};

bool load_style(const std::string& name, LoadedStyle& out) {
  // A file system of its own is mounted to open the .STL file and is deleted before load_style
  // returns.
  FS* fs = new FS("");
  fs->init();
  ImageData image;
  if (TextureLoader::load_image(kStylesDir + name, image)) {
    out.atlas_loaded = true;
    out.atlas.w = image.width;
    out.atlas.h = image.height;
    out.atlas.pixels.resize(size_t(image.width) * size_t(image.height) * 4);
    // Decoded pixels take three or four bytes each. The atlas always gets four, with alpha 255
    // when the picture has none.
    const int channels = image.has_alpha ? 4 : 3;
    for (size_t i = 0; i < size_t(image.width) * size_t(image.height); ++i) {
      for (int c = 0; c < 3; ++c) out.atlas.pixels[i * 4 + size_t(c)] = image.pixels[i * size_t(channels) + size_t(c)];
      out.atlas.pixels[i * 4 + 3] = image.has_alpha ? image.pixels[i * 4 + 3] : 255;
    }
    tracked_free(&image.pixels);
    // As the engine does: without W and H the picture's own size counts.
    out.style->atlas_width = image.width;
    out.style->atlas_height = image.height;
  }
  out.stl_path = kStylesDir + name + ".STL";
  ScopedStream stream(fs->open(out.stl_path));
  const bool found = stream.is_open();
  // Parsed after the picture's size is set, so that size stands only when the file gives no W and
  // H.
  if (found) out.parsed = out.style->read(stream.get(), out.stl_path);
  // The stream is closed before the file system it came from is deleted.
  stream.reset();
  tracked_delete(&fs);
  if (!found) {
    std::fprintf(stderr, "qvtool style: %s: not found\n", out.stl_path.c_str());
    return false;
  }
  if (!out.parsed) {
    std::fprintf(stderr, "qvtool style: %s\n", out.style->error().c_str());
    return false;
  }
  return true;
}

int run_check(const std::string& name) {
  LoadedStyle loaded;
  if (!load_style(name, loaded)) return 1;
  const GUIStyle& style = *loaded.style;
  std::vector<std::string> problems = style.problems();
  // Reported even when the file parsed; size_given tells whether W and H came from the file
  // itself.
  if (!style.size_given()) problems.push_back(loaded.stl_path + ": no W and H lines before the entries");
  if (!loaded.atlas_loaded) {
    problems.push_back(std::string(kStylesDir) + name + ": the atlas picture is missing or cannot be decoded");
  } else if (style.size_given() && (loaded.atlas.w != style.atlas_width || loaded.atlas.h != style.atlas_height)) {
    problems.push_back(std::string(kStylesDir) + name + ": the atlas picture is " + std::to_string(loaded.atlas.w) +
                       "x" + std::to_string(loaded.atlas.h) + ", the style states " +
                       std::to_string(style.atlas_width) + "x" + std::to_string(style.atlas_height));
  }
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  if (!problems.empty()) {
    std::printf("%s: %zu problems\n", loaded.stl_path.c_str(), problems.size());
    return 1;
  }
  // Counts are indexed by the kind's enum value. The summary below reads them in the order Button,
  // CheckBox, TrackBar, SavedGames.
  int counts[4] = {};
  for (const auto& [entry_name, entry] : style.entries()) ++counts[static_cast<int>(entry.kind)];
  std::printf("%s: %zu entries (%d Button, %d CheckBox, %d TrackBar, %d SavedGames), atlas %dx%d: OK\n",
              loaded.stl_path.c_str(), style.entries().size(), counts[0], counts[1], counts[2], counts[3],
              style.atlas_width, style.atlas_height);
  return 0;
}

// ---- the contact sheet ----

constexpr int kGap = 8;
// Previews are enlarged by a whole factor so that the longer side comes close to this many pixels.
constexpr int kMaxPreview = 96;

// A rectangle of the atlas in pixels, from its texture coordinates.
struct PixelRect {
  int x, y, w, h;
};

// How texture coordinates map onto the atlas picture: the style's size
// measures them, the picture's own size bounds them.
struct AtlasFrame {
  // The stated size multiplies the 0..1 texture coordinates, and the picture size bounds the
  // result.
  int stated_w, stated_h;
  int picture_w, picture_h;
};

// The part of `r` that lies on the picture: nothing outside it can show, and
// a rectangle far outside (which check reports) must not make the sheet
// enormous.
PixelRect pixel_rect(const UVRect& r, const AtlasFrame& a) {
  // In double, and NaN taken as 0, so that no value overflows an int.
  const auto on_picture = [](double pixel, int limit) {
    // Negative values and NaN give 0, because NaN > 0 is false; anything past limit stops at
    // limit.
    return pixel > 0 ? static_cast<int>(std::min(pixel, static_cast<double>(limit))) : 0;
  };
  // Example: s 0.25 and w 0.5 on a stated width of 200 give x 50 and w 100. On a picture only 120
  // wide, the result is left 50 and width 70.
  const double x = std::round(double(r.s) * a.stated_w), y = std::round(double(r.t) * a.stated_h);
  const double w = std::round(double(r.w) * a.stated_w), h = std::round(double(r.h) * a.stated_h);
  const int left = on_picture(x, a.picture_w), top = on_picture(y, a.picture_h);
  // The width is taken between the clipped edges, so a rectangle lying wholly outside the picture
  // gets width 0.
  return {left, top, std::max(0, on_picture(x + w, a.picture_w) - left),
          std::max(0, on_picture(y + h, a.picture_h) - top)};
}

// One look assembled from atlas pieces at their own pixel size.
struct Piece {
  PixelRect from;
  int x, y;  // where it goes in the look
};
struct Look {
  int w = 0;
  int h = 0;
  std::vector<Piece> pieces;
  int clip_w = -1;  // only columns left of this are drawn (-1: all)
};

// Nine pieces: 0 to 3 are the corners (top-left, top-right, bottom-left, bottom-right), 4 and 5
// the top and bottom edges, 6 and 7 the left and right edges, and 8 the middle. block selects the
// state.
Look button_look(const StyleEntry& e, const AtlasFrame& a, int block) {
  PixelRect r[9];
  for (int i = 0; i < 9; ++i) r[i] = pixel_rect(e.rect(block, i), a);
  // Column bounds come from the left edge's width and the middle's width, and row bounds from the
  // top edge's and the middle's heights. Example: edges 4 and 6 around a middle 20 wide give a
  // look 30 wide.
  const int x1 = r[6].w, x2 = x1 + r[8].w, y1 = r[4].h, y2 = y1 + r[8].h;
  Look look;
  look.w = x2 + r[7].w;
  look.h = y2 + r[5].h;
  // The middle comes first so the frame pieces are drawn over it.
  look.pieces = {{r[8], x1, y1}, {r[0], 0, 0},  {r[1], x2, 0},  {r[2], 0, y2}, {r[3], x2, y2},
                 {r[4], x1, 0},  {r[5], x1, y2}, {r[6], 0, y1}, {r[7], x2, y1}};
  return look;
}

// Three pieces of block 0, from rect first to first+2, are placed side by side; the look is as
// tall as the tallest piece.
Look strip_look(const StyleEntry& e, const AtlasFrame& a, int first) {
  Look look;
  for (int i = first; i < first + 3; ++i) {
    const PixelRect r = pixel_rect(e.rect(0, i), a);
    look.pieces.push_back({r, look.w, 0});
    look.w += r.w;
    look.h = std::max(look.h, r.h);
  }
  return look;
}

Look single_look(const PixelRect& r) {
  Look look;
  look.w = r.w;
  look.h = r.h;
  look.pieces.push_back({r, 0, 0});
  return look;
}

// The looks of one entry, in the order the sheet shows them, with their
// names for the legend.
std::vector<std::pair<std::string, Look>> entry_looks(const StyleEntry& e, const AtlasFrame& a) {
  std::vector<std::pair<std::string, Look>> looks;
  static const char* const kStates[4] = {"normal", "disabled", "mouse over", "pressed"};
  switch (e.kind) {
    case StyleKind::Button:
      for (int b = 0; b < 4; ++b) looks.push_back({kStates[b], button_look(e, a, b)});
      break;
    case StyleKind::CheckBox:
      for (int b = 0; b < 4; ++b) {
        UVRect box = e.rect(b, 0);
        looks.push_back({kStates[b], single_look(pixel_rect(box, a))});
        // The checked look is the same rectangle moved right by param3 in texture coordinates.
        box.s += e.param3;
        looks.push_back({std::string(kStates[b]) + " checked", single_look(pixel_rect(box, a))});
      }
      break;
    case StyleKind::TrackBar: {
      looks.push_back({"empty", strip_look(e, a, 0)});
      looks.push_back({"filled", strip_look(e, a, 3)});
      // The bar at 65: the filled strip over the empty one, clipped.
      Look bar = strip_look(e, a, 0);
      Look fill = strip_look(e, a, 3);
      // Example: a bar 200 pixels wide shows the filled strip over its first 130.
      fill.clip_w = bar.w * 65 / 100;
      looks.push_back({"at 65", bar});
      // The empty label keeps the column, so run_sheet draws this look in the same cell as the bar
      // before it.
      looks.push_back({"", fill});  // drawn over the previous cell
      break;
    }
    case StyleKind::SavedGames:
      for (int i = 0; i < 4; ++i) {
        looks.push_back({"piece " + std::to_string(i + 1), single_look(pixel_rect(e.rect(0, i), a))});
      }
      break;
  }
  return looks;
}

// Example: a look 30 by 20 gets scale 96 / 30 = 3. Any side over 96 gives 1, and the scale never
// goes past 8.
int preview_scale(const Look& look) {
  const int side = std::max(look.w, look.h);
  return side <= 0 ? 1 : std::clamp(kMaxPreview / side, 1, 8);
}

// Pieces outside the atlas are drawn as far as they lie inside it.
void draw_look(Rgba& sheet, const Rgba& atlas, const Look& look, int left, int top, int scale) {
  for (const Piece& piece : look.pieces) {
    for (int py = 0; py < piece.from.h * scale; ++py) {
      for (int px = 0; px < piece.from.w * scale; ++px) {
        const int lx = piece.x * scale + px;
        // The clip is in look coordinates and is scaled along with them.
        if (look.clip_w >= 0 && lx >= look.clip_w * scale) continue;
        // Each atlas pixel is repeated scale times across and down.
        const int ax = piece.from.x + px / scale, ay = piece.from.y + py / scale;
        const int sx = left + lx, sy = top + piece.y * scale + py;
        // Pixels outside the atlas or the sheet are skipped, which keeps every at() call inside
        // its image.
        if (ax < 0 || ay < 0 || ax >= atlas.w || ay >= atlas.h || sx < 0 || sy < 0 || sx >= sheet.w || sy >= sheet.h) {
          continue;
        }
        const uint8_t* from = atlas.at(ax, ay);
        uint8_t* to = sheet.at(sx, sy);
        const int a = from[3];
        // Blends by the atlas pixel's alpha over what the cell already holds, and the sheet stays
        // opaque. Example: 200 at alpha 128 over 240 gives (200*128 + 240*127) / 255 = 219.
        for (int c = 0; c < 3; ++c) to[c] = static_cast<uint8_t>((from[c] * a + to[c] * (255 - a)) / 255);
        to[3] = 255;
      }
    }
  }
}

int run_sheet(const std::string& name, const std::string& out_path) {
  LoadedStyle loaded;
  if (!load_style(name, loaded)) return 1;
  if (!loaded.atlas_loaded) {
    std::fprintf(stderr, "qvtool style: %s%s: the atlas picture is missing or cannot be decoded\n", kStylesDir,
                 name.c_str());
    return 1;
  }
  const GUIStyle& style = *loaded.style;
  struct Row {
    std::string name;
    const StyleEntry* entry;
    std::vector<std::pair<std::string, Look>> looks;
  };
  std::vector<Row> rows;
  // Cells start at 1 by 1 and grow to the largest scaled look, so every look fits in every cell.
  int cell_w = 1;
  int cell_h = 1;
  const AtlasFrame frame{style.atlas_width, style.atlas_height, loaded.atlas.w, loaded.atlas.h};
  for (const auto& [entry_name, entry] : style.entries()) {
    rows.push_back({entry_name, &entry, entry_looks(entry, frame)});
    for (const auto& [label, look] : rows.back().looks) {
      const int scale = preview_scale(look);
      cell_w = std::max(cell_w, look.w * scale);
      cell_h = std::max(cell_h, look.h * scale);
    }
  }
  size_t columns = 1;
  for (const Row& row : rows) {
    size_t cells = 0;
    // Looks with an empty label share the previous cell and add no column.
    for (const auto& [label, look] : row.looks) cells += label.empty() ? 0 : 1;
    columns = std::max(columns, cells);
  }
  Rgba sheet;
  sheet.w = kGap + static_cast<int>(columns) * (cell_w + kGap);
  // At least one row is made, so a style with no entries still gives a small blank sheet.
  sheet.h = kGap + static_cast<int>(std::max<size_t>(rows.size(), 1)) * (cell_h + kGap);
  sheet.pixels.resize(size_t(sheet.w) * size_t(sheet.h) * 4);
  for (int y = 0; y < sheet.h; ++y) {
    for (int x = 0; x < sheet.w; ++x) {
      // Squares of 8 pixels in two greys show where the pieces are transparent.
      const uint8_t shade = ((x / 8 + y / 8) % 2) != 0 ? 200 : 240;
      uint8_t* p = sheet.at(x, y);
      p[0] = p[1] = p[2] = shade;
      p[3] = 255;
    }
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const int top = kGap + static_cast<int>(r) * (cell_h + kGap);
    // The printed y is the row's top edge on the sheet, so a row can be found in the picture.
    std::printf("row %zu (y %d): %s \"%s\":", r + 1, top, style_kind_name(rows[r].entry->kind), rows[r].name.c_str());
    // Starts at -1 so the first labelled look lands in column 0. An unlabelled look keeps the
    // column of the one before it.
    int column = -1;
    for (const auto& [label, look] : rows[r].looks) {
      if (!label.empty()) {
        ++column;
        std::printf("%s %s", column == 0 ? "" : ",", label.c_str());
      }
      const int left = kGap + column * (cell_w + kGap);
      draw_look(sheet, loaded.atlas, look, left, top, preview_scale(look));
    }
    std::printf("\n");
  }

  // Uses libpng's simplified API. A row stride of 0 means rows are packed at four bytes a pixel.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(sheet.w);
  image.height = static_cast<png_uint_32>(sheet.h);
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, out_path.c_str(), 0, sheet.pixels.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "qvtool style: %s: %s\n", out_path.c_str(), image.message);
    return 1;
  }
  std::printf("%s: %zu entries, %dx%d\n", out_path.c_str(), rows.size(), sheet.w, sheet.h);
  return 0;
}

int run_style(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "check") return run_check(args[1]);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "sheet") {
    // Without OUT the sheet is written to NAME_sheet.png in the working directory.
    return run_sheet(args[1], args.size() == 3 ? args[2] : args[1] + "_sheet.png");
  }
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

}  // namespace

QVTOOL_COMMAND("style", "check a GUI style or draw its contact sheet", kUsage, run_style);

}  // namespace qvtool
