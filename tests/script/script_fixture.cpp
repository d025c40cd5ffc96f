/*
 * Supplies the shared harness for scene-script tests: free helpers build in-memory streams,
 * fabricate JPEG and LipSync payloads, build records and move the test clock, while SceneWorld
 * owns the story objects and the scripts made from records. ScriptFixture::SetUp builds the pieces
 * in a fixed order: temporary directory, game settings at the base size, story objects with the
 * clock, renderer, sound, and finally an empty mount that creates the file system. TearDown
 * reverses this, closing the world first so every script is gone while the renderer and sound
 * system still exist, and removing the directory last.
 */
#include "script_fixture.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/game.h"
#include "core/localization.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "media/sound.h"
#include "render/opengl.h"
#include "render/texture_loader.h"
#include "routes/route_text.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"
#include "script/script_text.h"
#include "storage/fs.h"
#include "storage/lhb.h"
#include "storage/stream.h"
#include "support/archive_pack.h"

namespace scripttest {

namespace {

// The returned Stream belongs to the caller, and callers here wrap it in ScopedStream. It is
// rewound to position 0 because the write leaves the position at the end, where a reader would
// find nothing.
Stream* memory_stream(const std::string& bytes) {
  auto* stream = new Stream();
  stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->seek(0, kSeekSet);
  return stream;
}

}  // namespace

std::string media_bytes(const std::string& name) {
  return testsupport::read_file(std::string(QUORVEL_MEDIA_DIR) + "/" + name);
}

std::string jpeg(int w, int h, uint32_t rgb) {
  // The size is computed in size_t, so w * h cannot overflow int first. The bits above 23 of rgb
  // are ignored: 0x123456 gives each pixel the bytes 0x12, 0x34, 0x56.
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = static_cast<uint8_t>(rgb >> 16);
    pixels[i + 1] = static_cast<uint8_t>(rgb >> 8);
    pixels[i + 2] = static_cast<uint8_t>(rgb);
  }
  ScopedStream out(new Stream());
  // EXPECT rather than ASSERT, so a failed encode is reported and whatever the stream holds is
  // still returned.
  EXPECT_TRUE(TextureLoader::make_image(pixels.data(), out.get(), w, h));
  return std::string(reinterpret_cast<const char*>(out->data()), static_cast<size_t>(out->size()));
}

std::string mouth_resource(int32_t x, int32_t y, int32_t w, int32_t h, const std::string& picture) {
  // The header is four int32 values in native byte order, 16 bytes, placed directly before the
  // picture bytes.
  const int32_t header[4] = {x, y, w, h};
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + picture;
}

ScriptRecord rec(ScriptOp op, int64_t start, int64_t end, uint32_t resource) {
  // Value-initialised so every field the caller does not set is zero.
  ScriptRecord record{};
  record.operation = static_cast<uint32_t>(op);
  record.start = start;
  record.end = end;
  record.resource = resource;
  return record;
}

std::string bytes_of(const std::vector<ScriptRecord>& records) { return ScriptText::bytes(records); }

void step(Script* script, int64_t ms) {
  Utils::advance_test_clock(static_cast<uint64_t>(ms));
  script->update();
}

void run_until(Script* script, int64_t t) {
  // Stops when the scene clock reaches t or after 100000 steps of 10 ms (1000 s of test clock), so
  // a script whose time never advances cannot hang the test.
  for (int i = 0; i < 100000 && script->current_time() < t; ++i) step(script, 10);
}

// ---- the story side ---------------------------------------------------------------

void SceneWorld::open_world() {
  // The clock is fixed at kEpoch before any story object is created.
  Utils::set_test_clock(kEpoch);
  variables_ = new Variables();
  localization_ = new Localization();
  // The route tree is given the variables, so close_world deletes it before the variables.
  routes_ = new RoutesTree(variables_);
}

void SceneWorld::close_world() {
  // Scripts go first, then routes, then texts, then variables, and the clock is cleared last.
  for (Script*& script : scripts_) tracked_delete(&script);
  scripts_.clear();
  tracked_delete(&routes_);
  tracked_delete(&localization_);
  delete variables_;
  variables_ = nullptr;
  Utils::clear_test_clock();
}

void SceneWorld::mount(const std::vector<std::pair<std::string, std::string>>& files) {
  // file_system() returns a reference to the fixture's own pointer, so the new FS assigned below
  // replaces the fixture's member; the old one is destroyed before the archive is repacked.
  FS*& fs = file_system();
  tracked_delete(&fs);
  if (!files.empty()) testsupport::pack_archive("DATA", files);
  fs = new FS("");
  // A failed init aborts only this helper; gtest still marks the test failed.
  ASSERT_TRUE(fs->init());
}

uint32_t SceneWorld::id(const std::string& name) {
  // Names are upper-cased before lookup, so "bg/a.jpg" finds "BG/A.JPG"; a missing name is
  // reported with the name and comes back as -1 cast to 0xFFFFFFFF.
  const int32_t found = file_system()->find(LHB::upper_case(name));
  EXPECT_NE(found, -1) << name;
  return static_cast<uint32_t>(found);
}

void SceneWorld::texts(const std::string& loc) {
  ScopedStream stream(memory_stream(loc));
  localization_->read(stream.get());
}

void SceneWorld::current_node_kind(int kind) {
  std::string bytes;
  std::string error;
  // Each of the three nodes carries one kind, so only kinds 0, 1 and 2 can be selected below; any
  // other kind fails the select_node assertion.
  ASSERT_TRUE(RouteText::compile("node K0 kind 0 at 0 0\nnode K1 kind 1 at 0 0\nnode K2 kind 2 at 0 0\n",
                                 "nodes", &bytes, &error))
      << error;
  ScopedStream stream(memory_stream(bytes));
  ASSERT_TRUE(routes_->read_tree(stream.get()));
  ASSERT_TRUE(routes_->select_node("K" + std::to_string(kind)));
}

Script* SceneWorld::make(const std::vector<ScriptRecord>& records) {
  auto* script = new Script();
  ScopedStream stream(memory_stream(bytes_of(records)));
  // The name is what the script's own messages use, as the odd-size test shows; the script stays
  // in scripts_ so close_world deletes it.
  script->read(stream.get(), "Script/TEST.BRS");
  scripts_.push_back(script);
  return script;
}

void SceneWorld::destroy(Script*& script) {
  // Removing the pointer from scripts_ before the delete keeps close_world from deleting it a
  // second time.
  std::erase(scripts_, script);
  tracked_delete(&script);
}

// ---- without a display ------------------------------------------------------------

void ScriptFixture::SetUp() {
  // The program picks OpenAL Soft's output once: "null" plays in real time
  // without a speaker; an unknown name leaves the sound system silent.
  setenv("ALSOFT_DRIVERS", QUORVEL_AL_DRIVERS, 1);
  dir_ = std::make_unique<testsupport::TempDir>();
  game_ = new Game();
  game_->game_width = kBaseWidth;
  game_->game_height = kBaseHeight;
  open_world();
  renderer_ = new OpenGL();
  sound_ = new Sound();
  // Sound must initialise; with the configured OpenAL driver it needs no speaker.
  ASSERT_TRUE(sound_->init());
  // An empty list packs no archive and only creates the file system over the directory.
  mount({});
}

void ScriptFixture::TearDown() {
  // The world closes first so scripts are destroyed while the renderer and sound system they use
  // still exist.
  close_world();
  tracked_delete(&sound_);
  tracked_delete(&renderer_);
  tracked_delete(&fs_);
  tracked_delete(&game_);
  dir_.reset();
}

}  // namespace scripttest
