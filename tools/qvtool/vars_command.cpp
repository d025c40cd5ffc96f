// qvtool vars: the flags and variables of a GlobalFlags.dat or of a save
// game's variables block.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "core/memory_manager.h"
#include "route_files.h"
#include "routes/route_text.h"
#include "routes/variables.h"
#include "storage/stream.h"

namespace {

constexpr const char* kUsage =
    "Usage: qvtool vars FILE\n"
    "Prints the flags and named variables of FILE: a GlobalFlags.dat, or a save game\n"
    "(SAVE_*.LHSV), whose variables block follows its header and preview picture.\n";

// Save games: magic "LHS" and a NUL, the picture's length at byte 54, the
// picture from byte 58, then the block to the end of the file.
constexpr size_t kSaveHeaderSize = 58;
constexpr size_t kSavePictureLengthAt = 54;

// Where the block starts, or false (after printing why) for a file that is a
// save game of a layout without a block.
bool block_offset(const std::string& path, const std::string& bytes, size_t* offset) {
  *offset = 0;
  if (bytes.size() < 4 || bytes.compare(0, 3, "LHS") != 0) return true;
  if (bytes[3] == 'V') {
    std::fprintf(stderr,
                 "%s: a save game of the old layout, which has no variables block; the "
                 "game converts it when it lists the saves\n",
                 path.c_str());
    return false;
  }
  if (bytes[3] != '\0') return true;
  if (bytes.size() < kSaveHeaderSize) {
    std::fprintf(stderr, "%s: a save game cut short in its header (%zu bytes)\n", path.c_str(),
                 bytes.size());
    return false;
  }
  uint32_t picture = 0;
  std::memcpy(&picture, bytes.data() + kSavePictureLengthAt, sizeof picture);
  if (picture > bytes.size() - kSaveHeaderSize) {
    std::fprintf(stderr, "%s: a save game whose picture (%u bytes at byte 58) runs past its end\n",
                 path.c_str(), picture);
    return false;
  }
  *offset = kSaveHeaderSize + picture;
  return true;
}

int run_vars(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const std::string& path = args[0];
  std::string bytes;
  if (!qvtool::read_whole_file(path, &bytes)) return 1;
  size_t offset = 0;
  if (!block_offset(path, bytes, &offset)) return 1;

  const size_t block = bytes.size() - offset;
  auto variables = std::make_unique<Variables>();
  const ScopedStream stream(qvtool::memory_stream(bytes.substr(offset)));
  variables->merge_block(stream.get());

  std::string text = path + ": " + std::to_string(variables->count()) + " entries";
  if (offset > 0) text += " (the block of a save game, from byte " + std::to_string(offset) + ")";
  text += "\n";
  for (uint32_t i = 0; i < variables->count(); ++i) {
    const VarEntry& entry = variables->entry(i);
    if (entry.is(VarKind::Flag)) {
      text += "  flag " + std::to_string(entry.flag_number()) + " = " +
              std::to_string(entry.flag_value()) + "\n";
    } else if (entry.is(VarKind::Named)) {
      text += "  var " + RouteText::name_text(entry.name_view()) + " = " +
              std::to_string(entry.value) + "\n";
    } else {
      text += "  entry " + std::to_string(i) + ": kind " + std::to_string(entry.kind) +
              " (neither flag nor variable; the engine ignores it)\n";
    }
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (block % sizeof(VarEntry) != 0) {
    std::fprintf(stderr, "%s: warning: the last %zu bytes are not a whole entry and are ignored\n",
                 path.c_str(), block % sizeof(VarEntry));
  }
  if (block / sizeof(VarEntry) > Variables::kCapacity) {
    std::fprintf(stderr, "%s: warning: %zu entries; the engine keeps only the first %u\n",
                 path.c_str(), block / sizeof(VarEntry), Variables::kCapacity);
  }
  return 0;
}

}  // namespace

QVTOOL_COMMAND("vars", "print the flags and variables of GlobalFlags.dat or a save game", kUsage,
               run_vars);
