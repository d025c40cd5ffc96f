// A fresh directory under /tmp that becomes the working directory for the
// life of the object (the engine reads and writes relative to it), removed
// with its contents afterwards.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  // With enter set, the process's working directory moves into it.
  explicit TempDir(bool enter = true);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

// Whole-file helpers for fixtures.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Runs a program with arguments (no shell), capturing its standard output and
// standard error together. `env` entries ("NAME=value") are added to the
// environment of the child. Returns the exit status, or -1 when it did not
// exit normally.
int run_program(const std::string& program, const std::vector<std::string>& args,
                std::string* output, const std::vector<std::string>& env = {},
                const std::string& cwd = {});

}  // namespace testsupport
