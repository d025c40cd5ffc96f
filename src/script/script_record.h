// One action record of a scene script (".BRS"): 43 bytes, little-endian,
// packed, with no header or trailer around the records. This header is the
// one place that knows the layout and the operation codes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// One record in host form; from_bytes and to_bytes are the only code that
// knows the stored layout.
struct ScriptRecord {
  static constexpr size_t kSize = 43;
  // Resource and text ids with all bits set name nothing.
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  uint32_t operation = 0;
  int64_t start = 0;      // ms from the start of the scene
  int64_t end = 0;        // ms; SkipFRAME ends at its start whatever this says
  uint8_t direction = 0;  // fades: set = fade out to the colour
  uint8_t reserved[2] = {};  // kept as stored, never read
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  uint32_t d = 0;
  uint32_t resource = 0;  // file system id of the image, movie or sound

  // A known operation code.
  bool known() const { return operation < kScriptOpCount; }
  ScriptOp op() const { return static_cast<ScriptOp>(operation); }
  bool is(ScriptOp o) const { return operation == static_cast<uint32_t>(o); }

  // The engine's name of a code ("CreateBG"), "Unknown" beyond the table.
  static const wchar_t* operation_name(uint32_t operation);
  // Operations whose resource field names their picture, movie or sound
  // (LipSync names its mouth picture in b, UserSelect its media in a to c).
  static bool uses_resource(uint32_t operation);
  bool uses_resource() const { return uses_resource(operation); }

  // Byte offsets of the stored fields.
  static constexpr size_t kOperationAt = 0;
  static constexpr size_t kStartAt = 4;
  static constexpr size_t kEndAt = 12;
  static constexpr size_t kDirectionAt = 20;
  static constexpr size_t kReservedAt = 21;
  static constexpr size_t kAAt = 23;
  static constexpr size_t kBAt = 27;
  static constexpr size_t kCAt = 31;
  static constexpr size_t kDAt = 35;
  static constexpr size_t kResourceAt = 39;

  // `bytes` holds kSize bytes.
  static ScriptRecord from_bytes(const uint8_t* bytes) {
    ScriptRecord r;
    std::memcpy(&r.operation, bytes + kOperationAt, 4);
    std::memcpy(&r.start, bytes + kStartAt, 8);
    std::memcpy(&r.end, bytes + kEndAt, 8);
    r.direction = bytes[kDirectionAt];
    r.reserved[0] = bytes[kReservedAt];
    r.reserved[1] = bytes[kReservedAt + 1];
    std::memcpy(&r.a, bytes + kAAt, 4);
    std::memcpy(&r.b, bytes + kBAt, 4);
    std::memcpy(&r.c, bytes + kCAt, 4);
    std::memcpy(&r.d, bytes + kDAt, 4);
    std::memcpy(&r.resource, bytes + kResourceAt, 4);
    return r;
  }
  void to_bytes(uint8_t* bytes) const {
    std::memcpy(bytes + kOperationAt, &operation, 4);
    std::memcpy(bytes + kStartAt, &start, 8);
    std::memcpy(bytes + kEndAt, &end, 8);
    bytes[kDirectionAt] = direction;
    bytes[kReservedAt] = reserved[0];
    bytes[kReservedAt + 1] = reserved[1];
    std::memcpy(bytes + kAAt, &a, 4);
    std::memcpy(bytes + kBAt, &b, 4);
    std::memcpy(bytes + kCAt, &c, 4);
    std::memcpy(bytes + kDAt, &d, 4);
    std::memcpy(bytes + kResourceAt, &resource, 4);
  }
};

static_assert(ScriptRecord::kResourceAt + 4 == ScriptRecord::kSize &&
                  ScriptRecord::kReservedAt + 2 == ScriptRecord::kAAt,
              "the stored record: 43 packed bytes");
