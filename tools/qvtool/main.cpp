// qvtool: packs, inspects and converts game data for the engine.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "command.h"

namespace qvtool {

namespace {
// A function-local static is built on first use, so Registrar objects in other source files can
// add commands during static initialisation whatever order those files are initialised in.
std::vector<Command>& table() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

Registrar::Registrar(const Command& command) { table().push_back(command); }

std::vector<Command> commands() {
  // Sorts a copy, so the order in which source files registered their commands never reaches help
  // or lookup.
  std::vector<Command> sorted = table();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  return sorted;
}

bool wants_help(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

namespace {

void print_help() {
  std::printf("Usage: qvtool COMMAND [ARGS...]\n\nCommands:\n");
  for (const Command& c : commands()) std::printf("  %-12s %s\n", c.name, c.summary);
  std::printf("\nRun `qvtool COMMAND --help` for the arguments of a command.\n");
}

}  // namespace
}  // namespace qvtool

int main(int argc, char** argv) {
  // Only the character-type category is set, so the multibyte and wide character functions of the
  // C library treat text as UTF-8.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    qvtool::print_help();
    // A bare "qvtool" is a usage error (status 2), while an explicit --help or -h succeeds with
    // status 0.
    return argc < 2 ? 2 : 0;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const qvtool::Command& c : qvtool::commands()) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // Help is looked for anywhere after the command name, so "qvtool list A --help" prints the
    // usage instead of running list.
    if (qvtool::wants_help(args)) {
      std::printf("%s", c.usage);
      return 0;
    }
    return c.run(args);
  }
  std::fprintf(stderr, "qvtool: unknown command '%s' (see qvtool --help)\n", argv[1]);
  return 2;
}
