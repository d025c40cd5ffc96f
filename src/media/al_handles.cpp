// Releases of the OpenAL handles declared in al_handles.h.
#include "media/al_handles.h"

#include <AL/al.h>
#include <AL/alc.h>

// Closing takes the void* back to its OpenAL type; the ALPointer calling this has already cleared
// its own copy.
void release_al_device(void* device) { alcCloseDevice(static_cast<ALCdevice*>(device)); }

void release_al_context(void* context) {
  auto* al_context = static_cast<ALCcontext*>(context);
  // A context that is still current is made non-current first, so the destroy call never acts on
  // the current context.
  if (alcGetCurrentContext() == al_context) alcMakeContextCurrent(nullptr);
  alcDestroyContext(al_context);
}

template <ALNameKind Kind>
bool ALName<Kind>::generate() {
  // Any held name is deleted before the new one is asked for, so a failed generate leaves this
  // holder empty.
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
  // name_ is zeroed before the delete call, so a second reset, or the destructor after it, does
  // nothing.
  ALuint name = std::exchange(name_, 0u);
  if constexpr (Kind == ALNameKind::Source) {
    alDeleteSources(1, &name);
  } else {
    alDeleteBuffers(1, &name);
  }
}

// Explicit instantiations: the member bodies live only in this file, so only these two kinds link.
template class ALName<ALNameKind::Source>;
template class ALName<ALNameKind::Buffer>;
