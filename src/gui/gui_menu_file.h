// The binary menu file exactly as stored: a 69-byte header, the 33-byte page
// records and the 60-byte element records, little-endian and packed with no
// gaps. The one place that knows their offsets; the menu, qvtool and the
// fuzzer all read and write through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/packed_field.h"

class Stream;

// A 16-byte name field: a narrow string ended by a NUL. A field without NUL
// reads as its 16 bytes, so no read ever leaves the field.
struct MenuName {
  static constexpr size_t kSize = 16;
  // Longest name a writer stores: one byte stays for the NUL.
  static constexpr size_t kMaxLength = kSize - 1;

  std::string_view text() const { return {bytes, strnlen(bytes, kSize)}; }
  bool terminated() const { return strnlen(bytes, kSize) < kSize; }
  // Stores `name` (at most kMaxLength bytes are kept) and clears the rest.
  void set(std::string_view name);

  char bytes[kSize];
};
static_assert(sizeof(MenuName) == 16);

// Fields the reader skips are kept as bytes so that a file written back is
// the file that was read.
struct MenuHeader {
  static constexpr size_t kSize = 69;

  uint8_t unread_front[12];
  uint8_t background_bytes[4];
  uint8_t auto_show;  // non-zero: the menu opens and closes by pointer height
  uint8_t unread_middle[16];
  MenuName style;
  uint8_t show_height_bytes[4];
  uint8_t music_bytes[4];
  uint8_t sound_bytes[4];
  uint8_t page_count_bytes[4];
  uint8_t element_count_bytes[4];

  // File-system ids; -1 for no music and no second sound.
  int32_t background() const { return packed::load<int32_t>(background_bytes); }
  float show_height() const { return packed::load<float>(show_height_bytes); }
  int32_t music() const { return packed::load<int32_t>(music_bytes); }
  int32_t sound() const { return packed::load<int32_t>(sound_bytes); }
  int32_t page_count() const { return packed::load<int32_t>(page_count_bytes); }
  int32_t element_count() const { return packed::load<int32_t>(element_count_bytes); }
  void set_background(int32_t v) { packed::store(background_bytes, v); }
  void set_show_height(float v) { packed::store(show_height_bytes, v); }
  void set_music(int32_t v) { packed::store(music_bytes, v); }
  void set_sound(int32_t v) { packed::store(sound_bytes, v); }
  void set_page_count(int32_t v) { packed::store(page_count_bytes, v); }
  void set_element_count(int32_t v) { packed::store(element_count_bytes, v); }
};
static_assert(sizeof(MenuHeader) == MenuHeader::kSize && offsetof(MenuHeader, auto_show) == 16 &&
              offsetof(MenuHeader, style) == 33 && offsetof(MenuHeader, element_count_bytes) == 65);

struct MenuPageRecord {
  static constexpr size_t kSize = 33;

  uint8_t id_bytes[4];
  uint8_t unread_front[4];
  MenuName name;  // "MAIN", in any case, is the start page
  uint8_t picture_bytes[4];
  uint8_t hold_open;  // non-zero: open regardless of the pointer, scene held
  uint8_t unread_back[4];

  int32_t id() const { return packed::load<int32_t>(id_bytes); }
  // File-system id of the picture shown instead of the background; -1 none.
  int32_t picture() const { return packed::load<int32_t>(picture_bytes); }
  void set_id(int32_t v) { packed::store(id_bytes, v); }
  void set_picture(int32_t v) { packed::store(picture_bytes, v); }
};
static_assert(sizeof(MenuPageRecord) == MenuPageRecord::kSize && offsetof(MenuPageRecord, name) == 8 &&
              offsetof(MenuPageRecord, hold_open) == 28);

// The kinds of element a record asks for; other values create nothing.
enum class MenuElementType : int32_t {
  Button = 0,
  Label = 1,
  Credits = 2,
  CheckBox = 3,
  TrackBar = 4,
  RouteChart = 5,
  History = 6,
  SavesList = 7,
  Variable = 8,
  ReplaysList = 9,
};
inline constexpr int32_t kMenuElementTypes = 10;

struct MenuElementRecord {
  static constexpr size_t kSize = 60;

  uint8_t unread_front[4];
  uint8_t page_bytes[4];
  uint8_t type_bytes[4];
  MenuName entry;  // style entry name
  uint8_t text_bytes[4];
  uint8_t text2_bytes[4];
  uint8_t x_bytes[4];
  uint8_t y_bytes[4];
  uint8_t w_bytes[4];
  uint8_t h_bytes[4];
  uint8_t kind_bytes[4];
  uint8_t code_bytes[4];

  int32_t page() const { return packed::load<int32_t>(page_bytes); }
  int32_t type() const { return packed::load<int32_t>(type_bytes); }
  int32_t text() const { return packed::load<int32_t>(text_bytes); }
  int32_t text2() const { return packed::load<int32_t>(text2_bytes); }
  // View units: 0..1 from the left and from the top.
  float x() const { return packed::load<float>(x_bytes); }
  float y() const { return packed::load<float>(y_bytes); }
  float w() const { return packed::load<float>(w_bytes); }
  float h() const { return packed::load<float>(h_bytes); }
  int32_t kind() const { return packed::load<int32_t>(kind_bytes); }
  int32_t code() const { return packed::load<int32_t>(code_bytes); }
  void set_page(int32_t v) { packed::store(page_bytes, v); }
  void set_type(int32_t v) { packed::store(type_bytes, v); }
  void set_text(int32_t v) { packed::store(text_bytes, v); }
  void set_text2(int32_t v) { packed::store(text2_bytes, v); }
  void set_rect(float x, float y, float w, float h) {
    packed::store(x_bytes, x);
    packed::store(y_bytes, y);
    packed::store(w_bytes, w);
    packed::store(h_bytes, h);
  }
  void set_action(int32_t kind, int32_t code) {
    packed::store(kind_bytes, kind);
    packed::store(code_bytes, code);
  }
};
static_assert(sizeof(MenuElementRecord) == MenuElementRecord::kSize && offsetof(MenuElementRecord, entry) == 12 &&
              offsetof(MenuElementRecord, text_bytes) == 28 && offsetof(MenuElementRecord, x_bytes) == 36 &&
              offsetof(MenuElementRecord, kind_bytes) == 52);

// What a kind-0, 1, 2 or 3 item does.
enum class MenuItemKind : int32_t { Command = 0, Page = 1, Setting = 2, Show = 3 };

// A whole menu file.
struct MenuFile {
  // Whether read() keeps what follows the last record (qvtool does, so that
  // a file written back is byte for byte the one read).
  enum class Trailer { Skip, Keep };

  MenuHeader header{};
  std::vector<MenuPageRecord> pages;
  std::vector<MenuElementRecord> elements;
  std::string trailer;

  // Reads the header and the tables from the stream's position. Counts are
  // checked against the bytes present before anything is allocated. False
  // with `error` set to "FILE: what (byte N)" for a file cut short, negative
  // counts or counts larger than the file.
  bool read(Stream* stream, const std::string& file, Trailer trailer_mode, std::string* error);
  // The file's bytes; the header's counts are those of the tables.
  std::string bytes() const;
};
