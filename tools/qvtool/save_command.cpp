// qvtool save: shows a save game field by field, makes one from its parts for
// tests and bug reports, and converts one of the old layout as the game does.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "core/memory_manager.h"
#include "core/save_game.h"
#include "core/utils.h"
#include "render/texture_loader.h"
#include "route_files.h"
#include "routes/route_text.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "storage/stream.h"

namespace {

// Printed for an unknown action, a wrong argument count or an unknown option of make or convert.
constexpr const char* kUsage =
    "Usage: qvtool save show FILE\n"
    "       qvtool save make OUT [--time MS] [--scene NAME] [--node N] [--position MS]\n"
    "                            [--picture FILE] [--vars FILE]\n"
    "       qvtool save convert FILE [--routes ROUTES.DAT]\n"
    "show     prints the header (save time, scene, route node, position), the preview's\n"
    "         size and picture size, and the flags and variables of a SAVE_*.LHSV file;\n"
    "         a file of the old layout is shown as it is, before the game converts it.\n"
    "make     writes a save game: the time defaults to now, the node to none, the\n"
    "         position to 0; the picture is stored as given (the game shows JPEG or\n"
    "         PNG); the variables come from a block file such as GlobalFlags.dat.\n"
    "convert  rewrites a file of the old layout in the current one, with the node\n"
    "         looked up by name in ROUTES.DAT (none without it).\n";

// kNoSaveNode is shown as "none" followed by its number; any other node is shown as its number.
std::string node_text(uint16_t node) {
  return node == kNoSaveNode ? "none (" + std::to_string(node) + ")" : std::to_string(node);
}

std::string picture_text(const std::string& picture, size_t offset) {
  // The size and offset are always given; a decode is tried only when the picture is not empty.
  std::string text = std::to_string(picture.size()) + " bytes at byte " + std::to_string(offset);
  if (picture.empty()) return text;
  ImageData image;
  if (!TextureLoader::load_image_memory(reinterpret_cast<const uint8_t*>(picture.data()), picture.size(),
                                        image)) {
    return text + ": not a picture the game can decode (the cell shows no picture)";
  }
  text += ": " + std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels";
  // Only the dimensions are reported, so the decoded pixels are freed straight away.
  tracked_free(&image.pixels);
  return text;
}

std::string block_text(const std::string& block, size_t offset) {
  auto variables = std::make_unique<Variables>();
  const ScopedStream stream(qvtool::memory_stream(block));
  // The block is parsed into a fresh table, so the listing shows only what this block holds.
  variables->merge_block(stream.get());
  std::string text = "  variables " + std::to_string(variables->count()) + " entries from byte " +
                     std::to_string(offset) + "\n" + qvtool::variables_listing(*variables, "    ");
  // A block whose size is not a whole multiple of sizeof(VarEntry) gets a note about the leftover
  // bytes.
  if (block.size() % sizeof(VarEntry) != 0) {
    text += "  (the last " + std::to_string(block.size() % sizeof(VarEntry)) +
            " bytes are not a whole entry and are ignored)\n";
  }
  return text;
}

int show(const std::string& path) {
  std::string bytes;
  if (!qvtool::read_whole_file(path, &bytes)) return 1;
  const ScopedStream stream(qvtool::memory_stream(bytes));
  SaveHeader header{};
  std::string text;
  // SaveGame::check decides the layout. Each of the last three cases prints an error and returns 1
  // with nothing on standard output.
  switch (SaveGame::check(stream.get(), &header)) {
    case SaveCheck::Valid: {
      // The variables block follows the preview, which follows the fixed header.
      const size_t block_at = SaveGame::kHeaderSize + header.picture_size();
      text = path + ": save game, " + std::to_string(bytes.size()) + " bytes\n";
      text += "  time      " + std::to_string(header.time()) + " (" + qvtool::local_time(static_cast<uint64_t>(header.time())) + ")\n";
      text += "  scene     " + RouteText::name_text(header.scene_name()) + "\n";
      text += "  node      " + node_text(header.node()) + "\n";
      text += "  position  " + std::to_string(header.position()) + " ms\n";
      text += "  preview   " + picture_text(bytes.substr(SaveGame::kHeaderSize, header.picture_size()),
                                            SaveGame::kHeaderSize) + "\n";
      text += block_text(bytes.substr(block_at), block_at);
      break;
    }
    case SaveCheck::OldLayout: {
      OldSave old;
      std::string problem;
      if (!SaveGame::read_old(stream.get(), &old, &problem)) {
        std::fprintf(stderr, "%s: a save game of the old layout, %s\n", path.c_str(), problem.c_str());
        return 1;
      }
      text = path + ": save game of the old layout (the game converts it when it lists the saves), " +
             std::to_string(bytes.size()) + " bytes\n";
      text += "  time      " + std::to_string(old.time) + " (" + qvtool::local_time(static_cast<uint64_t>(old.time)) + ")\n";
      text += "  scene     " + RouteText::name_text(old.scene_name) + "\n";
      text += "  position  " + std::to_string(old.position) + " ms\n";
      // Counted back from the end, on the assumption that the picture ends 8 bytes before `rest`:
      // a 1000-byte file with a 300-byte picture and a 200-byte rest gives 1000 - 200 - 8 - 300 =
      // 492.
      const size_t picture_at = bytes.size() - old.rest.size() - 8 - old.picture.size();
      text += "  preview   " + picture_text(old.picture, picture_at) + "\n";
      text += "  after the position: " + std::to_string(old.rest.size()) +
              " bytes, kept as the variables block when converted\n";
      break;
    }
    case SaveCheck::BadMagic:
      std::fprintf(stderr, "%s: not a save game (it must begin with \"LHS\" and a NUL)\n", path.c_str());
      return 1;
    case SaveCheck::ShortHeader:
      std::fprintf(stderr, "%s: a save game cut short in its header (%zu bytes of 58)\n", path.c_str(),
                   bytes.size());
      return 1;
    case SaveCheck::PictureTooLong:
      std::fprintf(stderr, "%s: a save game whose preview (%u bytes at byte 58) runs past its end (%zu bytes)\n",
                   path.c_str(), header.picture_size(), bytes.size());
      return 1;
  }
  // The text goes out only once every field has been formatted.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

// The value after option args[*i]; false (after printing why) when missing or
// not a number in [min, max].
bool number_option(const std::vector<std::string>& args, size_t* i, int64_t min, int64_t max,
                   int64_t* value) {
  // Fails when the option is the last argument or its value is not a number in [min, max].
  if (*i + 1 >= args.size() || !Utils::parse_int(args[*i + 1], min, max, value)) {
    std::fprintf(stderr, "qvtool save make: %s needs a number from %lld to %lld\n", args[*i].c_str(),
                 static_cast<long long>(min), static_cast<long long>(max));
    return false;
  }
  // Consumes the value, so the caller's loop moves on to the next option.
  ++*i;
  return true;
}

int make(const std::vector<std::string>& args) {
  // run_save passes make only argument lists of two or more, so args[1] exists.
  const std::string& out = args[1];
  // Defaults: the current time, no node, position 0, an empty scene, no picture and no variables.
  int64_t time = static_cast<int64_t>(Utils::time_ms());
  int64_t node = kNoSaveNode;
  int64_t position = 0;
  std::string scene;
  std::string picture;
  auto variables = std::make_unique<Variables>();
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    // A --scene, --picture or --vars option without a value falls through to the usage branch.
    const bool has_value = i + 1 < args.size();
    if (option == "--time") {
      if (!number_option(args, &i, INT64_MIN, INT64_MAX, &time)) return 2;
    } else if (option == "--node") {
      // The node is limited to 0 through kNoSaveNode.
      if (!number_option(args, &i, 0, kNoSaveNode, &node)) return 2;
    } else if (option == "--position") {
      if (!number_option(args, &i, INT64_MIN, INT64_MAX, &position)) return 2;
    } else if (option == "--scene" && has_value) {
      scene = args[++i];
      // A scene name longer than kMaxNameLength bytes is refused before anything is written.
      if (scene.size() > SaveHeader::kMaxNameLength) {
        std::fprintf(stderr, "qvtool save make: the scene name has more than %zu bytes\n",
                     SaveHeader::kMaxNameLength);
        return 2;
      }
    } else if (option == "--picture" && has_value) {
      // The picture is stored as read; it is not decoded or checked here.
      if (!qvtool::read_whole_file(args[++i], &picture)) return 1;
    } else if (option == "--vars" && has_value) {
      std::string block;
      if (!qvtool::read_whole_file(args[++i], &block)) return 1;
      const ScopedStream stream(qvtool::memory_stream(block));
      // Each --vars block is merged into the same table, in order, so --vars can be given more
      // than once.
      variables->merge_block(stream.get());
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  // The header records the picture's size, which is how show later finds where the variables block
  // starts.
  const SaveHeader header = SaveHeader::make(time, scene, static_cast<uint16_t>(node), position,
                                             static_cast<uint32_t>(picture.size()));
  if (!SaveGame::write(out, header, reinterpret_cast<const uint8_t*>(picture.data()), *variables)) {
    std::fprintf(stderr, "%s: cannot write\n", out.c_str());
    return 1;
  }
  return 0;
}

int convert(const std::vector<std::string>& args) {
  const std::string& path = args[1];
  std::unique_ptr<Variables> variables;
  RoutesTree* tree = nullptr;
  // With --routes, the tree is loaded before the save is read. It holds a pointer to `variables`,
  // which is destroyed only after the tracked_delete at the end.
  if (args.size() == 4 && args[2] == "--routes") {
    variables = std::make_unique<Variables>();
    tree = new RoutesTree(variables.get());
    if (!qvtool::load_routes(args[3], tree)) {
      tracked_delete(&tree);
      return 1;
    }
  } else if (args.size() != 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::string bytes;
  int status = 0;
  if (!qvtool::read_whole_file(path, &bytes)) {
    status = 1;
  } else if (bytes.size() < 4 || bytes.compare(0, 4, kOldSaveMagic, 4) != 0) {
    std::fprintf(stderr, "%s: not a save game of the old layout; nothing to convert\n", path.c_str());
    status = 1;
  } else if (!SaveGame::convert_save(path)) {
    OldSave old;
    std::string problem = "it cannot be rewritten";
    const ScopedStream stream(qvtool::memory_stream(bytes));
    SaveGame::read_old(stream.get(), &old, &problem);
    std::fprintf(stderr, "%s: cannot convert: %s\n", path.c_str(), problem.c_str());
    status = 1;
  }
  tracked_delete(&tree);
  return status;
}

int run_save(const std::vector<std::string>& args) {
  // show needs exactly one file; make and convert check their remaining arguments themselves.
  if (args.size() == 2 && args[0] == "show") return show(args[1]);
  if (args.size() >= 2 && args[0] == "make") return make(args);
  if (args.size() >= 2 && args[0] == "convert") return convert(args);
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

}  // namespace

// Registers "save" with its summary, its usage text and its dispatcher.
QVTOOL_COMMAND("save", "show, make or convert a save game (SAVE_*.LHSV)", kUsage, run_save);
