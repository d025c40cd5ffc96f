// Where changes of flags, variables and the route are shown: the GUI's
// variables overlay. The GUI implements the interface and attaches itself;
// until then (and in tools) the line only goes to the log.
#pragma once

#include <string>

class VariablesOverlay {
 public:
  // Adds `text` as a line of the overlay and logs "Variables: " + text.
  virtual void show_variables(const std::wstring& text) = 0;

  // Hands `text` to the attached overlay, or logs it when none is attached.
  // Any thread.
  static void show(const std::wstring& text);
  // Null detaches. The overlay must stay alive until it is detached.
  static void attach(VariablesOverlay* overlay);

 protected:
  ~VariablesOverlay() = default;
};
