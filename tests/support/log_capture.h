// Collects what the engine logs while it lives: logging is switched on at
// the given verbose level and lines arrive through the console hand-over.
// Standard output is held back and shown only when the test failed (so a
// test holding one must not capture standard output itself). Header-only: a
// test program that uses it links the core library anyway.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace testsupport {

class LogCapture : public LogConsole {
 public:
  explicit LogCapture(int verbose = 2) {
    debug_enabled = true;
    verbose_level = verbose;
    testing::internal::CaptureStdout();
    Log::attach_console(this);
    // Lines queued before a console was attached arrive ahead of the next
    // one: let them arrive now and forget them.
    Log::info(nullptr, L"");
    clear();
  }
  ~LogCapture() {
    Log::attach_console(nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    if (testing::Test::HasFailure()) std::fputs(output.c_str(), stdout);
    debug_enabled = false;
    verbose_level = 0;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void notify(LogLevel level, const std::wstring& text) override {
    std::lock_guard guard(lock_);
    lines_.push_back({level, text});
  }

  // Whether a line of that level contains `part`.
  bool has(LogLevel level, const std::wstring& part) const {
    std::lock_guard guard(lock_);
    for (const Line& line : lines_) {
      if (line.level == level && line.text.find(part) != std::wstring::npos) return true;
    }
    return false;
  }
  bool has_error(const std::wstring& part) const { return has(LogLevel::Error, part); }
  size_t count(LogLevel level) const {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (const Line& line : lines_) n += line.level == level ? 1 : 0;
    return n;
  }
  std::vector<std::wstring> texts() const {
    std::lock_guard guard(lock_);
    std::vector<std::wstring> out;
    for (const Line& line : lines_) out.push_back(line.text);
    return out;
  }
  void clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

 private:
  struct Line {
    LogLevel level;
    std::wstring text;
  };
  mutable std::mutex lock_;
  std::vector<Line> lines_;
};

}  // namespace testsupport
