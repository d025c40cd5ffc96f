// qvtool extract: writes the entries of an LHB archive back to files.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_command.h"
#include "command.h"

namespace qvtool {
namespace {

constexpr const char* kUsage =
    "Usage: qvtool extract ARCHIVE [DEST] [NAME...]\n"
    "\n"
    "Writes the entries of ARCHIVE (ARCHIVE.lhb) below the directory DEST\n"
    "(default: the current directory), each under every name it has, or only\n"
    "the entries NAME... (matched upper-cased). Files are replaced whole.\n"
    "Names that would leave DEST are refused. The exit status is 1 when any\n"
    "entry could not be written.\n";

int run_extract(const std::vector<std::string>& args) {
  // Without ARCHIVE there is nothing to open, so the usage text goes to standard error with status
  // 2, apart from the status 1 used for failed entries.
  if (args.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const std::string base = archive_base(args[0]);
  std::string destination = args.size() > 1 ? args[1] : ".";
  // A trailing slash is ensured so that destination + name joins into a path, e.g. "out" and
  // "A.BIN" give "out/A.BIN".
  if (destination.empty() || destination.back() != '/') destination += '/';

  return with_loaded_archive("extract", base, [&](LHB& archive) {
    // With only ARCHIVE and perhaps DEST, every entry is written through extract_all, which
    // reports success or failure only for the whole archive.
    if (args.size() <= 2) {
      if (archive.extract_all(destination)) return 0;
      std::fprintf(stderr, "qvtool extract: some entries of %s were not written\n", index_path(base).c_str());
      return 1;
    }
    bool written = true;
    // Each name after DEST counts once, so with args {A, out, X, Y} total is 2 and progress shows
    // 1/2, then 2/2, before each name is handled.
    const size_t total = args.size() - 2;
    for (size_t i = 2; i < args.size(); ++i) {
      progress(i - 1, total);
      const std::string name = LHB::upper_case(args[i]);
      const int32_t id = archive.find(name);
      if (id == -1) {
        // Each message starts with a newline so that it does not overwrite the "\rDONE/TOTAL"
        // progress line.
        std::fprintf(stderr, "\nqvtool extract: %s: no such entry in %s\n", name.c_str(), index_path(base).c_str());
        written = false;
      } else if (!LHB::is_safe_name(name)) {
        std::fprintf(stderr, "\nqvtool extract: %s: the name leaves %s; refused\n", name.c_str(), destination.c_str());
        written = false;
      } else if (!archive.extract_to(id, destination + name)) {
        std::fprintf(stderr,
                     "\nqvtool extract: %s: unable to write %s%s (a stub, or a damaged part; see qvtool verify)\n",
                     name.c_str(), destination.c_str(), name.c_str());
        written = false;
      }
    }
    // Ends the progress line, which progress leaves open without a newline.
    std::printf("\n");
    return written ? 0 : 1;
  });
}

}  // namespace

QVTOOL_COMMAND("extract", "write the entries of an LHB archive to files", kUsage, run_extract);

}  // namespace qvtool
