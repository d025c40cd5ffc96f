// The route and history files and the plain queries on the model: what is
// refused, what a damaged file still gives, the history's size and growth.
#include "routes/routes_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "route_fixture.h"
#include "storage/fs.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using routes_fixture::compile;
using routes_fixture::poke;
using routes_fixture::read_history;
using routes_fixture::read_tree;
using routes_fixture::Story;
using testsupport::LogCapture;
using testsupport::read_file;
using testsupport::TempDir;

// Three nodes, two jumps from 00_START (the first needs flag 7) and one replay. Compiled, the jump
// table is at 142, the junction at 150 and the replay at 174, 268 bytes in all.
constexpr const char* kSmall =
    "node 00_START kind 2 at 0.1 0.5\n"
    "node 01_A kind 2 at 0.3 0.2\n"
    "node 03_B kind 1 at 0.3 0.8\n"
    "jump 00_START -> 01_A\n"
    "  if flag 7 = 1\n"
    "jump 00_START -> 03_B\n"
    "replay REP01 01_A 03_B\n";

// A graph with `nodes` nodes named N0, N1, ... and `jumps` jumps.
std::string chain(int nodes, int jumps) {
  std::string text;
  for (int i = 0; i < nodes; ++i) text += "node N" + std::to_string(i) + " kind 2 at 0 0\n";
  for (int j = 0; j < jumps; ++j) {
    // Jump j runs from node j mod nodes to the next, wrapping around. With more jumps than nodes,
    // later jumps repeat earlier pairs: in chain(10, 20), jump 13 goes #3 -> #4, as jump 3 does.
    text += "jump #" + std::to_string(j % nodes) + " -> #" + std::to_string((j + 1) % nodes) + "\n";
  }
  return text;
}

TEST(RoutesTree, LoadsTheTablesAndAnswersQueries) {
  TempDir dir;
  LogCapture log;
  Story story(kSmall);
  RoutesTree& tree = *story.tree;
  // Loading registers the tree as the global g_routes.
  EXPECT_EQ(g_routes, &tree);
  EXPECT_TRUE(
      log.has(LogLevel::Success, L"RouteTree: Loaded 3 nodes, contains 2 jumps with 1 junctions"));
  EXPECT_EQ(tree.node_count(), 3);
  EXPECT_EQ(tree.node(2).name(), "03_B");
  EXPECT_EQ(tree.node(2).kind(), 1u);
  EXPECT_FLOAT_EQ(tree.node(1).y(), 0.2f);
  EXPECT_EQ(tree.find_node("01_A"), 1);
  // Name lookup is case-sensitive.
  EXPECT_EQ(tree.find_node("01_a"), -1);
  EXPECT_TRUE(tree.select_node("03_B"));
  EXPECT_EQ(tree.current_name(), "03_B");
  EXPECT_FALSE(tree.select_node("nowhere"));
  // A failed select leaves no current node.
  EXPECT_EQ(tree.current_name(), "");

  // Days: from the first two characters; "00" at the start counts from 1.
  EXPECT_EQ(tree.day_of(2), 4);
  // The first node here is 00_START, so every day is one more than its digits: 03_B gives 4 and
  // 01_X gives 2.
  EXPECT_EQ(tree.day_of_name("01_X"), 2);
  EXPECT_EQ(tree.day_of_name("XY"), 1) << "no digits read as 0";
  // An index past the nodes gives 0.
  EXPECT_EQ(tree.day_of(99), 0);
  Story from_one("node 01_S kind 2 at 0 0\nnode 03_T kind 2 at 0 0\n");
  // This file starts at 01_S, so nothing is added: 03_T is day 3.
  EXPECT_EQ(from_one.tree->day_of(1), 3);
  EXPECT_EQ(from_one.tree->day_of_name(" 7"), 7) << "a leading blank is allowed";

  // Replays unlock at exactly 1.
  EXPECT_FALSE(tree.replay_unlocked(0));
  // The unlock variable is named after the replay, REP01.
  story.vars->set_var("REP01", 2);
  EXPECT_FALSE(tree.replay_unlocked(0));
  story.vars->set_var("REP01", 1);
  EXPECT_TRUE(tree.replay_unlocked(0));
  EXPECT_FALSE(tree.replay_unlocked(1)) << "an index equal to the count";

  // Allocations carry their tags for the memory report.
  const std::string report = MemoryManager::report();
  for (const char* tag : {"RoutesTree::load #1", "RoutesTree::load #3", "RoutesTree::load #6"}) {
    EXPECT_NE(report.find(tag), std::string::npos) << tag;
  }
}

