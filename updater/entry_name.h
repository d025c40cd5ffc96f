// The updater's rule for which entry names may be written: the one place that
// decides whether an archive entry stays inside the game directory.
#pragma once

#include <string_view>

// True when `name` is a relative path that cannot leave the directory it is
// unpacked into: not empty, no NUL byte, not absolute ("/" or "\" first), no
// drive letter ("C:") and no ".." component, with both "/" and "\" taken as
// separators (the Windows build of the unpacker reads either).
bool is_safe_entry_name(std::string_view name);
