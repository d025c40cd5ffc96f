// The authors' text form of route files: exact bytes, round trips that keep
// every byte, errors that name the line, and DOT that Graphviz renders.
#include "routes/route_text.h"

#include <gtest/gtest.h>

#include <string>

#include "route_fixture.h"
#include "routes/routes_tree.h"
#include "support/temp_dir.h"

namespace {

using routes_fixture::compile;
using routes_fixture::poke;
using routes_fixture::read_tree;
using routes_fixture::Story;

// Loads the bytes into the tree of a fresh story built from empty text, then renders that tree, so
// the text comes only from the tables just read. A failed load counts as a test failure.
std::string decompile(const std::string& bytes) {
  Story story("");
  EXPECT_TRUE(read_tree(story.tree.get(), bytes));
  return RouteText::decompile(*story.tree);
}

// Decompiling and compiling again gives the same bytes, and the text is
// stable from then on.
void expect_round_trip(const std::string& bytes) {
  const std::string text = decompile(bytes);
  const std::string again = compile(text);
  EXPECT_EQ(again, bytes) << text;
  EXPECT_EQ(decompile(again), text);
}

// Source that covers every junction form and the edges of each range: flag 65535, values -32768
// and 32767, kind 4294967295, a negative zero, a float given by its bit pattern, quoted names with
// escapes and a control byte, a jump given by index, raw junction types with and without hex
// bytes, an empty replay name and a 32-byte one. It compiles to 4 nodes, 3 jumps and 17 junctions.
constexpr const char* kEveryKind =
    "reserved 513\n"
    "node 00_START kind 2 at 0.1 0.5\n"
    "node 01_A kind 1 at 0.25 -0\n"
    "node \"odd \\\"name\\\"\\x01\" kind 4294967295 at 1e-30 bits:7fc00001\n"
    "node pad kind 0 at 3 4\n"
    "jump 00_START -> 01_A\n"
    "  if flag 7 = 1\n"
    "  if flag 65535 = 255\n"
    "  if var LOVE = -1\n"
    "  if var LOVE <= 3\n"
    "  if var LOVE > -32768\n"
    "  if var \"WITH SPACE\" != 32767\n"
    "  if FEELING = 2\n"
    "  if var LOVE <= var HATE\n"
    "  if var LOVE > var HATE\n"
    "  if var ABCDEFGH > var B op -4\n"
    "  nothing\n"
    "  set flag 9 = 1\n"
    "  set var ABCDEFGHIJKLMNOP = 5\n"
    "  add var LOVE -3\n"
    "  junction 7\n"
    "  junction 4000000000 0102030405060708090a0b0c0d0e0f101112\n"
    "jump 01_A -> \"odd \\\"name\\\"\\x01\"\n"
    "jump #2 -> pad\n"
    "  if var node = 1\n"
    "replay REP01 01_A 00_START\n"
    "replay \"\" \"pad\"\n"
    "replay ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n";

// Pins every table's layout. The header is 16 bytes. A node is 42 bytes: 2 reserved, a 28-byte
// name, a 4-byte kind and two 4-byte floats. A jump is 4 bytes and a junction 24. A replay is a
// 32-byte name, a 2-byte count and 30 two-byte scene slots, 94 bytes in all.
TEST(RouteText, CompilesTheExactRecordLayout) {
  const std::string bytes = compile(
      "node 00_A kind 2 at 0.5 1\n"
      "jump 00_A -> 00_A\n"
      "  if flag 7 = 1\n"
      "  add var LOVE -2\n"
      "replay REP01 00_A\n");
  // Every record is padded with NULs to its full size, so the names and the 29 replay slots past
  // the one scene are zeros.
  const std::string expected = std::string("LHR\0\5\0\1\0\1\0\2\0\0\0\1\0", 16) +
                               // node: reserved, name field of 28, kind 2, x 0.5, y 1.0
                               std::string(
                                   "\0\0"
                                   "00_A",
                                   6) +
                               std::string(24, '\0') + std::string("\2\0\0\0", 4) +
                               std::string(
                                   "\0\0\0\x3f"
                                   "\0\0\x80\x3f",
                                   8) +
                               std::string("\0\0\0\0", 4) +  // jump 0 -> 0
                               // if flag 7 = 1: type 0, jump 0, state at 6, number at 7 (unaligned)
                               std::string("\0\0\0\0\0\0\1\7\0", 9) + std::string(15, '\0') +
                               // add var LOVE -2: type 12, jump 0, delta at 6, name at 8
                               std::string(
                                   "\x0c\0\0\0\0\0\xfe\xff"
                                   "LOVE",
                                   12) +
                               std::string(12, '\0') +
                               // replay: name field of 32, one scene, node 0
                               std::string("REP01", 5) + std::string(27, '\0') +
                               std::string("\1\0\0\0", 4) + std::string(58, '\0');
  // One comparison of the whole string also proves there are no bytes before, between or after the
  // tables.
  EXPECT_EQ(bytes, expected);
}

TEST(RouteText, EveryJunctionTypeRoundTrips) {
  const std::string bytes = compile(kEveryKind);
  // An empty result means the compile failed; the reads below would only add noise.
  ASSERT_FALSE(bytes.empty());
  Story story("");
  ASSERT_TRUE(read_tree(story.tree.get(), bytes));
  // Node 2's quoted name must come back unescaped, with the quote marks and the 0x01 byte stored
  // raw.
  EXPECT_EQ(story.tree->node(2).name(), "odd \"name\"\x01");
  // Sixteen junctions sit under the first jump, none under the second and one under the third, so
  // the third jump's junction is number 16.
  EXPECT_EQ(story.tree->junction_count(), 17);
  // Type 1 is the form written "if var NAME = VALUE". Its name here is the variable node, a word
  // the text form also uses to begin a line.
  EXPECT_EQ(story.tree->junction(16).type_value, 1u);
  EXPECT_EQ(story.tree->junction(16).name(), "node");
  expect_round_trip(bytes);
  const std::string text = decompile(bytes);
  for (const char* line :
       {"  if var ABCDEFGH > var B op -4\n", "  junction 7\n", "replay \"\" \"pad\"\n",
        "node \"odd \\\"name\\\"\\x01\" kind 4294967295 at 1e-30 bits:7fc00001\n",
        "  if var LOVE <= var HATE\n", "  if var LOVE > var HATE\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(RouteText, UnusedBytesAndJunctionOrderSurviveARoundTrip) {
  std::string bytes = compile(kEveryKind);
  // These are kEveryKind's counts. They place the junction table at 16 + 4*42 + 3*4 = 196 and the
  // replay table at 196 + 17*24 = 604.
  const size_t nodes = 4, jumps = 3, junctions = 17;
  // The authoring tool's bytes, what follows NULs, unused junction bytes and
  // replay slots beyond the scene count.
  poke<uint16_t>(&bytes, 16, 0xBEEF);
  // Offset 28 is byte 10 of node 0's name field. "00_START" and its NUL fill bytes 0 to 8, so this
  // byte lies after the NUL.
  bytes[16 + 2 + 10] = 'Z';
  // Junction k starts at junction + 24*k, in the order of kEveryKind's junction lines: 0 is the
  // first flag test, 6 the FEELING test, 7 the first relation and 10 nothing.
  const size_t junction = routes_fixture::junctions_at(nodes, jumps);
  bytes[junction + 20] = 0x55;           // if flag: after the number
  bytes[junction + 24 * 6 + 10] = 0x66;  // FEELING: after the value
  bytes[junction + 24 * 10 + 7] = 0x77;  // nothing: every byte
  bytes[junction + 24 * 7 + 15] = 0x11;  // relation: after the first name's NUL
  const size_t replay = routes_fixture::replays_at(nodes, jumps, junctions);
  // Scene slots start at byte 34 of a replay, after the 32-byte name and the 2-byte count. Slot 29
  // is the last of 30, well past replay 0's two scenes.
  poke<uint16_t>(&bytes, replay + 34 + 2 * 29, 0x1234);
  expect_round_trip(bytes);
  EXPECT_NE(decompile(bytes).find("pad efbe"), std::string::npos);

  // Junctions that are not kept in jump order name their jump.
  std::string shuffled = compile(
      "node A kind 2 at 0 0\nnode B kind 2 at 0 0\njump A -> B\njump B -> A\njump A -> A\n"
      "on 1 set var X = 1\non 0 set var X = 2\non 2 nothing\non 0 nothing\n");
  // An "on N" line attaches a junction to jump N wherever it stands. Here junction 0 goes to jump
  // 1, and junctions 1 and 3 go to jump 0.
  const std::string text = decompile(shuffled);
  // Junction 0 fits under jump 1. Junction 1 belongs to jump 0, which is already written, so from
  // there on every junction is written as an "on" line after a blank line, in file order. This
  // includes the one for jump 2. That order is what keeps the bytes identical.
  EXPECT_NE(
      text.find("jump B -> A\n  set var X = 1\njump A -> A\n\non 0 set var X = 2\non 2 nothing\n"
                "on 0 nothing\n"),
      std::string::npos)
      << text;
  expect_round_trip(shuffled);

  // Names several nodes share are written by index.
  const std::string twins = compile("node A kind 2 at 0 0\nnode A kind 2 at 0 0\njump #1 -> #0\n");
  // Both nodes are named A, so only #INDEX on both sides brings the jump back to the same two
  // nodes.
  EXPECT_NE(decompile(twins).find("jump #1 -> #0\n"), std::string::npos);
  expect_round_trip(twins);
}

TEST(RouteText, ErrorsNameTheFileAndLine) {
  // Each case pairs bad source with part of the expected message. Entries without the
  // "test.txt:N:" prefix check only the wording. The size cases are one over each limit: a 29-byte
  // name against 28, 19 junction bytes against 18, and a 29-byte pad against 28.
  const std::pair<std::string, std::string> cases[] = {
      {"node A kind 2 at 0", "test.txt:1: expected y at the end of the line"},
      {"# story\n\njump A -> B", "test.txt:3: no node is named \"A\""},
      {"  if flag 7 = 1", "test.txt:1: a junction belongs under a jump line"},
      {"node \"open kind 2 at 0 0", "test.txt:1: a quoted name has no closing quote"},
      {"node \"a\\qb\" kind 2 at 0 0", "test.txt:1: unknown escape in a quoted name"},
      {"node A kind 2 at 0 0\nnode A kind 2 at 0 0\njump A -> #1",
       "test.txt:3: several nodes are named \"A\"; name it as #INDEX"},
      {"node A kind 2 at 0 0\njump #0 -> #5", "test.txt:2: there is no node #5"},
      {"node ABCDEFGHIJKLMNOPQRSTUVWXYZ123 kind 2 at 0 0", "longer than 28 bytes"},
      {"node A kind -1 at 0 0", "test.txt:1: a kind must be a whole number from 0 to 4294967295"},
      {"node A kind 2 at x 0", "test.txt:1: x must be a number, not \"x\""},
      {"node A kind 2 at 0 0\njump A -> A\n  if var X = 40000",
       "test.txt:3: a value must be a whole number from -32768 to 32767, not \"40000\""},
      {"node A kind 2 at 0 0\njump A -> A\n  if var X = 4x", "not \"4x\""},
      {"node A kind 2 at 0 0\njump A -> A\n  if var ABCDEFGHI <= var B",
       "test.txt:3: variables compared with each other have at most 8 bytes"},
      {"node A kind 2 at 0 0\njump A -> A\n  if var A = var B",
       "two variables compare only with <= or >"},
      {"node A kind 2 at 0 0\njump A -> A\n  if var A <= var B op 1",
       "the operator value must be 0"},
      {"node A kind 2 at 0 0\njump A -> A\n  if flag 7 == 1", "expected \"=\", found \"==\""},
      {"node A kind 2 at 0 0\njump A -> A\n  set var ABCDEFGHIJKLMNOPQ = 1",
       "longer than 16 bytes"},
      {"node A kind 2 at 0 0\njump A -> A\non 3 nothing",
       "test.txt:3: jump 3 is not defined above this line"},
      {"node A kind 2 at 0 0\njump A -> A\n  junction 0 00",
       "junction types 0 to 6 and 9 to 12 are written by name"},
      {"node A kind 2 at 0 0\njump A -> A\n  junction 13 " + std::string(38, '0'),
       "a junction has 18 bytes after its jump"},
      {"node A kind 2 at 0 0 pad " + std::string(29 * 2, '1'),
       "test.txt:1: the pad has 29 bytes, but only 28 are unused"},
      {"node A kind 2 at 0 0 pad 0g", "the pad must be pairs of hex digits"},
      {"node A kind 2 at 0 0 extra", "test.txt:1: unexpected \"extra\" at the end of the line"},
      {"frobnicate", "test.txt:1: expected node, jump, replay, on, reserved or a junction"},
  };
  for (const auto& [text, message] : cases) {
    std::string bytes, error;
    EXPECT_FALSE(RouteText::compile(text, "test.txt", &bytes, &error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << text << "\n -> " << error;
  }
  std::string replay = "node A kind 2 at 0 0\nreplay R";
  // 31 scene names are one more than the 30 slots of a replay record.
  for (int i = 0; i < 31; ++i) replay += " A";
  std::string bytes, error;
  // The file name passed to compile, not a fixed one, opens the message.
  EXPECT_FALSE(RouteText::compile(replay, "story.txt", &bytes, &error));
  EXPECT_EQ(error, "story.txt:2: a replay holds at most 30 scenes");
}

TEST(RouteText, DotRendersWithGraphviz) {
  testsupport::TempDir dir;
  Story story(kEveryKind);
  const std::string dot = RouteText::dot(*story.tree);
  // A jump's junction lines become one edge label, each line ended by \l, Graphviz's
  // left-justified line break.
  EXPECT_NE(dot.find("n0 -> n1 [label=\"if flag 7 = 1\\lif flag 65535 = 255\\l"), std::string::npos)
      << dot;
  EXPECT_NE(dot.find("n2 [label=\"odd \\\"name\\\"?\", fillcolor=\"#ffffff\"]"), std::string::npos)
      << "quotes escaped, control characters replaced";
  // Node 0 is filled with a colour while node 2, of kind 4294967295, is white, so the fill follows
  // the node.
  EXPECT_NE(dot.find("n0 [label=\"00_START\", fillcolor=\"#a6cee3\"]"), std::string::npos);
  testsupport::write_file("routes.dot", dot);
  std::string svg;
  // A non-zero exit from DOT_PROGRAM fails the test and prints what it wrote.
  ASSERT_EQ(testsupport::run_program(DOT_PROGRAM, {"-Tsvg", "routes.dot"}, &svg), 0) << svg;
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  // Looking for the labels in the SVG proves the DOT was parsed and drawn, not just that the
  // program ran.
  EXPECT_NE(svg.find("00_START"), std::string::npos);
  EXPECT_NE(svg.find("set var ABCDEFGHIJKLMNOP = 5"), std::string::npos);
}

}  // namespace
