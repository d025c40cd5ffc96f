// Save games: the ".LHSV" file (a 58-byte header, the scene's JPEG preview,
// the variables block), its name under "./SAVES/", writing it whole, reading
// and checking it, converting the old layout, and loading one back into the
// variables. The game controller supplies what only it knows (the scene and
// its picture); everything here runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/packed_field.h"

class OpenGL;
class Stream;
class Variables;

inline constexpr char kSaveMagic[4] = {'L', 'H', 'S', '\0'};
// The old layout: its fourth magic byte is 'V'. Read and converted, never
// written.
inline constexpr char kOldSaveMagic[4] = {'L', 'H', 'S', 'V'};
// The node index of a save made with no current route node.
inline constexpr uint16_t kNoSaveNode = 0xFFFF;

// The first 58 bytes of a save file, exactly as stored: little-endian and
// packed, so the numbers after the magic are reached through accessors.
struct SaveHeader {
  static constexpr size_t kNameSize = 32;  // 31 bytes and the NUL
  static constexpr size_t kMaxNameLength = kNameSize - 1;

  char magic[4];
  uint8_t time_bytes[8];
  char name_field[kNameSize];
  uint8_t node_bytes[2];
  uint8_t position_bytes[8];
  uint8_t picture_size_bytes[4];

  // Milliseconds since 1970-01-01 00:00 UTC; also the number in the name.
  int64_t time() const { return packed::load<int64_t>(time_bytes); }
  // The route node's name, up to its NUL (all 32 bytes when it has none).
  std::string_view scene_name() const { return {name_field, strnlen(name_field, kNameSize)}; }
  uint16_t node() const { return packed::load<uint16_t>(node_bytes); }
  // Scene time in milliseconds to seek the scene to.
  int64_t position() const { return packed::load<int64_t>(position_bytes); }
  // P: the preview's length; it starts at byte 58, the block at 58 + P.
  uint32_t picture_size() const { return packed::load<uint32_t>(picture_size_bytes); }

  bool is_current() const;
  bool is_old_layout() const;

  // A current header; the name is cut to 31 bytes and the rest of its field
  // is zero.
  static SaveHeader make(int64_t time, std::string_view scene_name, uint16_t node,
                         int64_t position, uint32_t picture_size);
};
static_assert(sizeof(SaveHeader) == 58 && offsetof(SaveHeader, time_bytes) == 4 &&
                  offsetof(SaveHeader, name_field) == 12 && offsetof(SaveHeader, node_bytes) == 44 &&
                  offsetof(SaveHeader, position_bytes) == 46 &&
                  offsetof(SaveHeader, picture_size_bytes) == 54,
              "the stored header layout");

// What reading a save's header found (SaveGame::check).
enum class SaveCheck {
  Valid,          // current magic, whole header, the preview inside the file
  OldLayout,      // magic "LHSV": to be converted
  BadMagic,       // neither magic
  ShortHeader,    // fewer than 58 bytes
  PictureTooLong, // P runs past the end of the file
};

// The old layout's fields, as convert_save reads them.
struct OldSave {
  int64_t time = 0;
  std::string scene_name;  // one text line, without its terminator
  std::string picture;
  int64_t position = 0;
  // Whatever follows the position: carried over as the variables block.
  std::string rest;
};

// Every operation is static: the format's one reader and writer.
class SaveGame {
 public:
  static constexpr const char* kDirectory = "./SAVES";
  // For FS::list_files: case-insensitive, so lower-case extensions match
  // too; the saves list then keeps only names ending in exactly kExtension.
  static constexpr const char* kListPattern = "(.+)\\.LHSV";
  static constexpr const char* kExtension = ".LHSV";
  static constexpr const char* kGlobalFlagsPath = "./GlobalFlags.dat";
  static constexpr size_t kHeaderSize = sizeof(SaveHeader);

  // What the game controller knows of the scene when it saves.
  struct Scene {
    std::string name;      // the route tree's current node name
    int32_t node = -1;     // its index; -1 (stored as 0xFFFF) when none
    int64_t position = 0;  // see position_of
  };

  // The position a save records: 1 ms before the running choice, so that
  // loading shows the choice again; otherwise the scene clock.
  static int64_t position_of(int64_t current_time, bool choice_running, int64_t choice_time);

  // "./SAVES/SAVE_" + time ("%ld") + ".LHSV".
  static std::string file_name(int64_t time);

  // The whole save: stores the variables' global flags in GlobalFlags.dat,
  // encodes `screenshot` (RGB rows from the bottom up, as the renderer's
  // take_screenshot gives them) as a JPEG of width x height, makes
  // "./SAVES/", reads the clock once for the time and the name, and writes
  // the file. The path written, or empty after an error line; an existing
  // save of the same millisecond is replaced.
  static std::string save(const Scene& scene, const uint8_t* screenshot, int width, int height,
                          const Variables& variables);
  // save with the renderer's base target as the picture, at the base
  // resolution whatever the window size.
  static std::string save(const Scene& scene, OpenGL& renderer, const Variables& variables);

  // Replaces `path` with the header, the `header.picture_size()` bytes of
  // `picture` and the variables block, through a temporary file: on any
  // failure (logged) the old file stays as it was.
  static bool write(const std::string& path, const SaveHeader& header, const uint8_t* picture,
                    const Variables& variables);

  // Reads the header at the stream's start and checks it against the bytes
  // present. Logs nothing: the callers name the file and decide.
  static SaveCheck check(Stream* stream, SaveHeader* header);
  // The old layout from the stream's start; false (with `problem` set) when
  // it is not one or is cut short.
  static bool read_old(Stream* stream, OldSave* save, std::string* problem);

  // Fills `header` from the file and answers whether it is a save to list.
  // An old-layout file is converted first and read again; other files are
  // refused with one error line ("Game: Invalid savefile signature [path]"
  // for an unknown magic).
  static bool read_save_header(const std::string& path, SaveHeader* header);
  // Rewrites an old-layout file in the current layout: the node index from
  // the route tree (g_routes) by name, 0xFFFF without one, and the bytes
  // after the old position kept as the variables block. A file of another
  // layout is left alone; a damaged one is left as it is (logged).
  static bool convert_save(const std::string& path);

  // What loading hands back to the game controller, which then selects the
  // scene by name, seeks it and merges the variables block.
  struct Loaded {
    SaveHeader header{};
    std::string scene_name;
    int64_t position = 0;
    // The save's variables block: the file from 58 + P to its end.
    std::string block;
  };
  // Stores the global flags in GlobalFlags.dat and reads the save. False
  // (logged) when the file does not open or is not a whole current save.
  // The variables are not touched: merge them once the saved scene is
  // loaded, since loading a scene marks its choices unanswered (FEELING -2).
  static bool load(const std::string& path, const Variables& variables, Loaded* loaded);
  // Merges the block of a loaded save into `variables` (Variables::merge_block).
  static void merge(const Loaded& loaded, Variables& variables);
};
