// The log's hand-over to the GUI console from many threads while the main
// thread lays the console out: no line is lost and no lock is taken out of
// order. Runs without a display (and so under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_text.h"
#include "support/temp_dir.h"

namespace {

// Hands log lines to a console text as the manager does.
class Console : public LogConsole {
 public:
  explicit Console(GUIText* text) : text_(text) {}
  void notify(LogLevel level, const std::wstring& line) override {
    GUI::console_line(*text_, static_cast<int>(level), line);
  }

 private:
  GUIText* text_;
};

TEST(GUIConsole, LinesFromFourThreadsAllArriveWhileTheConsoleIsLaidOut) {
  testsupport::TempDir dir;  // log.txt goes here
  GUIText* text = new GUIText(0, 0, 15, 1, kAlignLeft);
  Console console(text);
  debug_enabled = true;
  verbose_level = 2;
  testing::internal::CaptureStdout();
  Log::attach_console(&console);

  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &running] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2 == 0) {
          Log::error(nullptr, L"thread %d line %d", t, i);
        } else {
          Log::info(nullptr, L"thread %d line %d", t, i);
        }
      }
      --running;
    });
  }
  int layouts = 0;
  while (running > 0) {
    layouts += text->update_layout() ? 1 : 0;
    text->hide(layouts);
    std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();
  Log::attach_console(nullptr);
  testing::internal::GetCapturedStdout();
  debug_enabled = false;
  verbose_level = 0;

  EXPECT_EQ(text->added_count(), kThreads * kLines);
  text->update_layout();
  EXPECT_LE(text->layout_line_count(), 15);
  EXPECT_GT(layouts, 0);
  tracked_delete(&text);
}

}  // namespace
