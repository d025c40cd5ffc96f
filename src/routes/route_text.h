// The readable form of a route file for authors: `qvtool routes compile`
// turns it into ROUTES.DAT bytes, `decompile` turns a loaded route file back
// into it (compiling that gives the same bytes), and `dot` draws the graph
// for Graphviz.
//
//   reserved N                         the header's reserved field, when not 0
//   node NAME kind K at X Y            one scene, in file order
//   jump FROM -> TO                    tried in file order
//     if flag N = S                    the junctions of the jump above,
//     if var NAME = V   (<=, >, !=)    in evaluation order
//     if FEELING = V
//     if var A <= var B (or >)
//     nothing | set flag N = S | set var NAME = V | add var NAME D
//     junction TYPE HEX                any other type, its bytes 6-23
//   on JUMP <junction>                 a junction of jump number JUMP
//   replay VARIABLE SCENE...           at most 30 scenes
//
// Nodes are named by their name or as #INDEX; names that are not plain
// letters, digits, "_", "." and "-" (and the name "pad") are
// written in double quotes, with the escapes \" and \\ and \xHH. A record
// line may end with "pad HEX": the bytes its fields leave unused (the
// authoring tool's bytes, what follows a name's NUL), in record order. "#"
// not followed by digits starts a comment.
#pragma once

#include <string>
#include <string_view>

class RoutesTree;
struct RouteJunction;

class RouteText {
 public:
  // The ROUTES.DAT bytes of `text`; false with `error` set to
  // "SOURCE:LINE: what is wrong".
  static bool compile(const std::string& text, const std::string& source, std::string* bytes,
                      std::string* error);
  // The text of a loaded route file. Records that point past their tables
  // are written with their raw indices and will not compile until fixed.
  static std::string decompile(const RoutesTree& tree);
  // The graph in Graphviz DOT: nodes coloured by kind, junctions as edge
  // labels.
  static std::string dot(const RoutesTree& tree);
  // One junction as written in the text, without its padding.
  static std::string describe(const RouteJunction& junction);
  // A name as the text writes it: bare, or quoted with escapes.
  static std::string name_text(std::string_view name);
};
