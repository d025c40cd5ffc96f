// Shared pieces of the game controller's tests: story files (a compiled route
// file and scene scripts made from records) in a fresh game directory, and a
// game started without a window on the test clock, whose scene update and
// key passes the tests run by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "render/interface.h"
#include "script/script_record.h"
#include "support/temp_dir.h"

class CmdlineParser;
class Game;
class Script;

namespace gametest {

// Writes `bytes` to `path` below the working directory, making directories.
void put(const std::string& path, const std::string& bytes);

ScriptRecord rec(ScriptOp op, int64_t start, int64_t end, uint32_t resource = 0);

struct Scene {
  std::string name;
  std::vector<ScriptRecord> records;
};

// "SCRIPT/ROUTES.DAT" compiled from the route text and "SCRIPT/<NAME>.BRS"
// for each scene.
void write_story(const std::string& route_text, const std::vector<Scene>& scenes);

// A scene of `length` ms that only ends: its Next action at the end.
Scene plain_scene(const std::string& name, int64_t length);

// The path a script was loaded from ("Script/NAME.BRS"), or "" for none.
std::string source_of(const Script* script);

// Polls `done` every 2 ms for up to 20 s; true once it held.
template <class F>
bool wait_for(F&& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A game in a fresh directory, started without a window: the configuration,
// a silent sound system, the variables and the route tree. The test clock
// runs from kEpoch; the key-state block is the fixture's.
class HeadlessGame : public ::testing::Test {
 protected:
  static constexpr uint64_t kEpoch = 1'000'000;

  void SetUp() override;
  void TearDown() override;

  // The start-up steps without a window (and without the threads); `args`
  // follow the program name.
  void start(std::vector<const char*> args = {});
  // Moves the test clock by `ms` and runs one scene update, as the input
  // thread does; its answer.
  bool tick(int64_t ms);
  // Ticks of 10 ms until the current scene's clock reaches `t` or another
  // scene (or none) becomes current (at most 10000 ticks).
  void run_until(int64_t t);
  // Marks the key released since the last pass and runs one input pass.
  void tap(int key);

  std::unique_ptr<testsupport::TempDir> dir_;
  CmdlineParser* parser_ = nullptr;
  Game* game_ = nullptr;
  KeyState keys_{};
};

}  // namespace gametest
