#include "NetUnique/net_unique.h"

#include <cpuid.h>
#include <sys/utsname.h>

#include <cassert>

#include "core/utils.h"

namespace {

// One record per thread, so that two threads asking at once never see each
// other's half-written record.
thread_local utsname system_information;

void store_le32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

const char* getMachineName() {
  // uname cannot fail on a valid record: a failure is a broken invariant.
  [[maybe_unused]] const int result = uname(&system_information);
  assert(result == 0);
  return system_information.nodename;
}

uint32_t machine_id() {
  unsigned int eax = 0;
  unsigned int ebx = 0;
  unsigned int ecx = 0;
  unsigned int edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  unsigned char block[16];
  store_le32(block, eax);
  store_le32(block + 4, ebx);
  store_le32(block + 8, ecx);
  store_le32(block + 12, edx);
  return Utils::hash(block, sizeof block, 0);
}

std::string url_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string encoded_machine_name() { return url_encode(getMachineName()); }
