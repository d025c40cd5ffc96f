// qvtool vars: the flags and variables of a GlobalFlags.dat or of a save
// game's variables block.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "core/memory_manager.h"
#include "core/save_game.h"
#include "route_files.h"
#include "routes/variables.h"
#include "storage/stream.h"

namespace {

// Prints the variables block of a global flags file or of a save game. run_vars reads the whole
// file, block_offset finds where the block starts, and Variables::merge_block reads from that
// point. Save games are recognised by their LHS prefix and classified by SaveGame::check, which
// leads either to an offset past the header and picture or to an error. A trailing partial entry,
// or more entries than the engine keeps, only warns after the listing.
constexpr const char* kUsage =
    "Usage: qvtool vars FILE\n"
    "Prints the flags and named variables of FILE: a GlobalFlags.dat, or a save game\n"
    "(SAVE_*.LHSV), whose variables block follows its header and preview picture.\n";

// Where the block starts, or false (after printing why) for a save game
// without a block where one is expected. Files that do not begin with "LHS"
// and a NUL or "V" are taken as a block as a whole.
bool block_offset(const std::string& path, const std::string& bytes, size_t* offset) {
  *offset = 0;
  // A file shorter than 4 bytes, or one without the LHS prefix, is read from byte 0 as a block.
  if (bytes.size() < 4 || bytes.compare(0, 3, "LHS") != 0) return true;
  const ScopedStream stream(qvtool::memory_stream(bytes));
  SaveHeader header{};
  switch (SaveGame::check(stream.get(), &header)) {
    case SaveCheck::Valid:
      *offset = SaveGame::kHeaderSize + header.picture_size();
      return true;
    case SaveCheck::BadMagic:
      // A file that starts with LHS but has the wrong next byte is still read whole, as a plain
      // block.
      return true;
    case SaveCheck::OldLayout:
      std::fprintf(stderr,
                   "%s: a save game of the old layout, which has no variables block; the "
                   "game converts it when it lists the saves\n",
                   path.c_str());
      return false;
    case SaveCheck::ShortHeader:
      std::fprintf(stderr, "%s: a save game cut short in its header (%zu bytes)\n", path.c_str(),
                   bytes.size());
      return false;
    case SaveCheck::PictureTooLong:
      std::fprintf(stderr, "%s: a save game whose picture (%u bytes at byte 58) runs past its end\n",
                   path.c_str(), header.picture_size());
      return false;
  }
  // Reached only for a value that no case above handles; it is treated as an error.
  return false;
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

  // The warnings below are measured on this byte count, not on what merge_block kept.
  const size_t block = bytes.size() - offset;
  auto variables = std::make_unique<Variables>();
  const ScopedStream stream(qvtool::memory_stream(bytes.substr(offset)));
  variables->merge_block(stream.get());

  std::string text = path + ": " + std::to_string(variables->count()) + " entries";
  if (offset > 0) text += " (the block of a save game, from byte " + std::to_string(offset) + ")";
  text += "\n";
  text += qvtool::variables_listing(*variables, "  ");
  std::fwrite(text.data(), 1, text.size(), stdout);
  // These warnings go to standard error after the listing, so standard output holds only the
  // listing.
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
