// qvtool verify: checks an LHB archive against its part files and its own
// lookup tables.
#include <cstdio>
#include <string>
#include <vector>

#include "archive_command.h"
#include "command.h"

namespace qvtool {
namespace {

// Runs LHB::verify on an archive loaded by with_loaded_archive. It prints each problem after the
// index file's path, or, when there are none, a summary with the counts of entries, names and
// parts. The lambda's return value becomes the exit status: 1 for problems and 0 for none. A wrong
// argument count gives 2 before anything is loaded.
constexpr const char* kUsage =
    "Usage: qvtool verify ARCHIVE\n"
    "\n"
    "Checks that every entry of ARCHIVE (ARCHIVE.lhb) lies inside its part file\n"
    "and that its checksum matches the data, that the name hash table and the\n"
    "id map agree with the records, and that free blocks lie inside their\n"
    "parts. Prints one line per problem; the exit status is 1 when there is\n"
    "any.\n";

int run_verify(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const std::string base = archive_base(args[0]);
  return with_loaded_archive("verify", base, [&](LHB& archive) {
    const std::vector<std::string> problems = archive.verify();
    for (const std::string& problem : problems) {
      std::printf("%s: %s\n", index_path(base).c_str(), problem.c_str());
    }
    if (!problems.empty()) {
      std::printf("%s: %zu problems\n", index_path(base).c_str(), problems.size());
      return 1;
    }
    std::printf("%s: %zu entries, %zu names, %u parts: OK\n", index_path(base).c_str(),
                archive.entries().size(), archive.names().size(), archive.part_count());
    return 0;
  });
}

}  // namespace

QVTOOL_COMMAND("verify", "check an LHB archive's data and tables", kUsage, run_verify);

}  // namespace qvtool
