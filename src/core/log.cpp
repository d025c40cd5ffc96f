#include "core/log.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <mutex>

#include "core/cmdline_parser.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "storage/stream.h"

std::atomic<bool> debug_enabled{false};
std::atomic<int> verbose_level{0};

namespace {

struct PendingNotification {
  LogLevel level;
  std::wstring text;
};

// The log lock serialises the file append, the console print and the console
// hand-over, so lines of different threads never interleave and queued lines
// reach the GUI in the order they were logged.
struct LogState {
  std::mutex lock;
  std::deque<PendingNotification> pending;  // guarded by lock
  LogConsole* console = nullptr;            // guarded by lock
};

LogState& state() {
  static LogState* instance = new LogState;  // used until process exit
  return *instance;
}

constexpr const char* kLogPath = "./log.txt";

// Opened and closed for every message, so the file is complete whenever the
// process dies. A file that cannot be opened is skipped silently.
template <class Writer>
void append_to_log_file(int flags, Writer&& write) {
  Stream* file = new Stream(kLogPath, flags);
  if (file->handle() != -1) {
    file->seek(0, 2);
    write(file);
  }
  tracked_delete(&file);
}

struct Severity {
  LogLevel level;
  int threshold;
  const char* colour;
};

constexpr Severity kError{LogLevel::Error, 1, "31"};
constexpr Severity kInfo{LogLevel::Info, 2, "34"};
constexpr Severity kSuccess{LogLevel::Success, 2, "32"};

void emit(const Severity& severity, const void* source, const wchar_t* format, va_list args) {
  if (!debug_enabled.load() || verbose_level.load() < severity.threshold) return;

  wchar_t buffer[Log::kMessageLimit + 1];
  buffer[0] = L'\0';
  if (format != nullptr) vswprintf(buffer, Log::kMessageLimit + 1, format, args);
  // glibc leaves the buffer unterminated when it cuts a long message.
  buffer[Log::kMessageLimit] = L'\0';
  std::wstring message(buffer);

  LogState& s = state();
  std::lock_guard guard(s.lock);

  append_to_log_file(O_RDWR | O_CREAT, [&](Stream* file) { file->write_wstring(message + L"\n"); });

  // Printed as UTF-8 rather than through %S, which would depend on the locale.
  const std::string text = wide_to_utf8(message);
  if (verbose_level.load() > 2) {
    std::printf("\x1b[%sm[%p] %s\x1b[0m\n", severity.colour, source, text.c_str());
  } else {
    std::printf("\x1b[%sm%s\x1b[0m\n", severity.colour, text.c_str());
  }
  std::fflush(stdout);

  if (s.console != nullptr) {
    while (!s.pending.empty()) {
      s.console->notify(s.pending.front().level, s.pending.front().text);
      s.pending.pop_front();
    }
    s.console->notify(severity.level, message);
  } else {
    s.pending.push_back({severity.level, std::move(message)});
  }
}

}  // namespace

Log::Log() : UniObj(0, ObjectKind::Objects) {
  if (g_cmdline != nullptr) {
    g_cmdline->add_option(L"debug", &debug_enabled, false, L"Enable debug messages");
    g_cmdline->add_option(L"verbose", &verbose_level, 0, L"Set verbose level (0-3)");
  }
}

Log::~Log() = default;

void Log::error(const void* source, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  emit(kError, source, format, args);
  va_end(args);
}

void Log::info(const void* source, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  emit(kInfo, source, format, args);
  va_end(args);
}

void Log::success(const void* source, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  emit(kSuccess, source, format, args);
  va_end(args);
}

void Log::write_raw(const std::string& text) {
  if (!debug_enabled.load() || verbose_level.load() < 1) return;
  LogState& s = state();
  std::lock_guard guard(s.lock);
  append_to_log_file(O_RDWR, [&](Stream* file) { file->write_string(text); });
}

void Log::attach_console(LogConsole* console) {
  LogState& s = state();
  std::lock_guard guard(s.lock);
  s.console = console;
}
