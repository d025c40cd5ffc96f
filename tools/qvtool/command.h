// The command table of qvtool. Each command lives in its own source file and
// registers itself with QVTOOL_COMMAND; a command answers a process exit
// status and prints its own errors, naming the file at fault.
#pragma once

#include <string>
#include <vector>

namespace qvtool {

using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;     // first word on the command line
  const char* summary;  // one line for `qvtool --help`
  const char* usage;    // the text of `qvtool NAME --help`
  CommandFn run;        // receives the arguments after the name
};

// Every registered command, sorted by name.
std::vector<Command> commands();

struct Registrar {
  explicit Registrar(const Command& command);
};

// True when args holds "--help" or "-h".
bool wants_help(const std::vector<std::string>& args);

}  // namespace qvtool

#define QVTOOL_CONCAT2(a, b) a##b
#define QVTOOL_CONCAT(a, b) QVTOOL_CONCAT2(a, b)
// QVTOOL_COMMAND("pack", "summary", "usage text", run_pack);
#define QVTOOL_COMMAND(name, summary, usage, fn) \
  static const ::qvtool::Registrar QVTOOL_CONCAT(qvtool_registrar_, __LINE__)({name, summary, usage, fn})
