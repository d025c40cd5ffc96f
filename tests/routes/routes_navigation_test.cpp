// Choosing the next scene: every junction type, the order of jumps and
// junctions, recording, playlists, replays, the route chart's travel, and
// the trace of "./routes.log".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/unicode.h"
#include "route_fixture.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "routes/variables_overlay.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using routes_fixture::Story;
using testsupport::LogCapture;
using testsupport::read_file;
using testsupport::TempDir;

// What routes.log gained since the last call.
class TraceReader {
 public:
  // Reads the whole log on each call and returns only what lies past the size seen last. std::min
  // keeps substr from throwing if the file is now shorter.
  std::string next() {
    const std::string all = read_file("routes.log");
    const std::string added = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return added;
  }

 private:
  // Bytes of routes.log already returned. Starting at 0 makes the first call return everything.
  size_t seen_ = 0;
};

// Two scenes and one jump that owns the given junction (junction 0).
std::string one_junction(const char* junction) {
  // S is node 0 and T node 1, and the jump is jump 0. The indented text becomes junction 0 under
  // it.
  return std::string("node S kind 2 at 0 0\nnode T kind 2 at 0 0\njump S -> T\n  ") + junction;
}

using Setup = void (*)(Variables&);

// Sets both operands of a relation. Where a case sets only A, B keeps its unset value of 0.
void set_a_b(Variables& v, int16_t a, int16_t b) {
  v.set_var("A", a);
  v.set_var("B", b);
}

// One junction, the variables it starts from, whether evaluate_junction must say it holds, and the
// exact trace line.
struct ConditionCase {
  const char* junction;
  Setup setup;
  bool holds;
  const char* trace;  // the line in routes.log, empty for none
};

TEST(RoutesNavigation, EveryConditionTypeEvaluatesAndTraces) {
  TempDir dir;
  // Before the braces the trace shows the wanted state, inside them the actual one. A wanted 2
  // prints as SET yet fails against state 1, so the test compares numbers while the trace says
  // only set or clear. Fresh variables give FEELING -2 and unset variables 0.
  const ConditionCase cases[] = {
      {"if flag 7 = 1", [](Variables& v) { v.set_flag(7, 1); }, true, "IF FLAG[7] SET {SET}"},
      {"if flag 7 = 1", [](Variables&) {}, false, "IF FLAG[7] SET {CLEAR}"},
      {"if flag 7 = 0", [](Variables&) {}, true, "IF FLAG[7] CLEAR {CLEAR}"},
      {"if flag 7 = 2", [](Variables& v) { v.set_flag(7, 1); }, false, "IF FLAG[7] SET {SET}"},
      {"if flag 65535 = 1", [](Variables& v) { v.set_flag(65535, 1); }, true,
       "IF FLAG[65535] SET {SET}"},
      {"if var X = 2", [](Variables& v) { v.set_var("X", 2); }, true, "IF VAR[X]=2 {2}"},
      {"if var X = -1", [](Variables& v) { v.set_var("X", -1); }, true, "IF VAR[X]=-1 {-1}"},
      {"if var X <= 0", [](Variables& v) { v.set_var("X", -1); }, true, "IF VAR[X]<=0 {-1}"},
      {"if var X <= -2", [](Variables& v) { v.set_var("X", -1); }, false, "IF VAR[X]<=-2 {-1}"},
      {"if var X > 0", [](Variables& v) { v.set_var("X", -1); }, false, "IF VAR[X]>0 {-1}"},
      {"if var X > -32768", [](Variables&) {}, true, "IF VAR[X]>-32768 {0}"},
      {"if var X != 0", [](Variables&) {}, false, "IF VAR[X]!=0 {0}"},
      {"if var X != 0", [](Variables& v) { v.set_var("X", 3); }, true, "IF VAR[X]!=0 {3}"},
      {"if FEELING = -2", [](Variables&) {}, true, "IF FEELING=-2 {-2}"},
      {"if FEELING = 1", [](Variables& v) { v.set_feeling(1); }, true, "IF FEELING=1 {1}"},
      {"if FEELING = -1", [](Variables& v) { v.set_feeling(-1); }, true, "IF FEELING=-1 {-1}"},
      {"if var A <= var B", [](Variables& v) { set_a_b(v, 3, 3); }, true,
       "IF RELATION A <= B {3, 3}"},
      {"if var A > var B", [](Variables& v) { set_a_b(v, 3, 3); }, false,
       "IF RELATION A > B {3, 3}"},
      {"if var A > var B op 7", [](Variables& v) { set_a_b(v, 4, -3); }, true,
       "IF RELATION A > B {4, -3}"},
      {"if var A <= var B", [](Variables& v) { v.set_var("A", -1); }, true,
       "IF RELATION A <= B {-1, 0}"},
      // Actions and unknown types hold as conditions and write nothing.
      {"nothing", [](Variables&) {}, true, ""},
      {"set flag 1 = 1", [](Variables&) {}, true, ""},
      {"add var X 1", [](Variables&) {}, true, ""},
      {"junction 13 0102", [](Variables&) {}, true, ""},
      {"junction 7", [](Variables&) {}, true, ""},
  };
  // Verbosity 2 turns on the routes.log trace, and each trace line is also logged at success
  // level.
  LogCapture log(2);
  TraceReader trace;
  for (const ConditionCase& c : cases) {
    Story story(one_junction(c.junction));
    c.setup(*story.vars);
    // Clearing makes has() see only this case's lines.
    log.clear();
    EXPECT_EQ(story.tree->evaluate_junction(0), c.holds) << c.junction;
    // An empty trace in the table means routes.log must gain nothing.
    const std::string line = *c.trace ? std::string(c.trace) + "\n" : "";
    EXPECT_EQ(trace.next(), line) << c.junction;
    if (*c.trace) {
      EXPECT_TRUE(log.has(LogLevel::Success, utf8_to_wide(c.trace))) << c.junction;
    }
    // This is checked for every case, but only the "set flag 1 = 1" case could change it.
    EXPECT_EQ(story.vars->get_flag(1), 0) << "evaluating never acts";
  }
}

