// The command-line parser over arbitrary arguments: the input is split at NUL
// bytes into an argument vector (malformed UTF-8 included).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cmdline_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // args starts with one empty string that takes the bytes before the first NUL, and each NUL
  // opens another argument: "a\0b" gives {"a", "b"}, and empty input gives a single empty
  // argument.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  // The pointers stay valid because args is not changed after this point.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  CmdlineParser parser(static_cast<int>(argv.size()), argv.data());
  parser.set_program_name(L"quorvel");
  std::string name;
  std::wstring wide;
  std::atomic<bool> flag{false};
  std::atomic<int> number{0};
  // The four options cover string, wide-string, atomic bool and atomic int targets, all registered
  // before parse() runs.
  parser.add_option(L"name", &name, "Lunhaven", L"Specify game name");
  parser.add_option(L"wide", &wide, L"", L"Wide text");
  parser.add_option(L"mute", &flag, false, L"Disable all sounds");
  parser.add_option(L"verbose", &number, 0, L"Set verbose level (0-3)");
  parser.parse();
  parser.usage();
  return 0;
}
