/*
 * Holds two pieces of process-wide state: an atomic test-clock reading, which time_ms returns
 * instead of the wall clock whenever it is not UINT64_MAX, and a screen resolution built lazily
 * under call_once. Everything else is stateless. The hash reads its input as little-endian 32-bit
 * words, so its result is the same whatever the host's byte order.
 */
#include "core/utils.h"

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The test clock's reading; kWallClock while none is set.
constexpr uint64_t kWallClock = UINT64_MAX;
// Atomic so that a test thread can set the clock while other threads read it. Because of the
// sentinel, UINT64_MAX itself cannot be set as a test time.
std::atomic<uint64_t> test_clock{kWallClock};

}  // namespace

void Utils::set_test_clock(uint64_t milliseconds) { test_clock = milliseconds; }
void Utils::advance_test_clock(uint64_t milliseconds) { test_clock += milliseconds; }
void Utils::clear_test_clock() { test_clock = kWallClock; }

uint64_t Utils::time_ms() {
  const uint64_t test_now = test_clock.load(std::memory_order_relaxed);
  if (test_now != kWallClock) return test_now;
  timeval now{};
  gettimeofday(&now, nullptr);
  // Microseconds are truncated, not rounded, so 1.9999 s reads as 1999 ms.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

int Utils::make_dir(const std::string& path, mode_t mode) {
  struct stat info {};
  // A path that cannot be examined is taken as absent and created. It is reported as 0 whatever
  // mkdir does.
  if (stat(path.c_str(), &info) != 0) {
    mkdir(path.c_str(), mode);
    return 0;
  }
  if (S_ISDIR(info.st_mode)) return 0;
  errno = ENOTDIR;
  return -1;
}

// For "./SAVES/x" this runs make_dir on ".", then "./SAVES", then "./SAVES/x". It stops at the
// first prefix that exists as something other than a directory.
int Utils::make_path(const std::string& path, mode_t mode) {
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    // Skipping slash 0 keeps "/a/b" from asking for the empty prefix: the calls are "/a", then
    // "/a/b".
    if (slash == 0) continue;  // the root of an absolute path
    const int result = make_dir(path.substr(0, slash), mode);
    if (result != 0) return result;
  }
  return make_dir(path, mode);
}

std::string Utils::time_text(uint32_t milliseconds) {
  char text[32];
  // For 125250 ms: 125250 / 60000 = 2 minutes, 125 % 60 = 5 seconds and 250 ms, giving
  // "02:05:0250".
  std::snprintf(text, sizeof text, "%02i:%02i:%04i", static_cast<int>(milliseconds / 60000),
                static_cast<int>((milliseconds / 1000) % 60), static_cast<int>(milliseconds % 1000));
  return text;
}

// For "  a,,b" with ',', the first token starts at index 2. The search after "a" skips the empty
// field between the commas, so out is {"a", "b"}. Only spaces are trimmed at the start, and only
// there.
void Utils::split(const std::string& text, char delimiter, std::vector<std::string>& out) {
  out.clear();
  size_t start = text.find_first_not_of(' ');
  if (start != std::string::npos) start = text.find_first_not_of(delimiter, start);
  size_t end = start == std::string::npos ? std::string::npos : text.find(delimiter, start);
  while (start != std::string::npos && start < text.size()) {
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = text.find_first_not_of(delimiter, end);
    end = start == std::string::npos ? std::string::npos : text.find(delimiter, start);
  }
}

bool Utils::parse_int(const std::string& text, int64_t min, int64_t max, int64_t* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // Cleared first, so ERANGE can only come from this strtoll call.
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

bool Utils::parse_int(const std::string& text, int32_t* value) {
  int64_t parsed = 0;
  if (!parse_int(text, INT32_MIN, INT32_MAX, &parsed)) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

namespace {

// The reversible mix of lookup2.
inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint32_t Utils::hash(const void* bytes, size_t length, uint32_t initial) {
  const auto* k = static_cast<const uint8_t*>(bytes);
  uint32_t a = 0x9e3779b9;  // the golden ratio
  uint32_t b = 0x9e3779b9;
  uint32_t c = initial;
  size_t left = length;
  // Each full 12-byte block is added to a, b and c as three little-endian words, then mixed. For
  // 30 bytes, two blocks are mixed here and 6 bytes are left for the switch.
  while (left >= 12) {
    a += le32(k);
    b += le32(k + 4);
    c += le32(k + 8);
    mix(a, b, c);
    k += 12;
    left -= 12;
  }
  c += static_cast<uint32_t>(length);
  // The tail bytes go into a, then b, then the upper three bytes of c, each at the byte position
  // it has within its word.
  switch (left) {  // the lowest byte of c is taken by the length
    case 11: c += uint32_t{k[10]} << 24; [[fallthrough]];
    case 10: c += uint32_t{k[9]} << 16; [[fallthrough]];
    case 9: c += uint32_t{k[8]} << 8; [[fallthrough]];
    case 8: b += uint32_t{k[7]} << 24; [[fallthrough]];
    case 7: b += uint32_t{k[6]} << 16; [[fallthrough]];
    case 6: b += uint32_t{k[5]} << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t{k[3]} << 24; [[fallthrough]];
    case 3: a += uint32_t{k[2]} << 16; [[fallthrough]];
    case 2: a += uint32_t{k[1]} << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
  }
  mix(a, b, c);
  return c;
}

namespace {

// Computed once per process. The display connection stays open, as the X
// resources of the screen may be asked again by the fonts.
struct Resolution {
  std::once_flag once;
  int x = 96;
  int y = 96;
  Display* display = nullptr;  // kept open, and reachable, for the process
};

// call_once makes concurrent first callers wait for a single measurement. Without a display, or
// when a physical size is not above 0, that axis keeps 96.
Resolution& resolution() {
  static Resolution r;
  std::call_once(r.once, [] {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    r.display = display;
    const int screen = DefaultScreen(display);
    const int mm_w = DisplayWidthMM(display, screen);
    const int mm_h = DisplayHeightMM(display, screen);
    if (mm_w > 0) {
      // Pixels per inch rounded to nearest: 1920 pixels over 508 mm give 1920 * 25.4 / 508 = 96.0,
      // plus 0.5, truncated to 96.
      r.x = static_cast<int>(static_cast<float>(DisplayWidth(display, screen)) * 25.4f / mm_w + 0.5);
    }
    if (mm_h > 0) {
      r.y = static_cast<int>(static_cast<float>(DisplayHeight(display, screen)) * 25.4f / mm_h + 0.5);
    }
  });
  return r;
}

}  // namespace

int Utils::dpi_x() { return resolution().x; }
int Utils::dpi_y() { return resolution().y; }
