// Shared pieces of the scene-script tests: a game directory with a packed
// main archive, the objects a scene talks to (settings, variables, route
// tree, texts, sound without a speaker, a renderer without a window for the
// fade colour), scripts made from records, and the test clock. The drawing
// tests put the same story objects beside a real window and renderer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "script/script_record.h"
#include "support/temp_dir.h"

class FS;
class Game;
class Localization;
class OpenGL;
class RoutesTree;
class Script;
class Sound;
class Variables;

namespace scripttest {

// A file made by scripts/make_test_media.sh for this build.
std::string media_bytes(const std::string& name);
// A baseline JPEG of w x h pixels, every pixel `rgb`.
std::string jpeg(int w, int h, uint32_t rgb);
// A LipSync resource: the mouth rectangle in base pixels, then a picture.
std::string mouth_resource(int32_t x, int32_t y, int32_t w, int32_t h, const std::string& picture);

ScriptRecord rec(ScriptOp op, int64_t start, int64_t end, uint32_t resource = 0);
std::string bytes_of(const std::vector<ScriptRecord>& records);

// Moves the test clock by `ms` and runs one clock step.
void step(Script* script, int64_t ms);
// Steps of 10 ms until the scene clock reaches `t` (at most 100000 steps).
void run_until(Script* script, int64_t t);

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

// The story side of a scene test: variables, texts, a route tree and the
// scripts made from records, over the file system its fixture owns.
class SceneWorld {
 protected:
  // The test clock's reading when a test begins.
  static constexpr uint64_t kEpoch = 1'000'000;

  // In SetUp once the game directory and the settings exist; starts the test
  // clock.
  void open_world();
  // In TearDown while the renderer still exists: scripts first.
  void close_world();
  // The fixture's file system pointer, replaced by mount().
  virtual FS*& file_system() = 0;

  // Packs `files` (name, bytes) into the main archive "DATA" and mounts the
  // file system over the directory; loose files written before stay visible.
  void mount(const std::vector<std::pair<std::string, std::string>>& files);
  // The archive id of a packed name.
  uint32_t id(const std::string& name);
  // ".loc" lines for the localization table.
  void texts(const std::string& loc);
  // A route tree of three nodes of kinds 0, 1 and 2 named K0, K1, K2, with
  // the node of `kind` current.
  void current_node_kind(int kind);
  // A script read from the records (owned by the world).
  Script* make(const std::vector<ScriptRecord>& records);
  // Destroys a script made by make() before the test ends.
  void destroy(Script*& script);

  ~SceneWorld() = default;

  Variables* variables_ = nullptr;
  Localization* localization_ = nullptr;
  RoutesTree* routes_ = nullptr;
  std::vector<Script*> scripts_;
};

// Scenes without a display: a renderer object without a window keeps the
// fade colour, and the sound system has no speaker.
class ScriptFixture : public ::testing::Test, protected SceneWorld {
 protected:
  // The base resolution of the game settings.
  static constexpr int kBaseWidth = 800;
  static constexpr int kBaseHeight = 450;

  void SetUp() override;
  void TearDown() override;
  FS*& file_system() override { return fs_; }

  std::unique_ptr<testsupport::TempDir> dir_;
  Game* game_ = nullptr;
  OpenGL* renderer_ = nullptr;
  Sound* sound_ = nullptr;
  FS* fs_ = nullptr;
};

}  // namespace scripttest
