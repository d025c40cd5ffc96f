// Common first base of the engine's objects: every construction is recorded in
// the object registry so that the memory report can list what is still alive.
#pragma once

#include <cstdint>

enum class ObjectKind : int32_t {
  Stream = 0,
  Save = 1,
  Notice = 2,
  Script = 3,
  Style = 4,
  GUIElement = 5,
  Menu = 6,
  Font = 7,
  Action = 8,
  Video = 9,
  Sound = 10,
  Texture = 11,
  Memory = 12,
  Objects = 13,
};

inline constexpr int kObjectKindCount = 14;

// Always the first base of its class (and never a virtual one), so the address
// of an engine object is the address of its UniObj. The destructor does not
// unregister: owners release objects with tracked_delete, which does.
class UniObj {
 public:
  UniObj(const UniObj&) = delete;
  UniObj& operator=(const UniObj&) = delete;
  virtual ~UniObj();

  // True when the object is ready for use; owners call it right after
  // constructing objects that have start-up work.
  virtual bool init() = 0;

  ObjectKind object_kind() const { return kind_; }

 protected:
  UniObj(int32_t reserved, ObjectKind kind);

 private:
  int32_t reserved_;
  ObjectKind kind_;
};
