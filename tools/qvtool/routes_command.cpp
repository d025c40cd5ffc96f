// qvtool routes: ROUTES.DAT to and from its readable text, and to Graphviz.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "core/memory_manager.h"
#include "route_files.h"
#include "routes/route_text.h"
#include "routes/routes_tree.h"

namespace {

// Printed for any action or argument count that run_routes does not accept.
constexpr const char* kUsage =
    "Usage:\n"
    "  qvtool routes compile TEXT OUT        write the route file OUT from its text\n"
    "  qvtool routes decompile ROUTES.DAT [OUT]\n"
    "                                        write the text of a route file (to OUT or\n"
    "                                        standard output); compiling it gives the same bytes\n"
    "  qvtool routes dot ROUTES.DAT [OUT]    write the story graph in Graphviz DOT, for\n"
    "                                        example: qvtool routes dot ROUTES.DAT | dot -Tsvg\n"
    "\n"
    "The text has one line per record:\n"
    "  node NAME kind K at X Y\n"
    "  jump FROM -> TO\n"
    "    if flag N = S | if var NAME = V (<=, >, !=) | if FEELING = V\n"
    "    if var A <= var B (or >) | nothing | set flag N = S | set var NAME = V\n"
    "    add var NAME DELTA | junction TYPE HEX\n"
    "  on JUMP <junction>\n"
    "  replay VARIABLE SCENE...\n"
    "Run decompile on a route file to see a complete example.\n";

int compile(const std::string& text_path, const std::string& out_path) {
  std::string text;
  if (!qvtool::read_whole_file(text_path, &text)) return 1;
  std::string bytes;
  std::string error;
  // On failure only the message from RouteText::compile is printed, and nothing is written.
  if (!RouteText::compile(text, text_path, &bytes, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // An OUT of "-" writes the bytes to standard output through write_output.
  return qvtool::write_output(out_path, bytes) ? 0 : 1;
}

// Loads the route file and writes what `render` makes of it.
template <class Render>
int convert(const std::string& path, const std::string& out_path, Render render) {
  RoutesTree* tree = new RoutesTree(nullptr);
  const bool loaded = qvtool::load_routes(path, tree);
  // render runs only on a tree that loaded. The tree is freed before anything is written, on
  // success and on failure alike.
  const std::string text = loaded ? render(*tree) : std::string();
  tracked_delete(&tree);
  if (!loaded) return 1;
  return qvtool::write_output(out_path, text) ? 0 : 1;
}

int run_routes(const std::vector<std::string>& args) {
  // With no arguments the action is empty, so the usage text is printed.
  const std::string action = args.empty() ? "" : args[0];
  if (action == "compile" && args.size() == 3) return compile(args[1], args[2]);
  if (action == "decompile" && (args.size() == 2 || args.size() == 3)) {
    // Without OUT the path is empty, which write_output sends to standard output.
    return convert(args[1], args.size() == 3 ? args[2] : "", RouteText::decompile);
  }
  if (action == "dot" && (args.size() == 2 || args.size() == 3)) {
    return convert(args[1], args.size() == 3 ? args[2] : "", RouteText::dot);
  }
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}

}  // namespace

// Registers "routes" with its summary, its usage text and its dispatcher.
QVTOOL_COMMAND("routes", "compile, decompile or draw (Graphviz) a route file", kUsage, run_routes);
