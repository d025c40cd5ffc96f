// Menu files assembled byte by byte for the menu tests, from the file's
// layout alone (not through the engine's records), so that the reader and
// the compiler are both pinned to the same bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace menutest {

inline void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put_float(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put32(out, bits);
}
// A 16-byte name field: the name, a NUL and zeros.
inline void put_name(std::string& out, const std::string& name) {
  std::string field = name;
  field.resize(16, '\0');
  out += field;
}

struct RawPage {
  int32_t id = 0;
  std::string name;
  int32_t picture = -1;
  uint8_t hold_open = 0;
};

struct RawElement {
  int32_t page = 0;
  int32_t type = 0;
  std::string entry;
  int32_t text = 0;
  int32_t text2 = 0;
  float x = 0, y = 0, w = 0, h = 0;
  int32_t kind = 0;
  int32_t code = 0;
};

struct RawMenu {
  int32_t background = 0;
  uint8_t auto_show = 0;
  std::string style = "TEST";
  float show_height = 0;
  int32_t music = -1;
  int32_t sound = -1;
  std::vector<RawPage> pages;
  std::vector<RawElement> elements;
  // Counts written instead of the table sizes when not -1.
  int64_t page_count = -1, element_count = -1;
  // Fills every byte the engine does not read with this value (0: zeros).
  uint8_t filler = 0;

  std::string bytes() const {
    const std::string fill(16, static_cast<char>(filler));
    std::string out;
    out += fill.substr(0, 12);
    put32(out, static_cast<uint32_t>(background));
    out += static_cast<char>(auto_show);
    out += fill;
    put_name(out, style);
    put_float(out, show_height);
    put32(out, static_cast<uint32_t>(music));
    put32(out, static_cast<uint32_t>(sound));
    put32(out, static_cast<uint32_t>(page_count >= 0 ? page_count : static_cast<int64_t>(pages.size())));
    put32(out, static_cast<uint32_t>(element_count >= 0 ? element_count : static_cast<int64_t>(elements.size())));
    for (const RawPage& p : pages) {
      put32(out, static_cast<uint32_t>(p.id));
      out += fill.substr(0, 4);
      put_name(out, p.name);
      put32(out, static_cast<uint32_t>(p.picture));
      out += static_cast<char>(p.hold_open);
      out += fill.substr(0, 4);
    }
    for (const RawElement& e : elements) {
      out += fill.substr(0, 4);
      put32(out, static_cast<uint32_t>(e.page));
      put32(out, static_cast<uint32_t>(e.type));
      put_name(out, e.entry);
      put32(out, static_cast<uint32_t>(e.text));
      put32(out, static_cast<uint32_t>(e.text2));
      put_float(out, e.x);
      put_float(out, e.y);
      put_float(out, e.w);
      put_float(out, e.h);
      put32(out, static_cast<uint32_t>(e.kind));
      put32(out, static_cast<uint32_t>(e.code));
    }
    return out;
  }
};

}  // namespace menutest