// One junction run through apply_junction, the variable to check afterwards, and the exact trace
// line.
struct ActionCase {
  const char* junction;
  Setup setup;
  const char* variable;  // checked afterwards; "#N" for flag N
  int expected;          // as a signed 16-bit value
  const char* trace;
};

TEST(RoutesNavigation, EveryActionTypeChangesTheVariables) {
  TempDir dir;
  // Adds wrap in 16 bits: 32765 + 5 = 32770 becomes -32766, and -32767 - 2 = -32769 becomes 32767.
  // Conditions, nothing and raw type 13 change nothing when applied.
  const ActionCase cases[] = {
      {"set flag 9 = 1", [](Variables&) {}, "#9", 1, "Vars: set flag 9 to 1"},
      {"set flag 9 = 0", [](Variables& v) { v.set_flag(9, 1); }, "#9", 0, "Vars: set flag 9 to 0"},
      {"set var X = -5", [](Variables&) {}, "X", -5, "Vars: set var X to -5"},
      {"add var X 5", [](Variables& v) { v.set_var("X", 32765); }, "X", -32766,
       "Vars: add var X delta=5"},
      {"add var X -1", [](Variables&) {}, "X", -1, "Vars: add var X delta=-1"},
      {"add var X -2", [](Variables& v) { v.set_var("X", -32767); }, "X", 32767,
       "Vars: add var X delta=-2"},
      {"nothing", [](Variables& v) { v.set_var("X", 4); }, "X", 4, ""},
      {"if flag 9 = 1", [](Variables&) {}, "#9", 0, ""},
      {"junction 13 0a000900", [](Variables&) {}, "#9", 0, ""},
  };
  LogCapture log(2);
  TraceReader trace;
  for (const ActionCase& c : cases) {
    Story story(one_junction(c.junction));
    c.setup(*story.vars);
    story.tree->apply_junction(0);
    // A leading # selects a flag number. Otherwise the variable is narrowed to int16_t so wrapped
    // values compare as signed.
    const int actual = c.variable[0] == '#'
                           ? story.vars->get_flag(static_cast<uint16_t>(std::stoi(c.variable + 1)))
                           : static_cast<int16_t>(story.vars->get_var(c.variable));
    EXPECT_EQ(actual, c.expected) << c.junction;
    EXPECT_EQ(trace.next(), *c.trace ? std::string(c.trace) + "\n" : "") << c.junction;
  }
}

