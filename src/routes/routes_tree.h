// The story graph of "SCRIPT/ROUTES.DAT" with what the player has seen
// ("HISTORY.DAT"), and the navigation that picks the next scene from the
// junction conditions on the variables. No lock: the controller, the route
// chart and script actions take turns under the controller's locks.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/uniobj.h"
#include "routes/route_records.h"

class Stream;
class Variables;

class RoutesTree : private UniObj {
 public:
  // Play modes of the game controller that change how positions are read.
  static constexpr int kPlayNormal = 0;
  static constexpr int kPlayPlaylist = 1;
  static constexpr int kPlayReplay = 2;

  // Conditions read and actions change `variables` (not owned). Becomes
  // g_routes; at verbose level 2 or more opens "./routes.log" for appending.
  explicit RoutesTree(Variables* variables);
  ~RoutesTree() override;
  bool init() override { return true; }

  // ---- files ----
  // Through the file system; false when it is missing or not a route file.
  bool load_tree(const std::string& path);
  // A truncated file keeps its complete records; records whose indices
  // point past their tables are kept but never followed (both logged).
  bool read_tree(Stream* stream);
  void load_history(const std::string& path);
  // False when the stream is closed, the header is wrong or the file does not
  // fit the loaded route file (its size must be exactly that of the visited
  // bytes and entries); the history then stays empty.
  bool read_history(Stream* stream);
  // Replaces `path` (atomically) with the visited bytes and the history.
  void save_history(const std::string& path) const;

  // ---- queries ----
  int find_node(std::string_view name) const;
  bool select_node(std::string_view name);
  // By play mode: the node played (or chosen next) in normal play; in a
  // playlist or replay the node at position `current` of the path, else its
  // last node. Null when there is none. The second form asks the game.
  const RouteNode* current_node(int play_mode) const;
  const RouteNode* current_node() const;
  // Empty when there is no current node.
  std::string current_name() const;
  void reset();
  void reset_path(bool seed);
  bool path_contains_name(std::string_view name) const;
  bool path_contains(uint16_t node) const;
  bool taken_contains(uint16_t jump) const;
  bool can_travel(uint16_t node) const;
  uint8_t node_visited(uint16_t node) const;
  uint8_t jump_visited(uint16_t jump) const;
  // The story day from the first two characters of a name: as written, or
  // one more when the first scene's name begins with "00".
  int day_of(uint16_t node) const;
  int day_of_name(std::string_view name) const;
  bool replay_unlocked(uint16_t replay) const;

  // ---- navigation ----
  bool evaluate_junction(uint16_t junction);
  void apply_junction(uint16_t junction);
  // The next scene's name, "END", or empty when nothing fits (normal play).
  std::string next_scene(bool normal, bool record);
  void commit_next(bool normal, bool record);
  std::string next_in_path();
  bool load_playlist(const std::string& path);
  void start_replay(uint16_t replay);
  void travel_to(uint16_t node);
  void follow_automatic();

  // ---- history ----
  void add_history(HistoryKind kind, uint16_t index);

  // ---- the model, for the route chart, the replays list and tools ----
  const RouteHeader& header() const { return header_; }
  uint16_t node_count() const { return node_count_; }
  uint16_t jump_count() const { return jump_count_; }
  uint16_t junction_count() const { return junction_count_; }
  uint16_t replay_count() const { return replay_count_; }
  const RouteNode& node(uint16_t index) const { return nodes_[index]; }
  const RouteJump& jump(uint16_t index) const { return jumps_[index]; }
  const RouteJunction& junction(uint16_t index) const { return junctions_[index]; }
  const ReplayEntry& replay(uint16_t index) const { return replays_[index]; }
  // Whether both ends of a jump are nodes of the file.
  bool jump_valid(uint16_t index) const;
  // The first min(S, 30) scenes of a replay.
  uint16_t replay_scene_count(uint16_t index) const;
  int32_t history_count() const { return history_count_; }
  int32_t history_capacity() const { return history_capacity_; }
  const HistoryEntry& history_entry(int32_t index) const { return history_[index]; }
  int32_t current() const { return current_; }
  int32_t next() const { return next_; }
  const std::deque<uint16_t>& path() const { return path_; }
  const std::deque<uint16_t>& taken_jumps() const { return taken_jumps_; }

 private:
  void release_tree();
  void release_history();
  void validate_tree();
  void build_indexes();
  std::string node_name(int32_t index) const;
  // Whether trace lines are wanted (routes.log open or the log at level 2).
  bool tracing() const;
  void trace(const std::string& line) const;
  bool jump_chosen(uint16_t jump, bool normal);

  Variables* variables_;
  // "./routes.log" when tracing was on at construction, else null.
  Stream* trace_log_ = nullptr;
  // Named in log lines: the paths given to load_tree and load_history.
  std::string source_ = "SCRIPT/ROUTES.DAT";
  std::string history_source_ = "HISTORY.DAT";
  RouteHeader header_{};
  // Counts in use: the header's, or fewer when the file was cut short.
  uint16_t node_count_ = 0;
  uint16_t jump_count_ = 0;
  uint16_t junction_count_ = 0;
  uint16_t replay_count_ = 0;
  RouteNode* nodes_ = nullptr;
  RouteJump* jumps_ = nullptr;
  RouteJunction* junctions_ = nullptr;
  ReplayEntry* replays_ = nullptr;
  uint8_t* node_visited_ = nullptr;
  uint8_t* jump_visited_ = nullptr;
  HistoryEntry* history_ = nullptr;
  int32_t history_count_ = 0;
  int32_t history_capacity_ = 0;
  // Node indices, -1 for none. Wider than the stored 16 bits so that every
  // node of a file of up to 65535 nodes has a non-negative index.
  int32_t current_ = -1;
  int32_t next_ = -1;
  std::deque<uint16_t> path_;
  std::deque<uint16_t> taken_jumps_;

  // Built at load: the usable jumps leaving each node and the junctions of
  // each jump, both in file order (offsets into the flat lists).
  std::vector<uint32_t> out_start_;
  std::vector<uint16_t> out_jumps_;
  std::vector<uint32_t> junction_start_;
  std::vector<uint16_t> jump_junctions_;
};

// The one route tree, set by its constructor and cleared by its destructor.
extern RoutesTree* g_routes;
