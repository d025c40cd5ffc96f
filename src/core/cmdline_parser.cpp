/*
 * Keeps the registered options, each with a pointer to the variable it fills, and applies the
 * arguments to them. The constructor stores argv as wide strings and makes itself g_cmdline. Each
 * add_option records an option and writes its default into the target at once. parse() scans the
 * stored arguments for each option's "--name". usage() reads the targets as they stand, so calling
 * it after parse() shows the parsed values.
 */
#include "core/cmdline_parser.h"

#include <cstdio>

#include "core/unicode.h"
#include "core/utils.h"

CmdlineParser* g_cmdline = nullptr;

CmdlineParser::CmdlineParser(int argc, const char* const* argv) : argument_count_(argc) {
  // A null argv entry becomes an empty argument, so arguments_ always holds argc elements.
  for (int i = 0; i < argc; ++i) arguments_.push_back(utf8_to_wide(argv[i] ? argv[i] : ""));
  g_cmdline = this;
}

CmdlineParser::~CmdlineParser() {
  // The global is cleared only while it still points here, so destroying an older parser leaves a
  // newer one registered.
  if (g_cmdline == this) g_cmdline = nullptr;
}

void CmdlineParser::add_option(const std::wstring& name, std::string* target,
                               const std::string& def, const std::wstring& help) {
  options_.push_back(Option{OptionKind::String, name, help, target});
  *target = def;
}

void CmdlineParser::add_option(const std::wstring& name, std::wstring* target,
                               const std::wstring& def, const std::wstring& help) {
  options_.push_back(Option{OptionKind::WideString, name, help, nullptr, target});
  *target = def;
}

void CmdlineParser::add_option(const std::wstring& name, std::atomic<bool>* target, bool def,
                               const std::wstring& help) {
  options_.push_back(Option{OptionKind::Flag, name, help, nullptr, nullptr, target});
  *target = def;
}

void CmdlineParser::add_option(const std::wstring& name, std::atomic<int>* target, int def,
                               const std::wstring& help) {
  options_.push_back(Option{OptionKind::Int, name, help, nullptr, nullptr, nullptr, target});
  *target = def;
}

void CmdlineParser::parse() {
  const size_t count = arguments_.size();
  // Options are the outer loop and arguments the inner one, so a later occurrence overwrites an
  // earlier one: "--w 1 --w 2" leaves 2.
  for (const Option& option : options_) {
    const std::wstring key = L"--" + option.name;
    for (size_t i = 0; i < count; ++i) {
      // The match is exact, so "--name=value" never matches.
      if (arguments_[i] != key) continue;
      if (option.kind == OptionKind::Flag) {
        *option.flag_target = true;
        continue;
      }
      if (i + 1 >= count) continue;  // no value follows: leave the target as it is
      // Arguments are never consumed: with a string option a, "--a --b" sets a to "--b".
      const std::wstring& value = arguments_[i + 1];
      switch (option.kind) {
        case OptionKind::WideString:
          *option.wide_target = value;
          break;
        case OptionKind::String:
          *option.string_target = wide_to_utf8(value);
          break;
        case OptionKind::Int: {
          int32_t parsed = 0;
          // If parsing fails, the target keeps its earlier value.
          if (Utils::parse_int(wide_to_utf8(value), &parsed)) *option.int_target = parsed;
          break;
        }
        case OptionKind::Flag:
          break;
      }
    }
  }
}

std::wstring CmdlineParser::usage() const {
  std::wstring text = L"Usage:\n\t" + program_name_ + L" ";
  for (const Option& option : options_) {
    text += L"--" + option.name;
    switch (option.kind) {
      case OptionKind::String:
        text += L" [val str](" + utf8_to_wide(*option.string_target) + L")";
        break;
      case OptionKind::WideString:
        text += L" [val str](" + *option.wide_target + L")";
        break;
      case OptionKind::Flag:
        break;
      case OptionKind::Int:
        text += L" [val int](" + std::to_wstring(option.int_target->load()) + L")";
        break;
    }
    text += L" ";
  }
  text += L"\n\nParameters description:\n";
  for (const Option& option : options_) {
    text += L"\t--" + option.name + L" - " + option.help + L"\n";
  }
  return text;
}

void CmdlineParser::print_usage() const {
  std::string text = wide_to_utf8(usage());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