TEST(RoutesNavigation, FirstJumpWhoseConditionsAllHoldWins) {
  // Node 3 has jumps A (to 4, needing flag 7) and B (to 5, free), in order.
  const char* text =
      "node N0 kind 2 at 0 0\nnode N1 kind 2 at 0 0\nnode N2 kind 2 at 0 0\n"
      "node N3 kind 2 at 0 0\nnode N4 kind 2 at 0 0\nnode N5 kind 2 at 0 0\n"
      "jump N3 -> N4\n  if flag 7 = 1\n"
      "jump N3 -> N5\n";
  // With flag 7 clear, jump N3 -> N4 fails and the free jump wins. With it set, N3 -> N4 wins
  // because it comes first, though N3 -> N5 also holds.
  for (int flag = 0; flag <= 1; ++flag) {
    Story story(text);
    story.vars->set_flag(7, static_cast<uint8_t>(flag));
    story.tree->select_node("N3");
    // next_scene only chooses. next() reports the chosen index while current stays put.
    EXPECT_EQ(story.tree->next_scene(true, false), flag ? "N4" : "N5");
    EXPECT_EQ(story.tree->next(), flag ? 4 : 5);
    EXPECT_EQ(story.tree->current(), 3) << "nothing moves before commit_next";
    // commit_next moves current to the chosen node and sets next back to -1.
    story.tree->commit_next(true, false);
    EXPECT_EQ(story.tree->current(), flag ? 4 : 5);
    EXPECT_EQ(story.tree->next(), -1);
  }
}

TEST(RoutesNavigation, ActionsRunOnlyOnTheChosenJump) {
  Story story(
      "node S kind 2 at 0 0\nnode T kind 2 at 0 0\nnode U kind 2 at 0 0\n"
      "jump S -> T\n  set flag 9 = 1\n  if var X = 2\n  set var Y = 1\n"
      "jump S -> U\n  add var Y 3\n  if var X != 2\n  add var Y 4\n");
  story.vars->set_var("X", 1);
  // In normal play the first call only starts the story at node 0, S.
  story.tree->next_scene(true, false);
  // X is 1, so jump S -> T's test X = 2 fails and jump S -> U is taken. Its actions sit on both
  // sides of its condition and both run: 3 + 4 = 7.
  EXPECT_EQ(story.tree->next_scene(true, false), "U");
  EXPECT_EQ(story.vars->get_flag(9), 0) << "the rejected jump's action did not run";
  EXPECT_EQ(story.vars->get_var("Y"), 7) << "both actions of the chosen jump, in order";
  // Only jump 1 is appended; the start adds no jump.
  EXPECT_EQ(story.tree->taken_jumps(), (std::deque<uint16_t>{1}));
}

TEST(RoutesNavigation, StartingAndRecordingAStory) {
  TempDir dir;
  // Collects what the routes code shows on the variables overlay.
  class Overlay : public VariablesOverlay {
   public:
    void show_variables(const std::wstring& text) override { lines.push_back(text); }
    std::vector<std::wstring> lines;
  } overlay;
  VariablesOverlay::attach(&overlay);
  LogCapture log;
  Story story(
      "node S kind 2 at 0 0\nnode T kind 2 at 0 0\njump S -> T\n  set var V = 2\njump T -> S\n");
  RoutesTree& tree = *story.tree;

  EXPECT_EQ(tree.next_scene(true, true), "S") << "the story starts at node 0";
  EXPECT_EQ(tree.current(), 0);
  EXPECT_EQ(tree.next(), -1);
  tree.commit_next(true, true);
  EXPECT_EQ(tree.history_count(), 0) << "the first scene is recorded only when it is left";
  EXPECT_FALSE(testsupport::file_exists("HISTORY.DAT"));

  EXPECT_EQ(tree.next_scene(true, true), "T");
  EXPECT_EQ(tree.jump_visited(0), 1);
  EXPECT_EQ(tree.node_visited(0), 0) << "marked when left";
  tree.commit_next(true, true);
  EXPECT_EQ(tree.node_visited(0), 1);
  // The step records two entries: the jump taken and the node just left.
  EXPECT_EQ(tree.history_count(), 2);
  // The file has a 12-byte header, one byte per node and per jump (2 each) and 14 bytes per entry:
  // 12 + 2 + 2 + 28 = 44.
  EXPECT_EQ(read_file("HISTORY.DAT").size(), 12u + 2 + 2 + 2 * 14);
  // The overlay shows the applied action V=2 before the step itself.
  EXPECT_EQ(overlay.lines, (std::vector<std::wstring>{L"V=2", L"S -> T"}));
  EXPECT_TRUE(log.has(LogLevel::Success, L"Route: Jump to scene 1 (S -> T) (visited:0->0)"));
  EXPECT_TRUE(log.has(LogLevel::Success, L"Routes: jump to next node"));

  // Play that is not normal records the step but marks nothing visited.
  tree.next_scene(false, true);
  // A false first argument is play that is not normal; the true second argument still records.
  tree.commit_next(false, true);
  EXPECT_EQ(tree.jump_visited(1), 0);
  EXPECT_EQ(tree.node_visited(1), 0);
  // Two more entries, so recording does not depend on normal play.
  EXPECT_EQ(tree.history_count(), 4);
  EXPECT_EQ(tree.taken_jumps(), (std::deque<uint16_t>{0})) << "only normal play appends";
  // The overlay is a local of this test; leaving it attached would keep a pointer to it after the
  // test returns.
  VariablesOverlay::attach(nullptr);
}

