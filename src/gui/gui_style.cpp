/*
 * Loads a widget style: an atlas image uploaded as a texture, plus a text .STL file of the same
 * name under SYSTEM/STYLES/ that names rectangles in that atlas. read splits the file into lines
 * and TAB-separated fields and takes the W, H and colour lines. For each Button, CheckBox,
 * TrackBar or SavedGames header, it reads a fixed number of state lines, turns their pixel
 * rectangles into fractions of the atlas size and stores them in a StyleEntry under the header's
 * name. style_layout gives the number of states and rectangles per state for each kind. A fatal
 * error stops reading and leaves its message in error_, while check_entry only notes problems and
 * the entry is still kept.
 */
#include "gui/gui_style.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/log.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace {

constexpr const char* kStylesDir = "SYSTEM/STYLES/";
// A line is looked at up to this many bytes; the rest of it is ignored.
constexpr size_t kLineLimit = 2048;

// Leading spaces are dropped, then every TAB separates two fields (two TABs
// in a row give an empty one). A blank line has no fields.
void split_fields(const std::string& line, std::vector<std::string>& out) {
  out.clear();
  // Only spaces count as leading, so a line that starts with a TAB gives an empty first field.
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return;
  size_t start = first;
  while (true) {
    const size_t tab = line.find('\t', start);
    // The last field runs to the end of the line, so a trailing TAB gives an empty last field.
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
}

// The standard string-to-int conversion: leading white space, a sign, a 0x
// prefix in base 16, digits; text after the digits is ignored. False when
// there are no digits or the value does not fit 32 signed bits.
bool parse_int(const std::string& field, int base, int32_t& out) {
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, base);
  // long may be wider than 32 bits, so the INT_MIN and INT_MAX bounds are checked besides ERANGE.
  // errno is cleared first because strtol only ever sets it.
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool parse_float(const std::string& field, float& out) {
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(begin, &end);
  // As with parse_int, text after the number is ignored: "1.5px" gives 1.5.
  if (end == begin || errno == ERANGE) return false;
  out = value;
  return true;
}

// Six hex digits BBGGRR give the opaque colour 0xFFBBGGRR: the value less
// 0x1000000, wrapping in 32 bits.
bool parse_color(const std::string& field, uint32_t& out) {
  int32_t value = 0;
  if (!parse_int(field, 16, value)) return false;
  // For "FF8040", the value 0xFF8040 less 0x1000000 wraps to 0xFFFF8040.
  out = static_cast<uint32_t>(value) - 0x1000000u;
  return true;
}

// Splits the text at CR, LF or CR LF; a NUL ends a line's text early.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // Each line is cut to kLineLimit bytes, but the scan still moves on from the true line end.
    std::string line = text.substr(start, std::min(end - start, kLineLimit));
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    lines.push_back(std::move(line));
    // CR directly followed by LF is one break, and a lone CR or LF is one too; LF then CR counts
    // as two, leaving an empty line between them.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    // An empty text gives no lines, and a final break adds no empty line, since the loop stops at
    // the text's size.
    start = end + 1;
  }
  return lines;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

StyleLayout style_layout(StyleKind kind) {
  switch (kind) {
    case StyleKind::Button:
      // Pairs are {states, rectangles per state}: a button has 4 states of 9 rectangles each, and
      // a track bar 2 states of 3.
      return {4, 9};
    case StyleKind::CheckBox:
      return {4, 1};
    case StyleKind::TrackBar:
      return {2, 3};
    case StyleKind::SavedGames:
      return {4, 1};
  }
  // A value outside the four named kinds gets no states and no rectangles.
  return {0, 0};
}

const char* style_kind_name(StyleKind kind) {
  switch (kind) {
    case StyleKind::Button:
      return "Button";
    case StyleKind::CheckBox:
      return "CheckBox";
    case StyleKind::TrackBar:
      return "TrackBar";
    case StyleKind::SavedGames:
      return "SavedGames";
  }
  return "";
}

GUIStyle::GUIStyle() : UniObj(0, ObjectKind::Style) {}

GUIStyle::~GUIStyle() = default;

bool GUIStyle::load(const std::string& name) {
  ImageData atlas;
  // The atlas must load first, because read scales every rectangle by atlas_width and
  // atlas_height.
  if (!TextureLoader::load_image(kStylesDir + name, atlas) || !TextureLoader::upload_image(atlas, atlas_texture.id())) {
    tracked_free(&atlas.pixels);
    Log::error(this, L"Style: Unable to open atlas file for style \"%s\"\n", name.c_str());
    return false;
  }
  atlas_width = atlas.width;
  atlas_height = atlas.height;
  const std::string file = kStylesDir + name + ".STL";
  ScopedStream stream(g_fs != nullptr ? g_fs->open(file) : nullptr);
  // A missing .STL returns false without a log line here, while the atlas stays uploaded.
  if (!stream.is_open()) return false;
  return read(stream.get(), file);
}

