// The command table of qvtool. A command answers a process exit status and
// prints its own errors, naming the file at fault.
#pragma once

#include <string>
#include <vector>

namespace qvtool {

struct Command {
  const char* name;     // first word on the command line
  const char* summary;  // one line for `qvtool --help`
  const char* usage;    // the text of `qvtool NAME --help`
  int (*run)(const std::vector<std::string>& args);  // arguments after the name
};

// Every command of the tool, in the order `qvtool --help` lists them.
const std::vector<Command>& commands();

// True when args holds "--help" or "-h"; the command then prints its usage.
bool wants_help(const std::vector<std::string>& args);

}  // namespace qvtool
