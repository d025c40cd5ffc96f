// qvtool list: the entries of an LHB archive, one line per name.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive_command.h"
#include "command.h"

namespace qvtool {
namespace {

constexpr const char* kUsage =
    "Usage: qvtool list ARCHIVE\n"
    "\n"
    "Lists the entries of ARCHIVE (ARCHIVE.lhb) in table order, one line per\n"
    "name: id, size in bytes, part number, byte offset in the part, name.\n"
    "Identical content packed under several names shows one line per name;\n"
    "a stub (size 0, part 0) has its data in another archive.\n";

int run_list(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  return with_loaded_archive("list", archive_base(args[0]), [](LHB& archive) {
    // Groups the names by id, keeping the order of the name table, because several names can share
    // one id when the same content was packed more than once.
    std::unordered_map<uint32_t, std::vector<std::string>> names_of_id;
    for (const LHB::NameRecord& record : archive.names()) {
      names_of_id[record.id].emplace_back(LHB::record_name(record));
    }
    std::printf("%10s %10s %5s %10s  %s\n", "ID", "SIZE", "PART", "OFFSET", "NAME");
    // Lines follow the entry table; each name of an entry repeats that entry's id, size, part and
    // offset.
    for (const LHB::Entry& e : archive.entries()) {
      const auto names = names_of_id.find(e.id);
      // An entry that no name points to still gets one line, with "-" in place of a name, so every
      // entry appears.
      if (names == names_of_id.end()) {
        std::printf("%10u %10u %5u %10u  -\n", e.id, e.size, e.part, e.offset);
        continue;
      }
      for (const std::string& name : names->second) {
        std::printf("%10u %10u %5u %10u  %s\n", e.id, e.size, e.part, e.offset, name.c_str());
      }
    }
    return 0;
  });
}

}  // namespace

QVTOOL_COMMAND("list", "list the entries of an LHB archive", kUsage, run_list);

}  // namespace qvtool