TEST(RoutesTree, RefusesFilesOfAnotherFormat) {
  TempDir dir;
  LogCapture log;
  Story story("");
  std::string bytes = compile(kSmall);
  // Each change alone breaks the header: byte 3, byte 4, or the first byte as a lowercase letter.
  const std::pair<size_t, char> damages[] = {{3, 'X'}, {4, 4}, {0, 'l'}};
  for (const auto& [offset, byte] : damages) {
    std::string damaged = bytes;
    damaged[offset] = byte;
    log.clear();
    EXPECT_FALSE(read_tree(story.tree.get(), damaged)) << offset;
    EXPECT_TRUE(log.has_error(L"RouteTree: Invalid version of file!"));
  }
  // Ten bytes are fewer than the 16-byte header.
  EXPECT_FALSE(read_tree(story.tree.get(), bytes.substr(0, 10)));
  EXPECT_TRUE(log.has_error(L"RouteTree: Invalid version of file!"));
  // Opening a file that does not exist leaves a stream read_tree must refuse.
  Stream closed("missing", O_RDONLY);
  EXPECT_FALSE(story.tree->read_tree(&closed));
}

TEST(RoutesTree, EmptyGraphLoadsAndFindsNothing) {
  Story story("");
  EXPECT_EQ(story.tree->node_count(), 0);
  EXPECT_EQ(story.tree->find_node(""), -1);
  // With no nodes and no current node, normal play gives null.
  EXPECT_EQ(story.tree->current_node(RoutesTree::kPlayNormal), nullptr);
  EXPECT_EQ(story.tree->next_scene(true, false), "") << "no node 0 to start at";
}

TEST(RoutesTree, DamagedFilesKeepWhatIsSafe) {
  TempDir dir;
  Story story("");
  RoutesTree& tree = *story.tree;
  LogCapture log;

  // Cut inside the junctions: nodes and jumps stay, junctions and replays go.
  const std::string bytes = compile(kSmall);
  // junctions_at(3, 2) is 150, so the file ends 10 bytes into the only junction. The partial
  // junction and the replay after it are dropped, yet the load succeeds.
  ASSERT_TRUE(read_tree(&tree, bytes.substr(0, routes_fixture::junctions_at(3, 2) + 10)));
  EXPECT_EQ(tree.node_count(), 3);
  EXPECT_EQ(tree.jump_count(), 2);
  EXPECT_EQ(tree.junction_count(), 0);
  EXPECT_EQ(tree.replay_count(), 0);
  EXPECT_TRUE(log.has_error(L"kept 3 of 3 nodes, 2 of 2 jumps, 0 of 1 junctions, 0 of 1 replays"));

  // Indices past their tables, a name without its NUL, too many scenes.
  std::string damaged = bytes;
  // A jump's target index is at byte 2 of its record; the log names the record's start, 142.
  poke<uint16_t>(&damaged, routes_fixture::jumps_at(3) + 2, 9);          // jump 0 to node 9
  // A junction's jump index is at byte 4; 70 is far past the 2 jumps.
  poke<uint16_t>(&damaged, routes_fixture::junctions_at(3, 2) + 4, 70);  // junction 0 of jump 70
  // 28 letters fill the whole name field and leave no NUL.
  std::memset(damaged.data() + 16 + 2, 'N', 28);                         // node 0: 28 letters
  // The replay is at 174. Its count is at +32 and scene slot k at +34 + 2*k, so +36 is the second
  // scene.
  const size_t replay = routes_fixture::replays_at(3, 2, 1);
  poke<uint16_t>(&damaged, replay + 32, 31);  // 31 scenes
  poke<uint16_t>(&damaged, replay + 36, 50);  // scene 2: node 50
  log.clear();
  // Each kind of damage is logged with its first bad record and byte, and the load still succeeds.
  ASSERT_TRUE(read_tree(&tree, damaged));
  EXPECT_TRUE(
      log.has_error(L"1 jumps of SCRIPT/ROUTES.DAT lead from or to a node past the 3 nodes "
                    L"(first: jump 0 at byte 142)"));
  EXPECT_TRUE(
      log.has_error(L"1 junctions of SCRIPT/ROUTES.DAT belong to no jump (first: junction 0 "
                    L"at byte 150 names jump 70 of 2)"));
  EXPECT_TRUE(
      log.has_error(L"1 node names of SCRIPT/ROUTES.DAT have no NUL (first: node 0 at byte 18)"));
  EXPECT_TRUE(log.has_error(L"lists 31 scenes; only the first 30 exist"));
  EXPECT_TRUE(log.has_error(L"names 1 scenes past the 3 nodes (first: node 50)"));
  // The name without a NUL is read as all 28 bytes.
  EXPECT_EQ(tree.node(0).name(), std::string(28, 'N'));
  EXPECT_FALSE(tree.jump_valid(0));
  // The 31 listed scenes are cut to the 30 slots.
  EXPECT_EQ(tree.replay_scene_count(0), 30);

  // Navigation passes over what is broken and takes the sound jump.
  story.vars->set_flag(7, 1);
  // The start step gives node 0, now named by its 28 letters.
  EXPECT_EQ(tree.next_scene(true, false), std::string(28, 'N'));
  // Jump 0 now leads to node 9 and is passed over. Jump 1, to 03_B, has no junctions.
  EXPECT_EQ(tree.next_scene(true, false), "03_B");
  EXPECT_FALSE(tree.can_travel(9));
  tree.start_replay(0);
  // Of 30 slots, the one naming node 50 is dropped, leaving 29: node 1 first, then 28 zero slots,
  // each node 0.
  EXPECT_EQ(tree.path().size(), 29u) << "scene 1 is left out; 28 more are zero bytes: node 0";
  EXPECT_EQ(tree.path().front(), 1);
}