TEST(RoutesNavigation, NothingFitsGivesAnEmptyNameInNormalPlay) {
  Story story("node S kind 2 at 0 0\nnode T kind 2 at 0 0\njump S -> T\n  if flag 1 = 1\n");
  // The first call starts at S.
  story.tree->next_scene(true, false);
  // Jump S -> T needs flag 1, which is clear, and S has no other jump.
  EXPECT_EQ(story.tree->next_scene(true, false), "");
  EXPECT_EQ(story.tree->next(), -1);
  story.tree->commit_next(true, false);
  EXPECT_EQ(story.tree->current(), 0) << "nothing chosen, nothing to commit";
}

TEST(RoutesNavigation, PlaylistPositionsThenEnd) {
  Story story("node A kind 2 at 0 0\nnode B kind 2 at 0 0\nnode C kind 2 at 0 0\nreplay R C A B\n");
  RoutesTree& tree = *story.tree;
  tree.start_replay(0);  // a simple way to fill the path
  std::vector<std::string> names;
  // Five rounds bound the loop; the path holds three scenes, so END comes fourth.
  for (int i = 0; i < 5; ++i) {
    names.push_back(tree.next_in_path());
    if (names.back() == "END") break;
    // With normal play off, commit_next advances the position in the path.
    tree.commit_next(false, false);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"C", "A", "B", "END"}));
  EXPECT_EQ(tree.next_in_path(), "END") << "and it stays at the end";
}

TEST(RoutesNavigation, ReplaysFollowTheirSceneList) {
  const char* text =
      "node S kind 2 at 0 0\nnode A kind 2 at 0 0\nnode B kind 2 at 0 0\nnode C kind 2 at 0 0\n"
      "jump S -> A\n  if flag 1 = 1\n  if FEELING = 3\n"
      "jump S -> B\n  if flag 1 = 1\n"
      "jump S -> C\n  if FEELING = 1\n"
      "replay REP S B\n"
      "replay REP2 S A\n"
      "replay REP3 S\n";
  TempDir dir;
  LogCapture log;
  {
    // The first jump into the list wins whatever its other conditions say.
    Story story(text);
    // REP lists S, then B. Jump S -> B leads into the list and is taken, though its flag test
    // fails.
    story.tree->start_replay(0);
    EXPECT_EQ(story.tree->next_scene(false, false), "S");
    EXPECT_EQ(story.tree->next_scene(false, false), "B");
    // Play that is not normal appends no taken jump.
    EXPECT_TRUE(story.tree->taken_jumps().empty());
  }
  {
    // A jump into the list is taken at its first non-FEELING junction, before
    // the FEELING condition after it is looked at.
    Story story(text);
    // REP2 lists A. Jump S -> A's first junction is a flag test that fails, yet the jump is taken,
    // so neither that test nor FEELING = 3 stops it.
    story.tree->start_replay(1);
    story.tree->next_scene(false, false);
    EXPECT_EQ(story.tree->next_scene(false, false), "A");
  }
  {
    // A FEELING condition that holds takes its jump out of the list: END.
    Story story(text);
    // FEELING 1 makes jump S -> C hold, and C is not in REP3's one-scene list.
    story.vars->set_feeling(1);
    story.tree->start_replay(2);
    story.tree->next_scene(false, false);
    log.clear();
    EXPECT_EQ(story.tree->next_scene(false, false), "END");
    EXPECT_EQ(story.tree->next(), 3) << "the chosen node is kept";
    EXPECT_TRUE(log.has_error(L"Route: scene not a replay, exit"));
  }
  {
    Story story(text);
    // With FEELING at its default -2, no FEELING test holds, and no other jump leads into the
    // one-scene list.
    story.tree->start_replay(2);
    story.tree->next_scene(false, false);
    log.clear();
    EXPECT_EQ(story.tree->next_scene(false, false), "END");
    EXPECT_TRUE(log.has_error(L"Route: unable to find next scene for a replay, exit"));
  }
  {
    Story story(text);
    log.clear();
    story.tree->start_replay(0);
    EXPECT_TRUE(log.has(LogLevel::Info, L"Replay scenes list:\n"));
    EXPECT_TRUE(log.has(LogLevel::Info, L"\tB\n"));
    // Replays are numbered from 0, so 4 is past the three replays; the path is left empty.
    story.tree->start_replay(3 + 1);
    EXPECT_TRUE(story.tree->path().empty());
    EXPECT_TRUE(log.has_error(L"Route: there is no replay 4 (3 replays)"));
  }
}

