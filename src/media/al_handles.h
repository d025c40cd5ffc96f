// Move-only owners of OpenAL objects. The library's headers stay inside the
// media sources, so the handles are stored as plain values here and released
// in al_handles.cpp.
#pragma once

#include <utility>

// Releases behind the pointer holders: the device is closed; the context is
// first made not current when it is, then destroyed.
void release_al_device(void* device);
void release_al_context(void* context);

// An ALCdevice* or ALCcontext*, released by `Release`. Declare a context
// after its device, so that it goes first.
template <void (*Release)(void*)>
class ALPointer {
 public:
  ALPointer() = default;
  explicit ALPointer(void* pointer) : pointer_(pointer) {}
  ALPointer(ALPointer&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ALPointer& operator=(ALPointer&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~ALPointer() { reset(); }

  void* get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  void reset() {
    if (pointer_ != nullptr) Release(std::exchange(pointer_, nullptr));
  }

 private:
  void* pointer_ = nullptr;
};

using ALDevice = ALPointer<release_al_device>;
using ALContext = ALPointer<release_al_context>;

enum class ALNameKind { Source, Buffer };

// One source or buffer name (0 = none), deleted on release. Release of a name
// needs the context that generated it to be current.
template <ALNameKind Kind>
class ALName {
 public:
  ALName() = default;
  ALName(ALName&& other) noexcept : name_(std::exchange(other.name_, 0u)) {}
  ALName& operator=(ALName&& other) noexcept {
    if (this != &other) {
      reset();
      name_ = std::exchange(other.name_, 0u);
    }
    return *this;
  }
  ~ALName() { reset(); }

  unsigned get() const { return name_; }
  explicit operator bool() const { return name_ != 0; }
  // Generates a new name (releasing the old one); false when none came back.
  // The caller checks OpenAL's error state.
  bool generate();
  void reset();

 private:
  unsigned name_ = 0;
};

using ALSource = ALName<ALNameKind::Source>;
using ALBuffer = ALName<ALNameKind::Buffer>;