TEST(RoutesTree, HistorySizeFollowsTheRouteFile) {
  TempDir dir;
  Story story(chain(120, 200));
  RoutesTree& tree = *story.tree;
  tree.save_history("HISTORY.DAT");
  // With nothing recorded, the file is the header plus one byte per node and per jump: 12 + 120 +
  // 200 = 332.
  EXPECT_EQ(read_file("HISTORY.DAT").size(), 332u);

  tree.next_scene(true, true);  // the start: nothing recorded
  EXPECT_EQ(tree.history_count(), 0);
  tree.next_scene(true, true);   // a jump
  tree.commit_next(true, true);  // leaving node 0
  tree.next_scene(true, true);
  // The entries are jump 0, node 0 left, and jump 1.
  EXPECT_EQ(tree.history_count(), 3);
  const std::string saved = read_file("HISTORY.DAT");
  // Three 14-byte entries: 332 + 42 = 374.
  ASSERT_EQ(saved.size(), 374u) << "written after every recorded step";
  EXPECT_EQ(saved.substr(0, 12), std::string("LHH\0\1\0\0\0\3\0\0\0", 12));
  EXPECT_EQ(saved[12 + 0], 1) << "node 0 was left";
  EXPECT_EQ(saved[12 + 1], 0) << "node 1 is current, not yet left";
  EXPECT_EQ(saved[12 + 120 + 0], 1) << "jump 0 taken";
  // Kind 1 is a jump entry and kind 0 a node entry, matching HistoryKind::Jump and Node in
  // add_history below.
  EXPECT_EQ(tree.history_entry(0).kind(), 1u);
  EXPECT_EQ(tree.history_entry(1).kind(), 0u);
  EXPECT_EQ(tree.history_entry(1).index, 0);
  // Entry times do not go backwards.
  EXPECT_GE(tree.history_entry(2).time(), tree.history_entry(0).time());

  // The same file loads into a fresh tree of the same route file.
  Story again(chain(120, 200));
  ASSERT_TRUE(read_history(again.tree.get(), saved));
  EXPECT_EQ(again.tree->history_count(), 3);
  EXPECT_EQ(again.tree->node_visited(0), 1);
  EXPECT_EQ(again.tree->jump_visited(0), 1);
  EXPECT_EQ(again.tree->jump_visited(1), 1);
  // An index past the nodes reads as not visited.
  EXPECT_EQ(again.tree->node_visited(500), 0);
}

