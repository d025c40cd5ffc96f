// A scene script (".BRS") from arbitrary bytes, loaded and played to its end
// on the test clock with its preload thread running. The first byte picks
// what the choices depend on (bit 0 full select, bit 1 automatic choices,
// bit 2 playlist mode, bits 3-4 the current node's kind, bits 5-6 the speed,
// bit 7 a skip to the choice first); the rest is the file. Pictures and a
// mouth resource are packed at archive ids 0 to 2, texts 1, 2, 3 ("NULL"),
// 10 and 11 exist; other ids name nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../storage/fuzz_dir.h"
#include "core/game.h"
#include "core/localization.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "render/texture_loader.h"
#include "routes/route_text.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"
#include "script/script_action.h"
#include "storage/fs.h"
#include "storage/lhb.h"
#include "storage/stream.h"

namespace {

// Scene times beyond this are played as if they were this far: the clock is
// moved in steps, and the steps must end.
constexpr int64_t kHorizon = int64_t{1} << 40;
constexpr int kMaxSteps = 4096;

Stream* memory_stream(const void* bytes, size_t size) {
  auto* stream = new Stream();
  stream->write(bytes, static_cast<int64_t>(size));
  stream->seek(0, kSeekSet);
  return stream;
}

std::string jpeg(int w, int h) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 3), 0x80);
  ScopedStream out(new Stream());
  if (!TextureLoader::make_image(pixels.data(), out.get(), w, h)) __builtin_trap();
  return std::string(reinterpret_cast<const char*>(out->data()), static_cast<size_t>(out->size()));
}

// The objects a scene talks to, made once for the process.
struct World {
  World() {
    const std::string& root = fuzzstorage::scratch_directory();
    const int32_t mouth[4] = {10, 10, 30, 12};
    const std::vector<std::pair<std::string, std::string>> files = {
        {"BG/A.JPG", jpeg(8, 8)},
        {"BG/TALL.JPG", jpeg(4, 64)},
        {"FACE/MOUTH.DAT", std::string(reinterpret_cast<const char*>(mouth), sizeof mouth) + jpeg(6, 2)},
    };
    LHB* archive = new LHB("DATA", root);
    for (const auto& [name, bytes] : files) {
      ScopedStream source(memory_stream(bytes.data(), bytes.size()));
      if (archive->add_file(name, source.get()) < 0) __builtin_trap();
    }
    if (!archive->rebuild_tables() || !archive->save()) __builtin_trap();
    tracked_delete(&archive);
    game = new Game();
    game->game_width = 800;
    game->game_height = 450;
    fs = new FS(root);
    if (!fs->init()) __builtin_trap();
    variables = new Variables();
    texts = new Localization();
    const std::string loc = "1:Left\n2:Right\n3:NULL\n10:Hello\n11:Anna\n1000012:Both\n";
    ScopedStream loc_stream(memory_stream(loc.data(), loc.size()));
    texts->read(loc_stream.get());
    routes = new RoutesTree(variables);
    std::string tree;
    std::string error;
    if (!RouteText::compile("node K0 kind 0 at 0 0\nnode K1 kind 1 at 0 0\nnode K2 kind 2 at 0 0\n", "nodes",
                            &tree, &error)) {
      __builtin_trap();
    }
    ScopedStream tree_stream(memory_stream(tree.data(), tree.size()));
    if (!routes->read_tree(tree_stream.get())) __builtin_trap();
    Utils::set_test_clock(1'000'000);
  }

  Game* game = nullptr;
  FS* fs = nullptr;
  Variables* variables = nullptr;
  Localization* texts = nullptr;
  RoutesTree* routes = nullptr;
};

// Every start and end in the scene, within the horizon, in order.
std::vector<int64_t> moments(const Script& script) {
  std::vector<int64_t> times;
  for (const ScriptAction* action : script.actions()) {
    for (int64_t t : {action->start_time(), action->end_time()}) times.push_back(std::clamp<int64_t>(t, 0, kHorizon));
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

// What a player does when the scene stands at an unanswered choice.
void answer(Script& script) {
  ScriptAction* choice = script.current_choice();
  if (choice == nullptr) return;
  g_variables->set_feeling(0);
  choice->set_choice_state(kChoiceMade);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  world.game->full_select = (settings & 1) != 0;
  world.game->auto_select = (settings & 2) != 0;
  world.game->play_mode = (settings & 4) != 0 ? RoutesTree::kPlayPlaylist : 0;
  world.routes->select_node("K" + std::to_string(((settings >> 3) & 3) % 3));
  const int32_t speed = 1 << ((settings >> 5) & 3);

  auto* script = new Script();
  ScopedStream file(memory_stream(data + 1, size - 1));
  script->read(file.get(), "Script/FUZZ.BRS");
  const std::vector<int64_t> times = moments(*script);
  script->set_speed(speed);
  script->start(WaitForMedia::No);
  if ((settings & 0x80) != 0) script->skip_to_select();

  // Step from moment to moment, and once past the last one.
  size_t next = 0;
  bool past_the_end = false;
  for (int steps = 0; steps < kMaxSteps; ++steps) {
    const int64_t clock = script->current_time();
    while (next < times.size() && times[next] <= clock) ++next;
    if (!script->running()) answer(*script);
    if (next == times.size()) {
      if (past_the_end && script->running()) break;
      past_the_end = true;
    }
    const int64_t target = next < times.size() ? times[next] : clock + 1;
    const int64_t wall = std::max<int64_t>((target - clock + speed - 1) / speed, 1);
    Utils::advance_test_clock(static_cast<uint64_t>(wall));
    script->update();
    script->has_pending_visuals();
    if (steps == 3) {
      script->pause(true);
      script->pause(false);
    }
  }
  script->choice_time();
  tracked_delete(&script);
  return 0;
}
