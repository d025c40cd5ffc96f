/*
 * Writes story files for the game tests and runs a game without a window that the tests step by
 * hand. put, rec, write_story and plain_scene build the files under the directory SetUp makes.
 * start configures the game, its sound and its story from those files. tick, run_until and tap
 * then move the test clock and run scene updates or input passes. SetUp must come before start and
 * before any file is written; TearDown deletes the game before its parser, then restores the real
 * clock and drops the directory.
 */
#include "game_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "core/cmdline_parser.h"
#include "core/game.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "routes/route_text.h"
#include "script/script.h"
#include "script/script_text.h"

namespace gametest {

void put(const std::string& path, const std::string& bytes) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as "GAME.INI" has no parent, so no directory is made for it.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  testsupport::write_file(path, bytes);
}

ScriptRecord rec(ScriptOp op, int64_t start, int64_t end, uint32_t resource) {
  // Value-initialised, so any field not set below stays zero.
  ScriptRecord record{};
  record.operation = static_cast<uint32_t>(op);
  record.start = start;
  record.end = end;
  record.resource = resource;
  return record;
}

void write_story(const std::string& route_text, const std::vector<Scene>& scenes) {
  std::string bytes;
  std::string error;
  // On a failed compile the assertion returns from write_story only, before any scene file is
  // written; the calling test goes on.
  ASSERT_TRUE(RouteText::compile(route_text, "story.txt", &bytes, &error)) << error;
  put("SCRIPT/ROUTES.DAT", bytes);
  for (const Scene& scene : scenes) put("SCRIPT/" + scene.name + ".BRS", ScriptText::bytes(scene.records));
}

Scene plain_scene(const std::string& name, int64_t length) {
  // The single Next record starts and ends at `length`, so with 5000 the scene switches when its
  // clock reaches 5000.
  return {name, {rec(ScriptOp::Next, length, length)}};
}

std::string source_of(const Script* script) { return script != nullptr ? script->source() : std::string(); }

void HeadlessGame::SetUp() {
  // No speaker: an output OpenAL Soft does not know leaves the sound system
  // silent, and no mixer thread runs beside the tests.
  setenv("ALSOFT_DRIVERS", "no-output", 1);
  dir_ = std::make_unique<testsupport::TempDir>();
  Utils::set_test_clock(kEpoch);
}

void HeadlessGame::TearDown() {
  tracked_delete(&game_);
  tracked_delete(&parser_);
  Utils::clear_test_clock();
  dir_.reset();
}

void HeadlessGame::start(std::vector<const char*> args) {
  // The program name goes first so that the count passed to the parser includes it, as a real argv
  // would.
  args.insert(args.begin(), "quorvel");
  parser_ = new CmdlineParser(static_cast<int>(args.size()), args.data());
  game_ = new Game();
  // Configuration comes first because sound and story start-up follow the settings it reads.
  ASSERT_TRUE(game_->configure());
  ASSERT_TRUE(game_->init_sound());
  ASSERT_TRUE(game_->init_story());
  // Points the game at the fixture's block, so that tap's writes are what poll_input reads.
  game_->key_state = &keys_;
}

bool HeadlessGame::tick(int64_t ms) {
  Utils::advance_test_clock(static_cast<uint64_t>(ms));
  return game_->update_scene();
}

void HeadlessGame::run_until(int64_t t) {
  const Script* script = game_->current_script;
  for (int i = 0; i < 10000; ++i) {
    // The script is taken once, before the loop, so the loop stops as soon as a switch or the end
    // replaces it and never runs on into the next scene. At most 10000 ticks of 10 ms, which is
    // 100 s of test clock.
    if (script == nullptr || game_->current_script != script || script->current_time() >= t) return;
    tick(10);
  }
}

void HeadlessGame::tap(int key) {
  // The flag alone is set; poll_input clears what it reads.
  keys_.key_released[key] = 1;
  game_->poll_input();
}

}  // namespace gametest
