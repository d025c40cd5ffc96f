// Values at unaligned places of packed file records: the engine's files are
// little-endian and so is every host it runs on, so a field is its bytes.
#pragma once

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "records are stored as in memory");

namespace packed {

template <class T>
T load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void store(void* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace packed
