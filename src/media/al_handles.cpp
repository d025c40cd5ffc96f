// Releases of the OpenAL handles declared in al_handles.h.
#include "media/al_handles.h"

#include <AL/al.h>
#include <AL/alc.h>

ALDevice& ALDevice::operator=(ALDevice&& other) noexcept {
  if (this != &other) {
    reset();
    device_ = std::exchange(other.device_, nullptr);
  }
  return *this;
}

void ALDevice::reset() {
  if (device_ != nullptr) alcCloseDevice(static_cast<ALCdevice*>(std::exchange(device_, nullptr)));
}

ALContext& ALContext::operator=(ALContext&& other) noexcept {
  if (this != &other) {
    reset();
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

void ALContext::reset() {
  if (context_ == nullptr) return;
  auto* context = static_cast<ALCcontext*>(std::exchange(context_, nullptr));
  if (alcGetCurrentContext() == context) alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
}

template <ALNameKind Kind>
bool ALName<Kind>::generate() {
  reset();
  ALuint name = 0;
  if constexpr (Kind == ALNameKind::Source) {
    alGenSources(1, &name);
  } else {
    alGenBuffers(1, &name);
  }
  name_ = name;
  return name_ != 0;
}

template <ALNameKind Kind>
void ALName<Kind>::reset() {
  if (name_ == 0) return;
  ALuint name = std::exchange(name_, 0u);
  if constexpr (Kind == ALNameKind::Source) {
    alDeleteSources(1, &name);
  } else {
    alDeleteBuffers(1, &name);
  }
}

template class ALName<ALNameKind::Source>;
template class ALName<ALNameKind::Buffer>;