StyleEntry* GUIStyle::get_entry(const std::string& name) {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

bool GUIStyle::fail(const std::string& file, int line, const std::string& what) {
  // Keeps only the latest fatal message; each caller returns this false, so reading stops.
  error_ = file + " line " + std::to_string(line) + ": " + what;
  Log::error(this, L"Style: %s", error_.c_str());
  return false;
}

void GUIStyle::note(const std::string& file, int line, const std::string& what) {
  // Non-fatal problems accumulate, and reading goes on.
  problems_.push_back(file + " line " + std::to_string(line) + ": " + what);
  Log::error(this, L"Style: %s", problems_.back().c_str());
}

bool GUIStyle::read(Stream* stream, const std::string& file) {
  std::string text;
  if (stream != nullptr && stream->handle() != -1) {
    // Reads from the current position to the end; a size below the position gives 0 bytes instead
    // of a negative length.
    const int64_t size = std::max<int64_t>(0, stream->size() - stream->tell());
    text.resize(static_cast<size_t>(size));
    const int64_t got = size > 0 ? stream->read(text.data(), size) : 0;
    // A short or failed read shrinks the text to what actually arrived, and a negative result
    // counts as nothing.
    text.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  }
  const std::vector<std::string> lines = split_lines(text);

  // The entry whose state lines are being read.
  bool in_entry = false;
  std::string entry_name;
  StyleEntry entry;
  std::vector<int> pixels;  // x, y, w, h per rectangle, in reading order
  int state = 0;
  int header_line = 0;

  for (size_t index = 0; index < lines.size(); ++index) {
    const int line_number = static_cast<int>(index) + 1;
    // tokens_ is a member that is reused as the field buffer for every line.
    split_fields(lines[index], tokens_);
    if (in_entry) {
      // Blank lines and comments may sit between a header and its states.
      if (tokens_.empty() || (!tokens_[0].empty() && tokens_[0][0] == '#')) continue;
      const StyleLayout layout = style_layout(entry.kind);
      const size_t needed = static_cast<size_t>(layout.rects_per_state) * 4;
      if (tokens_.size() < needed) {
        return fail(file, line_number,
                    "state line " + std::to_string(state + 1) + " of " + quoted(entry_name) + " has " +
                        std::to_string(tokens_.size()) + " fields, " + std::to_string(needed) + " needed");
      }
      // Where this state's rectangles go: a whole block for buttons, the
      // block's first rectangle for check boxes, one after the other for
      // the strips and frames.
      int first_float = 0;
      switch (entry.kind) {
        case StyleKind::Button:
        case StyleKind::CheckBox:
          // Each state starts its own block of kBlockFloats floats, so a check box's state 2
          // begins at 2 * kBlockFloats.
          first_float = state * StyleEntry::kBlockFloats;
          break;
        case StyleKind::TrackBar:
        case StyleKind::SavedGames:
          // States are packed back to back: a track bar's second state starts at float 12.
          first_float = state * static_cast<int>(needed);
          break;
      }
      for (size_t k = 0; k < needed; ++k) {
        int32_t value = 0;
        if (!parse_int(tokens_[k], 10, value)) {
          return fail(file, line_number, "field " + std::to_string(k + 1) + " of " + quoted(entry_name) +
                                             " is not a number: " + quoted(tokens_[k]));
        }
        pixels.push_back(value);
        // Even fields (x, w) are divided by the width and odd ones (y, h) by the height: x 64 in a
        // 256-wide atlas becomes 0.25.
        const int size = (k % 2 == 0) ? atlas_width : atlas_height;
        entry.rects[first_float + static_cast<int>(k)] = static_cast<float>(value) / static_cast<float>(size);
      }
      // After the last state, the entry is checked and then stored, replacing any earlier entry of
      // the same name.
      if (++state == layout.states) {
        check_entry(file, header_line, entry_name, entry, pixels);
        entries_[entry_name] = entry;
        in_entry = false;
      }
      continue;
    }

    if (tokens_.empty()) continue;
    const std::string& key = tokens_[0];
    if (key == "Enabled" || key == "Disabled" || key == "MouseOver") {
      uint32_t color = 0;
      if (tokens_.size() < 2) return fail(file, line_number, key + " without a colour");
      if (!parse_color(tokens_[1], color)) {
        return fail(file, line_number, key + " colour is not a 32-bit hex number: " + quoted(tokens_[1]));
      }
      (key == "Enabled" ? color_enabled : key == "Disabled" ? color_disabled : color_mouse_over) = color;
    } else if (key == "W" || key == "H") {
      int32_t value = 0;
      if (tokens_.size() < 2) return fail(file, line_number, key + " without a value");
      if (!parse_int(tokens_[1], 10, value)) {
        return fail(file, line_number, key + " is not a number: " + quoted(tokens_[1]));
      }
      if (value <= 0) return fail(file, line_number, key + " must be positive, not " + std::to_string(value));
      if (key == "W") {
        // W and H override the atlas image's size for every entry read after them.
        atlas_width = value;
        width_given_ = true;
      } else {
        atlas_height = value;
        height_given_ = true;
      }
    } else if (key == "Button" || key == "CheckBox" || key == "TrackBar" || key == "SavedGames") {
      const StyleKind kind = key == "Button"     ? StyleKind::Button
                             : key == "CheckBox" ? StyleKind::CheckBox
                             : key == "TrackBar" ? StyleKind::TrackBar
                                                 : StyleKind::SavedGames;
      // A check-box header adds a fifth field, the checked offset in pixels, which is stored as a
      // fraction of the atlas width.
      const size_t needed = kind == StyleKind::CheckBox ? 5 : 4;
      if (tokens_.size() < needed) {
        return fail(file, line_number,
                    key + " header has " + std::to_string(tokens_.size()) + " fields, " + std::to_string(needed) +
                        " needed");
      }
      // Every rectangle is divided by these sizes, so an entry needs positive ones before it
      // starts.
      if (atlas_width <= 0 || atlas_height <= 0) {
        return fail(file, line_number, "W and H must come before the first entry");
      }
      // Resetting clears the rectangles and parameters left over from the previous entry.
      entry = StyleEntry{};
      entry.kind = kind;
      entry_name = tokens_[1];
      if (!parse_int(tokens_[2], 10, entry.param1) || !parse_int(tokens_[3], 10, entry.param2)) {
        return fail(file, line_number, key + " " + quoted(entry_name) + ": its parameters are not numbers");
      }
      if (kind == StyleKind::CheckBox) {
        float offset = 0;
        if (!parse_float(tokens_[4], offset)) {
          return fail(file, line_number, key + " " + quoted(entry_name) + ": the checked offset is not a number");
        }
        entry.param3 = offset / static_cast<float>(atlas_width);
      }
      pixels.clear();
      state = 0;
      header_line = line_number;
      in_entry = true;
    }
  }
  // A header whose states never all arrive is fatal, and the partial entry is not stored.
  if (in_entry) {
    return fail(file, static_cast<int>(lines.size()),
                "the file ends before the state lines of " + quoted(entry_name));
  }
  return true;
}

void GUIStyle::check_entry(const std::string& file, int line, const std::string& name, const StyleEntry& entry,
                           const std::vector<int>& pixels) {
  const std::string what = std::string(style_kind_name(entry.kind)) + " " + quoted(name);
  const StyleLayout layout = style_layout(entry.kind);
  // Steps one rectangle of four ints at a time. The int64_t values keep px + pw from overflowing,
  // for example for 2147483647 + 1.
  for (size_t r = 0; r + 3 < pixels.size(); r += 4) {
    const int64_t px = pixels[r], py = pixels[r + 1], pw = pixels[r + 2], ph = pixels[r + 3];
    if (px < 0 || py < 0 || pw < 0 || ph < 0 || px + pw > atlas_width || py + ph > atlas_height) {
      // For a button, rectangle index 12 is reported as state 2, rectangle 4, both counting from
      // 1.
      const size_t rect = r / 4;
      note(file, line,
           what + " state " + std::to_string(rect / static_cast<size_t>(layout.rects_per_state) + 1) +
               " rectangle " + std::to_string(rect % static_cast<size_t>(layout.rects_per_state) + 1) + " (" +
               std::to_string(px) + ", " + std::to_string(py) + ", " + std::to_string(pw) + ", " +
               std::to_string(ph) + ") lies outside the " + std::to_string(atlas_width) + "x" +
               std::to_string(atlas_height) + " atlas");
    }
  }
  // Shapes the widgets scale by: a zero sum would leave them nothing to
  // divide by, so such a look is not drawn.
  for (int block = 0; block < layout.states; ++block) {
    bool drawable = true;
    switch (entry.kind) {
      case StyleKind::Button: {
        const UVRect top = entry.rect(block, 4), bottom = entry.rect(block, 5), left = entry.rect(block, 6),
                     right = entry.rect(block, 7), centre = entry.rect(block, 8);
        // Rectangles 4 to 8 of a button block are taken as top, bottom, left, right and centre;
        // the horizontal and vertical sums must each be positive.
        drawable = left.w + centre.w + right.w > 0 && top.h + centre.h + bottom.h > 0;
        break;
      }
      case StyleKind::CheckBox:
        drawable = entry.rect(block, 0).h > 0;
        break;
      case StyleKind::TrackBar:
        // Only the first track-bar state is checked: the widths of its three rectangles and the
        // height of the first one.
        if (block == 0) {
          drawable = entry.rect(0, 0).w + entry.rect(0, 1).w + entry.rect(0, 2).w > 0 && entry.rect(0, 0).h > 0;
        }
        break;
      case StyleKind::SavedGames:
        // Saved-games frames are not checked here; the list itself guards against a frame with
        // zero size.
        break;
    }
    if (!drawable) {
      // Only a note: read still stores the entry after this check.
      note(file, line, what + " state " + std::to_string(block + 1) + " has no width or height: it is not drawn");
    }
  }
}
