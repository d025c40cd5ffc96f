// A private X server for tests that need a display: Xvfb with a 24-bit screen
// on a free display number, with Mesa's software renderer selected for GL.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

class Xvfb {
 public:
  // Starts the server and points DISPLAY at it. `extra_args` go to Xvfb
  // (for example {"-dpi", "120"}). Throws when it cannot start.
  explicit Xvfb(const std::vector<std::string>& extra_args = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

  // One server shared by every test of the process, started on first use.
  static Xvfb& shared();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testsupport
