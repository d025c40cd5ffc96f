// The machine identity sent with the update check: a number that tells kinds
// of processor apart and the host's name in percent-encoded form.
#pragma once

#include <cstdint>
#include <string>

// The host's node name from uname(2). The text lives in a record of the
// calling thread and stays valid until that thread calls again.
const char* getMachineName();

// lookup2 hash (initial value 0) of the 16 bytes that CPUID leaf 0 returns:
// EAX, EBX, ECX, EDX, each little-endian. The same at every start on one
// machine, and shared by processors with the same vendor and highest leaf.
uint32_t machine_id();

// RFC 3986 percent-encoding: letters, digits and "-._~" stay, every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string url_encode(const std::string& text);

// url_encode(getMachineName()).
std::string encoded_machine_name();
