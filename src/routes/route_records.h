// The records of "SCRIPT/ROUTES.DAT" and "HISTORY.DAT" exactly as stored:
// little-endian and packed, so a table is read and written as one block.
// Fields that are not 16-bit aligned are reached through accessors.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/packed_field.h"

namespace routes_detail {
using packed::load;
using packed::store;
// The bytes of a fixed field up to its NUL (all of them when it has none).
inline std::string_view field_text(const char* field, size_t size) {
  return {field, strnlen(field, size)};
}
}  // namespace routes_detail

inline constexpr char kRoutesMagic[4] = {'L', 'H', 'R', '\0'};
inline constexpr uint16_t kRoutesVersion = 5;
inline constexpr char kHistoryMagic[4] = {'L', 'H', 'H', '\0'};
inline constexpr uint32_t kHistoryVersion = 1;

struct RouteHeader {
  char magic[4];
  uint16_t version;
  uint16_t node_count;
  uint16_t jump_count;
  uint16_t junction_count;
  uint16_t reserved;
  uint16_t replay_count;
};
static_assert(sizeof(RouteHeader) == 16);

// Kinds of node that matter to the player.
inline constexpr uint32_t kNodeChartScene = 2;  // drawn on the chart, passed by travel

struct RouteNode {
  static constexpr size_t kNameSize = 28;

  uint8_t reserved[2];  // the authoring tool's; the player ignores them
  char name_field[kNameSize];
  uint8_t kind_bytes[4];
  uint8_t x_bytes[4];
  uint8_t y_bytes[4];

  std::string_view name() const { return routes_detail::field_text(name_field, kNameSize); }
  uint32_t kind() const { return routes_detail::load<uint32_t>(kind_bytes); }
  // Chart position in view units, y downward from the top.
  float x() const { return routes_detail::load<float>(x_bytes); }
  float y() const { return routes_detail::load<float>(y_bytes); }
  void set_kind(uint32_t kind) { routes_detail::store(kind_bytes, kind); }
  void set_position(float x, float y) {
    routes_detail::store(x_bytes, x);
    routes_detail::store(y_bytes, y);
  }
};
static_assert(sizeof(RouteNode) == 42 && offsetof(RouteNode, kind_bytes) == 30);

struct RouteJump {
  uint16_t from;
  uint16_t to;
};
static_assert(sizeof(RouteJump) == 4);

// Junction types: conditions (0-6) hold or not, actions (9-12) change the
// variables. Any other type holds as a condition and does nothing as an
// action.
enum class JunctionType : uint32_t {
  Flag = 0,
  VarEqual = 1,
  Feeling = 2,
  Relation = 3,
  VarAtMost = 4,
  VarAbove = 5,
  VarNotEqual = 6,
  Nothing = 9,
  SetFlag = 10,
  SetVar = 11,
  AddVar = 12,
};

struct RouteJunction {
  static constexpr size_t kNameSize = 16;
  static constexpr size_t kRelationNameSize = 8;

  uint32_t type_value;
  uint16_t jump;
  uint8_t data[18];  // offsets 6 to 23 of the record; meaning by type

  JunctionType type() const { return static_cast<JunctionType>(type_value); }
  // Offset 6: the expected state or value of a flag (types 0, 10).
  uint8_t flag_state() const { return data[0]; }
  // Offset 7, unaligned (types 0, 10).
  uint16_t flag_number() const { return routes_detail::load<uint16_t>(data + 1); }
  // Offset 6: a value, a delta, or the RELATION operator (0 "<=", else ">").
  int16_t value() const { return routes_detail::load<int16_t>(data); }
  // Offset 8: the variable of types 1, 4, 5, 6, 11 and 12.
  std::string_view name() const {
    return routes_detail::field_text(reinterpret_cast<const char*>(data + 2), kNameSize);
  }
  // Offsets 8 and 16: the two variables of a RELATION.
  std::string_view first_name() const {
    return routes_detail::field_text(reinterpret_cast<const char*>(data + 2), kRelationNameSize);
  }
  std::string_view second_name() const {
    return routes_detail::field_text(reinterpret_cast<const char*>(data + 10), kRelationNameSize);
  }
};
static_assert(sizeof(RouteJunction) == 24);

struct ReplayEntry {
  static constexpr size_t kNameSize = 32;
  static constexpr uint16_t kMaxScenes = 30;

  char name_field[kNameSize];  // the variable that unlocks the replay
  uint16_t scene_count;
  uint16_t scenes[kMaxScenes];

  std::string_view name() const { return routes_detail::field_text(name_field, kNameSize); }
};
static_assert(sizeof(ReplayEntry) == 94);

struct HistoryHeader {
  char magic[4];
  uint32_t version;
  uint32_t entry_count;
};
static_assert(sizeof(HistoryHeader) == 12);

enum class HistoryKind : uint32_t { Node = 0, Jump = 1 };

struct HistoryEntry {
  uint8_t time_bytes[8];  // wall clock, milliseconds since the epoch
  uint8_t kind_bytes[4];  // HistoryKind
  uint16_t index;         // the node left, or the jump taken

  uint64_t time() const { return routes_detail::load<uint64_t>(time_bytes); }
  uint32_t kind() const { return routes_detail::load<uint32_t>(kind_bytes); }
};
static_assert(sizeof(HistoryEntry) == 14);