TEST(RoutesTree, HistoryOfAnotherRouteFileIsNotUsed) {
  TempDir dir;
  Story writer(chain(10, 20));
  // Starting, taking one jump and leaving node 0 write HISTORY.DAT.
  writer.tree->next_scene(true, true);
  writer.tree->next_scene(true, true);
  writer.tree->commit_next(true, true);
  const std::string history = read_file("HISTORY.DAT");

  LogCapture log;
  // One node fewer, one node more, one jump more: any count mismatch refuses the file.
  for (const auto& [nodes, jumps] : {std::pair{9, 20}, std::pair{11, 20}, std::pair{10, 21}}) {
    Story other(chain(nodes, jumps));
    log.clear();
    EXPECT_FALSE(read_history(other.tree.get(), history)) << nodes << " " << jumps;
    EXPECT_TRUE(log.has_error(L"it was written for another route file and is not used"));
    // A refused file leaves no entries and no visited marks.
    EXPECT_EQ(other.tree->history_count(), 0);
    EXPECT_EQ(other.tree->node_visited(0), 0);
  }

  // Headers: magic, version, and an entry count no file could hold.
  Story same(chain(10, 20));
  // Damage is written at offset 0 (the magic), 4 (the version) and 8 (the entry count). 2147483647
  // entries could not fit in this file.
  const struct {
    size_t offset;
    uint32_t value;
    const wchar_t* message;
  } damages[] = {
      {0, 0x0048484D, L"RouteTree: Invalid version of history file!"},
      {4, 2, L"RouteTree: Invalid version of history file!"},
      {8, 0x7fffffff, L"fit SCRIPT/ROUTES.DAT (10 nodes, 20 jumps, 2147483647 entries)"},
  };
  for (const auto& damage : damages) {
    std::string damaged = history;
    poke<uint32_t>(&damaged, damage.offset, damage.value);
    log.clear();
    EXPECT_FALSE(read_history(same.tree.get(), damaged)) << damage.offset;
    EXPECT_TRUE(log.has_error(damage.message)) << damage.offset;
    EXPECT_EQ(same.tree->history_count(), 0);
  }
}

TEST(RoutesTree, HistoryGrowsInStepsOf2000) {
  TempDir dir;
  Story story(chain(2, 1));
  RoutesTree& tree = *story.tree;
  // 2000 entries fill the first block.
  for (int i = 0; i < 2000; ++i) tree.add_history(HistoryKind::Node, 1);
  EXPECT_EQ(tree.history_capacity(), 2000);
  // The 2001st entry grows the capacity by another 2000.
  tree.add_history(HistoryKind::Jump, 0);
  EXPECT_EQ(tree.history_capacity(), 4000);
  EXPECT_EQ(tree.history_entry(2000).kind(), 1u);
  EXPECT_EQ(tree.history_entry(1999).index, 1);
  tree.save_history("HISTORY.DAT");

  Story loaded(chain(2, 1));
  ASSERT_TRUE(read_history(loaded.tree.get(), read_file("HISTORY.DAT")));
  // A loaded history is sized exactly to its entry count; the next add still grows it by 2000.
  EXPECT_EQ(loaded.tree->history_capacity(), 2001);
  loaded.tree->add_history(HistoryKind::Node, 0);
  EXPECT_EQ(loaded.tree->history_capacity(), 4001);
}

