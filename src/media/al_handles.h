// Move-only owners of OpenAL objects. The library's headers stay inside the
// media sources, so the handles are stored as plain values here and released
// in al_handles.cpp.
#pragma once

#include <utility>

// The output device (ALCdevice*), closed on release.
class ALDevice {
 public:
  ALDevice() = default;
  explicit ALDevice(void* device) : device_(device) {}
  ALDevice(ALDevice&& other) noexcept : device_(std::exchange(other.device_, nullptr)) {}
  ALDevice& operator=(ALDevice&& other) noexcept;
  ~ALDevice() { reset(); }

  void* get() const { return device_; }
  explicit operator bool() const { return device_ != nullptr; }
  void reset();

 private:
  void* device_ = nullptr;
};

// A context (ALCcontext*). Release clears the current context first when it is
// this one, then destroys it; declare it after its device.
class ALContext {
 public:
  ALContext() = default;
  explicit ALContext(void* context) : context_(context) {}
  ALContext(ALContext&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
  ALContext& operator=(ALContext&& other) noexcept;
  ~ALContext() { reset(); }

  void* get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }
  void reset();

 private:
  void* context_ = nullptr;
};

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
