// The machine identity against what the kernel reports independently: the
// host name in /proc and the processor's vendor and highest leaf in
// /proc/cpuinfo.
#include "NetUnique/net_unique.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/utils.h"

namespace {

// Letters, digits, '-', '_', '.' and '~' stay as they are; every other byte, including NUL and
// bytes of 0x80 and above, becomes '%' and two uppercase hexadecimal digits, one escape per byte
// of a UTF-8 sequence.
TEST(NetUnique, UrlEncodeKeepsUnreservedCharactersAndEscapesEveryOtherByte) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"lunhaven-PC_2.local~x", "lunhaven-PC_2.local~x"},
      {"Games PC", "Games%20PC"},
      {"J\xC3\xB6rg", "J%C3%B6rg"},
      {"a/b%c", "a%2Fb%25c"},
      {"&=?#+", "%26%3D%3F%23%2B"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(url_encode(c.text), c.encoded) << c.text;
}

TEST(NetUnique, MachineNameIsTheKernelsHostName) {
  std::ifstream file("/proc/sys/kernel/hostname");
  std::string host;
  std::getline(file, host);
  ASSERT_FALSE(host.empty());
  // The name must match the kernel's host name exactly, and its query form must be url_encode of
  // that name.
  EXPECT_EQ(std::string(getMachineName()), host);
  EXPECT_EQ(encoded_machine_name(), url_encode(host));
}

// /proc/cpuinfo shows the same CPUID leaf 0 as "vendor_id" (EBX, EDX, ECX)
// and "cpuid level" (EAX).
TEST(NetUnique, MachineIdHashesTheProcessorVendorAndHighestLeaf) {
  std::ifstream file("/proc/cpuinfo");
  std::string line;
  std::string vendor;
  long level = -1;
  // The loop stops as soon as the first processor's vendor and level are both found.
  while (std::getline(file, line) && (vendor.empty() || level < 0)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The key is trimmed of the spaces and tabs before the colon, since cpuinfo pads its keys.
    const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    if (key == "vendor_id") vendor = value;
    if (key == "cpuid level") level = std::stol(value);
  }
  if (vendor.size() != 12 || level < 0) GTEST_SKIP() << "/proc/cpuinfo shows no x86 vendor";

  // The block is the leaf-0 registers in the order EAX, EBX, ECX, EDX. EAX is stored as
  // little-endian bytes of the level. The vendor text stores the registers in the order EBX, EDX,
  // ECX, hence the offsets 0, 8 and 4.
  unsigned char block[16];
  for (int i = 0; i < 4; ++i) block[i] = static_cast<unsigned char>(static_cast<uint32_t>(level) >> (8 * i));
  std::memcpy(block + 4, vendor.data(), 4);       // EBX
  std::memcpy(block + 8, vendor.data() + 8, 4);   // ECX
  std::memcpy(block + 12, vendor.data() + 4, 4);  // EDX
  EXPECT_EQ(machine_id(), Utils::hash(block, sizeof block, 0));
  // Two calls must agree, so the id is stable within a process.
  EXPECT_EQ(machine_id(), machine_id());
}

}  // namespace
