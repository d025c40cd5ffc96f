// The archive's content checksum: the CRC-32 register (reflected polynomial
// 0xEDB88320, initial value 0xFFFFFFFF) without the final inversion, so the
// bitwise NOT of the common CRC-32. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class Crc32 {
 public:
  static constexpr uint32_t kInitial = 0xFFFFFFFFu;

  // Feeds `length` bytes into `reg` and answers the new register.
  static uint32_t update(uint32_t reg, const void* bytes, size_t length);

  // The register after all of `bytes`, starting from kInitial.
  static uint32_t of(const void* bytes, size_t length) { return update(kInitial, bytes, length); }
};
