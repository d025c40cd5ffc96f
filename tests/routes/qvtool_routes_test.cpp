// The authors' commands over game state files: qvtool routes, history and
// vars, run as a program.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "route_fixture.h"
#include "routes/variables.h"
#include "support/temp_dir.h"

#ifdef QVTOOL_PROGRAM

namespace {

using routes_fixture::compile;
using routes_fixture::Story;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::write_file;

// Runs the built qvtool program and returns its exit status. In the tests, 0 means success, 1
// means a bad or missing file and 2 means wrong usage.
int qvtool(const std::vector<std::string>& args, std::string* output) {
  return run_program(QVTOOL_PROGRAM, args, output);
}

// Three nodes and two jumps. The first jump has a condition on FEELING and adds 5 to LOVE, and
// REP01 names a replay at 01_A.
constexpr const char* kStory =
    "node 00_START kind 2 at 0.1 0.5\n"
    "node 01_A kind 2 at 0.3 0.2\n"
    "node END kind 0 at 0.9 0.5\n"
    "jump 00_START -> 01_A\n"
    "  if FEELING = 1\n"
    "  add var LOVE 5\n"
    "jump 01_A -> END\n"
    "replay REP01 01_A\n";

TEST(QvtoolRoutes, CompileDecompileAndDraw) {
  TempDir dir;
  write_file("story.txt", kStory);
  std::string out;
  ASSERT_EQ(qvtool({"routes", "compile", "story.txt", "ROUTES.DAT"}, &out), 0) << out;
  // The tool's compiled output must match, byte for byte, what the test fixture's compile makes
  // from the same text.
  EXPECT_EQ(read_file("ROUTES.DAT"), compile(kStory));

  ASSERT_EQ(qvtool({"routes", "decompile", "ROUTES.DAT", "back.txt"}, &out), 0) << out;
  ASSERT_EQ(qvtool({"routes", "compile", "back.txt", "AGAIN.DAT"}, &out), 0) << out;
  EXPECT_EQ(read_file("AGAIN.DAT"), read_file("ROUTES.DAT"));
  ASSERT_EQ(qvtool({"routes", "decompile", "ROUTES.DAT"}, &out), 0);
  EXPECT_EQ(out, read_file("back.txt")) << "without OUT the text goes to standard output";

  ASSERT_EQ(qvtool({"routes", "dot", "ROUTES.DAT", "story.dot"}, &out), 0) << out;
  std::string svg;
  // The dot file must be accepted by the graph program, and the jump's action text must reach the
  // drawing.
  ASSERT_EQ(run_program(DOT_PROGRAM, {"-Tsvg", "story.dot"}, &svg), 0) << svg;
  EXPECT_NE(svg.find("add var LOVE 5"), std::string::npos);
}

TEST(QvtoolRoutes, ReportsBadInputAndUsage) {
  TempDir dir;
  std::string out;
  write_file("bad.txt", "node A kind 2 at 0 0\njump A -> B\n");
  EXPECT_EQ(qvtool({"routes", "compile", "bad.txt", "OUT.DAT"}, &out), 1);
  // The error names the file and the line of the jump that refers to an unknown node, and no
  // output file is left behind.
  EXPECT_EQ(out, "bad.txt:2: no node is named \"B\"\n");
  EXPECT_FALSE(testsupport::file_exists("OUT.DAT"));

  const std::string bytes = compile(kStory);
  write_file("SHORT.DAT", bytes.substr(0, bytes.size() - 1));
  EXPECT_EQ(qvtool({"routes", "decompile", "SHORT.DAT"}, &out), 1);
  // The compiled story is 292 bytes, so dropping one byte gives 291 against the 292 that the
  // header asks for.
  EXPECT_NE(out.find("SHORT.DAT: cut short: 291 bytes where its header asks for 292"),
            std::string::npos)
      << out;
  write_file("LONG.DAT", bytes + "xx");
  // Extra bytes after the tables only give a warning, and the exit status stays 0.
  EXPECT_EQ(qvtool({"routes", "decompile", "LONG.DAT"}, &out), 0);
  EXPECT_NE(out.find("LONG.DAT: warning: the 2 bytes after the tables (from byte 292) are ignored"),
            std::string::npos);
  std::string broken = bytes;
  // Writes 7 where the first jump keeps its target, so the warning reads #0 -> #7 with only 3
  // nodes. The dot output still succeeds and marks the jump with a comment.
  routes_fixture::poke<uint16_t>(&broken, routes_fixture::jumps_at(3) + 2, 7);
  write_file("BROKEN.DAT", broken);
  EXPECT_EQ(qvtool({"routes", "dot", "BROKEN.DAT"}, &out), 0);
  EXPECT_NE(out.find("BROKEN.DAT: warning: jump 0 (#0 -> #7) leads past the 3 nodes"),
            std::string::npos);
  EXPECT_NE(out.find("// jump 0 leads past the nodes"), std::string::npos);
  write_file("NOT.DAT", std::string("LHR\0\4\0", 6));
  EXPECT_EQ(qvtool({"routes", "dot", "NOT.DAT"}, &out), 1);
  EXPECT_NE(out.find("NOT.DAT: not a route file"), std::string::npos);
  EXPECT_EQ(qvtool({"routes", "decompile", "MISSING.DAT"}, &out), 1);
  EXPECT_NE(out.find("MISSING.DAT: cannot open"), std::string::npos);

  // Unknown subcommands and wrong argument counts exit with 2 and print usage; --help exits with
  // 0.
  EXPECT_EQ(qvtool({"routes", "frobnicate"}, &out), 2);
  EXPECT_NE(out.find("Usage:"), std::string::npos);
  EXPECT_EQ(qvtool({"routes", "--help"}, &out), 0);
  EXPECT_NE(out.find("qvtool routes compile TEXT OUT"), std::string::npos);
  EXPECT_EQ(qvtool({"history", "only-one"}, &out), 2);
  EXPECT_EQ(qvtool({"vars"}, &out), 2);
}

TEST(QvtoolRoutes, HistoryListsWhatWasSeen) {
  TempDir dir;
  write_file("ROUTES.DAT", compile(kStory));
  {
    // The scope closes the Story before qvtool reads HISTORY.DAT, which the test never writes
    // itself. FEELING is set to 1 so that the first jump's condition holds.
    Story story(kStory);
    story.vars->set_feeling(1);
    story.tree->next_scene(true, true);
    story.tree->next_scene(true, true);
    story.tree->commit_next(true, true);
  }
  std::string out;
  ASSERT_EQ(qvtool({"history", "HISTORY.DAT", "ROUTES.DAT"}, &out), 0) << out;
  // Step lines start with a timestamp to the millisecond, which changes from run to run, so the
  // regex matches its digits and not its value.
  const std::regex expected(
      "HISTORY.DAT: 2 steps\n"
      "visited scenes: 1 of 3\n"
      "  #0 00_START\n"
      "jumps taken: 1 of 2\n"
      "  #0 #0 00_START -> #1 01_A\n"
      "steps:\n"
      "  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  took #0 #0 00_START -> #1 01_A\n"
      "  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  left #0 00_START\n");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;

  write_file("OTHER.DAT", compile(std::string(kStory) + "node EXTRA kind 2 at 0 0\n"));
  EXPECT_EQ(qvtool({"history", "HISTORY.DAT", "OTHER.DAT"}, &out), 1);
  // The route file with one more node expects a 46-byte history for the same 2 steps, while this
  // one is 45 bytes, so the tool rejects the pairing.
  EXPECT_NE(
      out.find("HISTORY.DAT: 45 bytes, but with 2 steps a history of OTHER.DAT (4 nodes, 2 jumps) "
               "has 46; it was written for another route file"),
      std::string::npos)
      << out;
  write_file("JUNK.DAT", "junk");
  EXPECT_EQ(qvtool({"history", "JUNK.DAT", "ROUTES.DAT"}, &out), 1);
  EXPECT_NE(out.find("JUNK.DAT: not a history file"), std::string::npos);
}

TEST(QvtoolRoutes, VarsPrintsGlobalFlagsAndSaveGames) {
  TempDir dir;
  {
    Variables vars;
    vars.set_flag(7, 1);
    vars.set_feeling(-1);
    vars.set_var("REP01", 1);
    vars.save_file("GlobalFlags.dat");
  }
  const std::string block = read_file("GlobalFlags.dat");
  std::string out;
  ASSERT_EQ(qvtool({"vars", "GlobalFlags.dat"}, &out), 0) << out;
  // Entries print in the order flags first, then vars, with FEELING among the named vars.
  EXPECT_EQ(out, "GlobalFlags.dat: 3 entries\n  flag 7 = 1\n  var FEELING = -1\n  var REP01 = 1\n");

  // A save game: magic, time, scene, node, position, picture length, the
  // picture, then the block.
  const std::string picture = "\xff\xd8 not really a JPEG \xff\xd9";
  // The header is 4 bytes of magic followed by zeros up to byte 58, with the picture length as a
  // uint32 at bytes 54 to 57. The 23-byte picture puts the block at byte 81, and the 3 trailing
  // bytes are too short to form an entry.
  std::string save = std::string("LHS\0", 4) + std::string(54, '\0') + picture + block + "xyz";
  routes_fixture::poke<uint32_t>(&save, 54, static_cast<uint32_t>(picture.size()));
  write_file("SAVE_1.LHSV", save);
  ASSERT_EQ(qvtool({"vars", "SAVE_1.LHSV"}, &out), 0) << out;
  const std::string from = std::to_string(58 + picture.size());
  EXPECT_NE(out.find("SAVE_1.LHSV: 3 entries (the block of a save game, from byte " + from +
                     ")\n  flag 7 = 1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find("SAVE_1.LHSV: warning: the last 3 bytes are not a whole entry and are ignored"),
      std::string::npos);

  write_file("OLD.LHSV", "LHSV old layout");
  EXPECT_EQ(qvtool({"vars", "OLD.LHSV"}, &out), 1);
  EXPECT_NE(out.find("OLD.LHSV: a save game of the old layout"), std::string::npos);
  // A picture length of 0xffff points past the end of the file, which makes it an error rather
  // than a warning.
  routes_fixture::poke<uint32_t>(&save, 54, 0xffff);
  write_file("CUT.LHSV", save);
  EXPECT_EQ(qvtool({"vars", "CUT.LHSV"}, &out), 1);
  EXPECT_NE(out.find("runs past its end"), std::string::npos);
}

}  // namespace

#endif  // QVTOOL_PROGRAM
