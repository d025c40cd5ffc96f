// Seeking an engine stream for a decoder library's I/O callbacks: positions
// outside the stream are refused, because a memory stream sought past its end
// grows to reach the position.
#pragma once

#include <cstdint>

#include "storage/stream.h"

// Moves to `offset` from the start (kSeekSet), the position (kSeekCur) or the
// end (kSeekEnd); answers the new position, or -1 (stream unchanged) for any
// other whence and for a target before 0 or past the end.
inline int64_t seek_within(Stream* stream, int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case kSeekSet: base = 0; break;
    case kSeekCur: base = stream->tell(); break;
    case kSeekEnd: base = stream->size(); break;
    default: return -1;
  }
  if (offset > INT64_MAX - base || offset < INT64_MIN + base) return -1;
  const int64_t target = base + offset;
  if (target < 0 || target > stream->size()) return -1;
  return stream->seek(target, kSeekSet);
}
