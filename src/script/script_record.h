// One action record of a scene script (".BRS"): 43 bytes, little-endian,
// packed, with no header or trailer around the records. This header is the
// one place that knows the layout and the operation codes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "records are stored as in memory");

// The operation codes; the names the log and the text form use are in
// ScriptRecord::operation_name.
enum class ScriptOp : uint32_t {
  SkipFrame = 0,
  CreateBG = 1,
  BlackFade = 2,
  WhiteFade = 3,
  PlayMovie = 4,
  PlaySe = 5,
  PlayES = 6,
  PlayBgm = 7,
  PlayVoice = 8,
  PrintText = 9,
  SetSelect = 10,
  Next = 11,
  EndBGM = 12,
  EndRoll = 13,
  MoveSom = 14,
  LipSync = 15,
  AchivementCheck = 16,
  UserSelect = 17,
  ScrollTexture = 18,
};

inline constexpr uint32_t kScriptOpCount = 19;

#pragma pack(push, 1)
struct ScriptRecord {
  static constexpr size_t kSize = 43;
  // Resource and text ids with all bits set name nothing.
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  uint32_t operation;
  int64_t start;     // ms from the start of the scene
  int64_t end;       // ms; SkipFRAME ends at its start whatever this says
  uint8_t direction;  // fades: set = fade out to the colour
  uint8_t reserved[2];  // kept as stored, never read
  uint32_t a;
  uint32_t b;
  uint32_t c;
  uint32_t d;
  uint32_t resource;  // file system id of the image, movie or sound

  // A known operation code.
  bool known() const { return operation < kScriptOpCount; }
  ScriptOp op() const { return static_cast<ScriptOp>(operation); }
  bool is(ScriptOp o) const { return operation == static_cast<uint32_t>(o); }

  // The engine's name of a code ("CreateBG"), "Unknown" beyond the table.
  static const wchar_t* operation_name(uint32_t operation);
  // The code of a name as operation_name gives it (exact case), -1 when none.
  static int32_t operation_code(std::wstring_view name);

  static ScriptRecord from_bytes(const uint8_t* bytes) {
    ScriptRecord record;
    std::memcpy(&record, bytes, kSize);
    return record;
  }
  void to_bytes(uint8_t* bytes) const { std::memcpy(bytes, this, kSize); }
};
#pragma pack(pop)

static_assert(sizeof(ScriptRecord) == ScriptRecord::kSize, "the stored record size");
static_assert(offsetof(ScriptRecord, start) == 4 && offsetof(ScriptRecord, end) == 12 &&
                  offsetof(ScriptRecord, direction) == 20 && offsetof(ScriptRecord, a) == 23 &&
                  offsetof(ScriptRecord, d) == 35 && offsetof(ScriptRecord, resource) == 39,
              "the stored field offsets");
