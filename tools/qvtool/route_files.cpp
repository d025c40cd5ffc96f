/*
 * Loads a ROUTES.DAT file for qvtool commands and holds the small file helpers they share.
 * load_routes reads the file whole with read_whole_file, checks the header magic, the version and
 * the table sizes against the byte count, then gives RoutesTree a memory copy through
 * memory_stream. References that point past their tables, and trailing bytes, are only printed as
 * warnings. The other helpers list a variables table, format a millisecond time stamp, and write a
 * result either to standard output or through AtomicFile.
 */
#include "route_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/memory_manager.h"
#include "routes/route_text.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "storage/atomic_file.h"
#include "storage/stream.h"

namespace qvtool {

// Binary mode keeps the bytes as they are. An empty file gives an empty string and true, because
// only the input stream's bad bit is checked.
bool read_whole_file(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return false;
  }
  *bytes = content.str();
  return true;
}

// Writes into an empty stream and then rewinds it, so reads start at byte 0; callers wrap the
// result in ScopedStream.
Stream* memory_stream(const std::string& bytes) {
  Stream* stream = new Stream();
  stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->seek(0, kSeekSet);
  return stream;
}

std::string variables_listing(const Variables& variables, const std::string& indent) {
  std::string text;
  // Entries are listed in table order, and an entry of an unknown kind is named by its index.
  for (uint32_t i = 0; i < variables.count(); ++i) {
    const VarEntry& entry = variables.entry(i);
    if (entry.is(VarKind::Flag)) {
      text += indent + "flag " + std::to_string(entry.flag_number()) + " = " +
              std::to_string(entry.flag_value()) + "\n";
    } else if (entry.is(VarKind::Named)) {
      // Names go through RouteText::name_text, as in the route text.
      text += indent + "var " + RouteText::name_text(entry.name_view()) + " = " +
              std::to_string(entry.value) + "\n";
    } else {
      text += indent + "entry " + std::to_string(i) + ": kind " + std::to_string(entry.kind) +
              " (neither flag nor variable; the engine ignores it)\n";
    }
  }
  return text;
}

std::string local_time(uint64_t milliseconds) {
  // Integer division drops the milliseconds, which are added back as three digits: 61234 becomes
  // 61 seconds and ".234".
  const auto seconds = static_cast<time_t>(milliseconds / 1000);
  tm parts{};
  // If localtime_r cannot convert the seconds, a marker is returned instead of a time.
  if (localtime_r(&seconds, &parts) == nullptr) return "(time out of range)";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  char with_ms[80];
  std::snprintf(with_ms, sizeof with_ms, "%s.%03u", text,
                static_cast<unsigned>(milliseconds % 1000));
  return with_ms;
}

// Success for standard output depends only on fflush; the result of fwrite is not checked.
bool write_output(const std::string& path, const std::string& bytes) {
  if (path.empty() || path == "-") {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return std::fflush(stdout) == 0;
  }
  AtomicFile file(path);
  // The result of write is not checked; success is decided by commit alone, and errno is printed
  // when it fails.
  if (file.is_open()) file.write(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (!file.commit()) {
    std::fprintf(stderr, "%s: cannot write: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool load_routes(const std::string& path, RoutesTree* tree) {
  std::string bytes;
  if (!read_whole_file(path, &bytes)) return false;
  RouteHeader header{};
  // Checked before the memcpy below so that it never reads past the bytes.
  if (bytes.size() < sizeof header) {
    std::fprintf(stderr, "%s: not a route file: only %zu bytes\n", path.c_str(), bytes.size());
    return false;
  }
  // Copied out of the string rather than cast in place, so the header's alignment does not depend
  // on the string's buffer.
  std::memcpy(&header, bytes.data(), sizeof header);
  // Both the magic and the version must match; any other version is refused outright.
  if (std::memcmp(header.magic, kRoutesMagic, sizeof header.magic) != 0 ||
      header.version != kRoutesVersion) {
    std::fprintf(stderr, "%s: not a route file (it must begin with \"LHR\", a NUL and version 5)\n",
                 path.c_str());
    return false;
  }
  // Each count is widened to size_t before it is multiplied. For example, 2 nodes and 1 jump with
  // no junctions or replays need sizeof header + 2 * sizeof(RouteNode) + sizeof(RouteJump).
  const size_t expected = sizeof header + size_t{header.node_count} * sizeof(RouteNode) +
                          size_t{header.jump_count} * sizeof(RouteJump) +
                          size_t{header.junction_count} * sizeof(RouteJunction) +
                          size_t{header.replay_count} * sizeof(ReplayEntry);
  if (bytes.size() < expected) {
    std::fprintf(stderr, "%s: cut short: %zu bytes where its header asks for %zu\n", path.c_str(),
                 bytes.size(), expected);
    return false;
  }
  // Extra bytes after the tables are only a warning; loading goes on.
  if (bytes.size() > expected) {
    std::fprintf(stderr,
                 "%s: warning: the %zu bytes after the tables (from byte %zu) are ignored\n",
                 path.c_str(), bytes.size() - expected, expected);
  }

  // read_tree reads a memory copy of the bytes already checked, not the file again.
  const ScopedStream stream(memory_stream(bytes));
  if (!tree->read_tree(stream.get())) {
    std::fprintf(stderr, "%s: cannot be loaded\n", path.c_str());
    return false;
  }

  for (uint16_t j = 0; j < tree->jump_count(); ++j) {
    if (tree->jump_valid(j)) continue;
    std::fprintf(stderr, "%s: warning: jump %d (#%d -> #%d) leads past the %d nodes\n",
                 path.c_str(), j, tree->jump(j).from, tree->jump(j).to, tree->node_count());
  }
  for (uint16_t k = 0; k < tree->junction_count(); ++k) {
    // A junction must point to a jump below jump_count.
    if (tree->junction(k).jump < tree->jump_count()) continue;
    std::fprintf(stderr, "%s: warning: junction %d belongs to jump %d, past the %d jumps\n",
                 path.c_str(), k, tree->junction(k).jump, tree->jump_count());
  }
  for (uint16_t r = 0; r < tree->replay_count(); ++r) {
    const ReplayEntry& replay = tree->replay(r);
    // A count above kMaxScenes is warned about here; the loop below is bounded by
    // replay_scene_count rather than by the raw scene_count.
    if (replay.scene_count > ReplayEntry::kMaxScenes) {
      std::fprintf(stderr, "%s: warning: replay %d lists %d scenes; only 30 exist\n", path.c_str(),
                   r, replay.scene_count);
    }
    for (uint16_t i = 0; i < tree->replay_scene_count(r); ++i) {
      if (replay.scenes[i] < tree->node_count()) continue;
      std::fprintf(stderr, "%s: warning: replay %d names node #%d past the %d nodes\n",
                   path.c_str(), r, replay.scenes[i], tree->node_count());
    }
  }
  // The warnings above never make the load fail.
  return true;
}

}  // namespace qvtool
