// Diagnostic output in three severities: appended to "./log.txt" (UTF-32LE),
// printed in colour on standard output and handed to the GUI console. Off
// unless --debug is given; --verbose 1 shows errors, 2 everything, 3 adds the
// source pointer. Every operation may be called from any thread.
#pragma once

#include <atomic>
#include <string>

#include "core/uniobj.h"

// Written by the command line and the settings reset on the main thread before
// other threads start; read everywhere.
extern std::atomic<bool> debug_enabled;
extern std::atomic<int> verbose_level;

enum class LogLevel : int32_t { Info = 0, Success = 1, Error = 2 };

// Receiver of log messages on screen (the GUI console). Called under the log
// lock, so an implementation must not log while holding a lock of its own that
// a logging thread could be waiting for.
class LogConsole {
 public:
  virtual void notify(LogLevel level, const std::wstring& text) = 0;

 protected:
  ~LogConsole() = default;
};

class Log : private UniObj {
 public:
  // Registers --debug and --verbose with the command-line parser.
  Log();
  ~Log() override;
  bool init() override { return true; }

  // `format` is a wide printf format (%s narrow, %S or %ls wide); `source`
  // identifies the caller and is shown at verbose level 3.
  static void error(const void* source, const wchar_t* format, ...);
  static void info(const void* source, const wchar_t* format, ...);
  static void success(const void* source, const wchar_t* format, ...);
  // Appends narrow bytes unchanged to an existing log.txt.
  static void write_raw(const std::string& text);

  // The GUI attaches itself when it exists; messages logged before that wait
  // in a queue and reach it ahead of the next message. Null detaches.
  static void attach_console(LogConsole* console);

  // Longest message kept; longer ones are cut.
  static constexpr size_t kMessageLimit = 2047;
};