TEST(RoutesNavigation, TravelAppliesEveryParallelJumpAndRunsOnThroughChartScenes) {
  Story story(
      "node S kind 2 at 0 0\nnode T kind 2 at 0 0\nnode U kind 2 at 0 0\n"
      "node CHOICE kind 1 at 0 0\nnode W kind 2 at 0 0\n"
      "jump S -> T\n  add var X 1\n"
      "jump S -> T\n  add var X 10\n"
      "jump T -> U\n  if var X = 11\n"
      "jump U -> CHOICE\n"
      "jump CHOICE -> W\n");
  RoutesTree& tree = *story.tree;
  // reset_path(true) starts the path at node 0 with no taken jumps.
  tree.reset_path(true);
  ASSERT_TRUE(tree.can_travel(1));
  // Travelling to T applies every jump from S to T: X = 1 + 10 = 11. It then goes on by the rules:
  // T -> U holds because X is 11, U -> CHOICE is free, and CHOICE, of kind 1, ends it.
  tree.travel_to(1);
  EXPECT_EQ(story.vars->get_var("X"), 11) << "both parallel jumps applied";
  // Four jumps for three steps, because both parallel jumps count.
  EXPECT_EQ(tree.taken_jumps(), (std::deque<uint16_t>{0, 1, 2, 3}));
  EXPECT_EQ(tree.path(), (std::deque<uint16_t>{0, 1, 2, 3}))
      << "stops after the first non-chart scene";
  // Travel leaves no current node.
  EXPECT_EQ(tree.current(), -1);
  EXPECT_EQ(tree.history_count(), 0) << "travel records nothing";

  // Resetting again empties the taken jumps but puts node 0 back in the path.
  tree.reset_path(true);
  EXPECT_TRUE(tree.path_contains(0));
  EXPECT_FALSE(tree.taken_contains(0));
}

TEST(RoutesNavigation, TravelStopsAtEndAndAtLoopsThatNeverEnd) {
  TempDir dir;
  {
    Story story("node S kind 2 at 0 0\nnode END kind 2 at 0 0\njump S -> END\njump END -> S\n");
    story.tree->reset_path(true);
    // From S the only way on leads into the node named END, which ends travel without being added.
    story.tree->follow_automatic();
    EXPECT_EQ(story.tree->path(), (std::deque<uint16_t>{0})) << "a step into END is not appended";
  }
  {
    // A loop that counts a variable ends by the rules; one that changes
    // nothing is cut off after 16 steps per scene of the file.
    Story story(
        "node A kind 2 at 0 0\nnode B kind 2 at 0 0\nnode C kind 1 at 0 0\n"
        "jump A -> B\n  add var N 1\njump B -> C\n  if var N > 20\njump B -> A\n");
    // Each lap through A -> B adds 1 to N. B -> C needs N > 20, so after 21 laps travel takes it
    // and stops at C, the kind 1 node at index 2.
    story.tree->reset_path(true);
    story.tree->follow_automatic();
    EXPECT_EQ(story.tree->path().back(), 2);
    EXPECT_EQ(story.vars->get_var("N"), 21);

    Story endless("node A kind 2 at 0 0\nnode B kind 2 at 0 0\njump A -> B\njump B -> A\n");
    LogCapture log;
    endless.tree->reset_path(true);
    // Two nodes at 16 steps each give the cut-off of 32 in the error. current is -1 afterwards.
    endless.tree->follow_automatic();
    EXPECT_EQ(endless.tree->current(), -1);
    EXPECT_TRUE(
        log.has_error(L"Route: travel stopped after 32 scenes; the route goes round in a loop"));
  }
}

}  // namespace