TEST(RoutesTree, CurrentNodeDependsOnThePlayMode) {
  // N0 to N5 joined in a chain, plus a replay of N2, N4 and N5.
  Story story(chain(6, 5) + "replay REP #2 #4 #5\n");
  RoutesTree& tree = *story.tree;
  EXPECT_EQ(tree.current_node(RoutesTree::kPlayNormal), nullptr);
  EXPECT_EQ(tree.current_node(RoutesTree::kPlayPlaylist), nullptr) << "empty path";
  tree.select_node("N3");
  EXPECT_EQ(tree.current_node(RoutesTree::kPlayNormal)->name(), "N3");

  // In a playlist or replay `current` is read as a position in the path.
  tree.start_replay(0);
  // start_replay sets current to -1, before the first scene.
  EXPECT_EQ(tree.current(), -1);
  EXPECT_EQ(tree.current_node(RoutesTree::kPlayPlaylist)->name(), "N5") << "the last of the path";
  EXPECT_EQ(tree.next_in_path(), "N2");
  // Committing moves current to position 0, which names N2 in playlist and replay modes alike.
  tree.commit_next(false, false);
  EXPECT_EQ(tree.current(), 0);
  EXPECT_EQ(tree.current_node(RoutesTree::kPlayPlaylist)->name(), "N2");
  EXPECT_EQ(tree.current_node(RoutesTree::kPlayReplay)->name(), "N2");

  Game game;  // the one-argument form asks the game for its mode
  game.play_mode = RoutesTree::kPlayPlaylist;
  EXPECT_EQ(tree.current_node()->name(), "N2");
  game.play_mode = RoutesTree::kPlayNormal;
  EXPECT_EQ(tree.current_node()->name(), "N0") << "node 0 in normal play";

  // reset_path(true) makes node 0 the whole path. N1 is one jump away and can be reached; N2 is
  // two away and cannot.
  tree.reset_path(true);
  EXPECT_EQ(tree.path(), (std::deque<uint16_t>{0}));
  EXPECT_TRUE(tree.can_travel(1));
  EXPECT_FALSE(tree.can_travel(2));
}

TEST(RoutesTree, TraceFileIsAppendedOnlyAtVerboseTwo) {
  TempDir dir;
  {
    // At verbosity 1 no trace file is created.
    LogCapture log(1);
    Story story(kSmall);
    story.tree->next_scene(true, false);
    story.tree->next_scene(true, false);
  }
  EXPECT_FALSE(testsupport::file_exists("routes.log"));
  // An existing file is appended to, not replaced.
  testsupport::write_file("routes.log", "earlier run\n");
  {
    LogCapture log(2);
    Story story(kSmall);
    story.tree->next_scene(true, false);
    story.tree->next_scene(true, false);
  }
  // The start writes nothing. The second step traces jump 0's failing flag test and then the jump
  // taken, jump 1 to scene 2.
  EXPECT_EQ(read_file("routes.log"),
            "earlier run\nIF FLAG[7] SET {CLEAR}\nRoute: Jump to scene 2 (00_START -> 03_B)\n");
}

TEST(RoutesTree, LoadsThroughTheFileSystem) {
  TempDir dir;
  std::filesystem::create_directories("SCRIPT");
  testsupport::write_file("SCRIPT/ROUTES.DAT", compile(kSmall));
  // The FS is created before the loads and freed with tracked_delete after them.
  FS* fs = new FS("");
  Story story("");
  EXPECT_TRUE(story.tree->load_tree("SCRIPT/ROUTES.DAT"));
  EXPECT_EQ(story.tree->node_count(), 3);
  story.tree->load_history("HISTORY.DAT");  // missing on the first start
  EXPECT_EQ(story.tree->history_count(), 0);
  testsupport::write_file("PLAYLIST.TXT", "01_A\n\nnowhere\r\n03_B");
  LogCapture log;
  // The file was written as PLAYLIST.TXT and is opened as playlist.txt. The blank line is skipped,
  // and the unknown name is logged without its CR and left out, giving path {1, 2}.
  EXPECT_TRUE(story.tree->load_playlist("playlist.txt"));
  EXPECT_EQ(story.tree->path(), (std::deque<uint16_t>{1, 2}));
  EXPECT_TRUE(log.has_error(L"Unable to find node to scene nowhere"));
  // A missing playlist returns false and empties the path.
  EXPECT_FALSE(story.tree->load_playlist("missing.txt"));
  EXPECT_TRUE(story.tree->path().empty());
  EXPECT_FALSE(story.tree->load_tree("SCRIPT/OTHER.DAT"));
  tracked_delete(&fs);
}

}  // namespace
