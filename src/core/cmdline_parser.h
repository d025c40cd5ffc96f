// Registry of command-line options. Owners of settings register an option with
// the variable that receives its value; parse() then fills every registered
// variable from the arguments, and print_usage() lists them with their values.
// Main thread only, before any other thread starts.
#pragma once

#include <atomic>
#include <string>
#include <vector>

enum class OptionKind : int32_t { String = 0, WideString = 1, Flag = 2, Int = 3 };

class CmdlineParser {
 public:
  struct Option {
    OptionKind kind;
    std::wstring name;  // without the leading dashes
    std::wstring help;
    // Exactly one is set, by kind. Flag and Int targets are atomics because the
    // settings behind them are read by the engine's other threads later on.
    std::string* string_target = nullptr;
    std::wstring* wide_target = nullptr;
    std::atomic<bool>* flag_target = nullptr;
    std::atomic<int>* int_target = nullptr;
  };

  CmdlineParser(int argc, const char* const* argv);
  ~CmdlineParser();
  CmdlineParser(const CmdlineParser&) = delete;
  CmdlineParser& operator=(const CmdlineParser&) = delete;

  // Each appends an option and writes the default into the target at once.
  void add_option(const std::wstring& name, std::string* target, const std::string& def,
                  const std::wstring& help);
  void add_option(const std::wstring& name, std::wstring* target, const std::wstring& def,
                  const std::wstring& help);
  void add_option(const std::wstring& name, std::atomic<bool>* target, bool def,
                  const std::wstring& help);
  void add_option(const std::wstring& name, std::atomic<int>* target, int def,
                  const std::wstring& help);

  // Every occurrence of "--name" anywhere in the arguments is applied, the last
  // one winning; a value-taking option at the very end, or an Int value without
  // leading digits or beyond 32 bits, leaves its target unchanged.
  void parse();
  // The usage text with the targets' current values.
  std::wstring usage() const;
  // Writes usage() to standard output (as UTF-8, so the narrow output of the
  // log and the memory report can follow on the same stream).
  void print_usage() const;

  void set_program_name(const std::wstring& name) { program_name_ = name; }
  int argument_count() const { return argument_count_; }
  const std::vector<std::wstring>& arguments() const { return arguments_; }
  const std::vector<Option>& options() const { return options_; }

 private:
  int32_t argument_count_;
  std::wstring program_name_;
  std::vector<std::wstring> arguments_;
  std::vector<Option> options_;
};

// The one parser, set by its constructor and cleared by its destructor.
extern CmdlineParser* g_cmdline;
