/*
 * Keeps one process-wide overlay in an atomic pointer that attach sets and show reads, so the two
 * may run on different threads; without an attached overlay the line goes to the log.
 */
#include "routes/variables_overlay.h"

#include <atomic>

#include "core/log.h"

namespace {
std::atomic<VariablesOverlay*> g_overlay{nullptr};
}  // namespace

void VariablesOverlay::show(const std::wstring& text) {
  VariablesOverlay* overlay = g_overlay.load();
  if (overlay != nullptr) {
    overlay->show_variables(text);
  } else {
    Log::success(nullptr, L"Variables: %ls", text.c_str());
  }
}

void VariablesOverlay::attach(VariablesOverlay* overlay) { g_overlay.store(overlay); }
