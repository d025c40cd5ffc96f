/*
 * Loads a route file (header, then node, jump, junction and replay tables) into tracked blocks,
 * keeps only the whole records a short file holds, logs faulty records, and builds per-node lists
 * of outgoing jumps and per-jump lists of junctions by counting sort. A history file of one
 * visited byte per node and per jump, followed by timestamped step entries, is read against the
 * loaded counts, grown as steps are added and rewritten whole after each recorded step. next_scene
 * picks the first outgoing jump whose junctions hold, applies its actions and sets a pending node
 * that commit_next then makes current. Replays, playlists and travel work on path_, a list of node
 * indices. read_tree must run before read_history, because the history's expected size comes from
 * the loaded counts.
 */
#include "routes/routes_tree.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "routes/variables.h"
#include "routes/variables_overlay.h"
#include "storage/atomic_file.h"
#include "storage/fs.h"
#include "storage/stream.h"

// Set by the constructor; the destructor clears it only while it still points at the object being
// destroyed.
RoutesTree* g_routes = nullptr;

namespace {

// The history array grows by this many entries whenever it is full.
constexpr int32_t kHistoryGrowth = 2000;
// Every recorded step in next_scene and commit_next rewrites this file.
constexpr const char* kHistoryPath = "HISTORY.DAT";
// Returned instead of a scene name when a replay or playlist cannot go on; follow_automatic also
// stops at a node with this name.
constexpr const char* kEnd = "END";
// A walk of the route chart passes each scene once, unless the route loops
// back while counting a variable; one that takes this many steps per scene
// of the file goes round a loop that never ends.
constexpr int kAutomaticStepsPerNode = 16;

// Byte offsets of the tables in a route file with the given counts.
struct TableOffsets {
  // Used only to place the byte offsets named in load error messages.
  int64_t nodes, jumps, junctions, replays;
};

// For example, with 3 nodes the jump table starts at sizeof(RouteHeader) + 3 * sizeof(RouteNode),
// and each later table starts where the one before ends.
TableOffsets table_offsets(int64_t nodes, int64_t jumps, int64_t junctions) {
  TableOffsets at{};
  at.nodes = sizeof(RouteHeader);
  at.jumps = at.nodes + nodes * int64_t{sizeof(RouteNode)};
  at.junctions = at.jumps + jumps * int64_t{sizeof(RouteJump)};
  at.replays = at.junctions + junctions * int64_t{sizeof(RouteJunction)};
  return at;
}

// Reads `count` records into a tracked block; the block is zeroed first so
// that a short read never leaves undefined bytes behind.
template <class T>
T* read_table(Stream* stream, uint16_t count, const char* tag) {
  // The count is 16 bits, so the size is at most 65535 records and the product cannot overflow
  // size_t.
  const size_t bytes = size_t{count} * sizeof(T);
  T* table = static_cast<T*>(MemoryManager::alloc(bytes, tag));
  std::memset(static_cast<void*>(table), 0, bytes);
  // The byte count the read returns is ignored; any part it does not fill keeps the zeros.
  stream->read(table, static_cast<int64_t>(bytes));
  return table;
}

// One byte per record, all zero, as the visited flags start.
uint8_t* zeroed_bytes(uint16_t count, const char* tag) {
  auto* bytes = static_cast<uint8_t*>(MemoryManager::alloc(count, tag));
  std::memset(bytes, 0, count);
  return bytes;
}

// The number in the first two characters of a scene name, read like the
// standard string-to-int conversion; 0 when they hold no digits.
int day_number(std::string_view name) {
  int32_t number = 0;
  // The result of the parse is ignored, so an unparsable prefix leaves 0; only two characters are
  // passed, so a name starting with "123" is read as 12 under that conversion.
  Utils::parse_int(std::string(name.substr(0, 2)), &number);
  return number;
}

std::wstring wide(std::string_view text) { return utf8_to_wide(text); }

std::string format(const char* pattern, auto... values) {
  char buffer[256];
  // Lines longer than 255 characters are cut off by snprintf.
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

const char* state_text(int value) { return value != 0 ? "SET" : "CLEAR"; }

}  // namespace

RoutesTree::RoutesTree(Variables* variables)
    : UniObj(0, ObjectKind::Objects), variables_(variables) {
  // The newest tree replaces any earlier one as the global.
  g_routes = this;
  if (verbose_level >= 2) {
    // Appended: the trace of earlier runs stays in front of this one.
    trace_log_ = new Stream("./routes.log", O_WRONLY | O_CREAT | O_APPEND);
    // A log that did not open is dropped, so a non-null trace_log_ always means an open file.
    if (trace_log_->handle() == -1) tracked_delete(&trace_log_);
  }
}

RoutesTree::~RoutesTree() {
  // History goes first; its visited arrays are sized by the tree's counts.
  release_history();
  release_tree();
  tracked_delete(&trace_log_);
  if (g_routes == this) g_routes = nullptr;
}

// ---- files ------------------------------------------------------------------

void RoutesTree::release_tree() {
  tracked_free(&node_visited_);
  tracked_free(&jump_visited_);
  tracked_free(&nodes_);
  tracked_free(&jumps_);
  tracked_free(&junctions_);
  tracked_free(&replays_);
  // The index vectors are emptied too, so queries on a released tree see no jumps or junctions.
  node_count_ = jump_count_ = junction_count_ = replay_count_ = 0;
  out_start_.clear();
  out_jumps_.clear();
  junction_start_.clear();
  jump_junctions_.clear();
}

void RoutesTree::release_history() {
  tracked_free(&history_);
  history_count_ = 0;
  history_capacity_ = 0;
}

bool RoutesTree::load_tree(const std::string& path) {
  if (g_fs == nullptr) return false;
  // Set before opening so that every later error message names the file, even when opening fails.
  source_ = path;
  const ScopedStream stream(g_fs->open(path));
  return read_tree(stream.get());
}

bool RoutesTree::read_tree(Stream* stream) {
  if (stream == nullptr || stream->handle() == -1) return false;

  RouteHeader header{};
  // The header is checked before anything is released: a rejected file leaves the tree and history
  // already loaded in place.
  if (stream->read(&header, sizeof header) != sizeof header ||
      std::memcmp(header.magic, kRoutesMagic, sizeof kRoutesMagic) != 0 ||
      header.version != kRoutesVersion) {
    Log::error(this, L"RouteTree: Invalid version of file!");
    return false;
  }
  // The old history is dropped with the old tree, since its visited bytes and entries index the
  // old tables.
  release_history();
  release_tree();
  header_ = header;

  // Only whole records that are present are taken, table by table; a file
  // cut short keeps what precedes the cut.
  int64_t available = std::max<int64_t>(0, stream->size() - stream->tell());
  // Takes the smaller of the declared count and the whole records left, and uses their bytes up;
  // for example 10 declared records of 40 bytes with 250 bytes left gives 6 and leaves 10 bytes.
  const auto present = [&](uint16_t count, size_t record) {
    const auto whole = static_cast<uint16_t>(std::min<int64_t>(count, available / int64_t(record)));
    available -= int64_t{whole} * int64_t(record);
    return whole;
  };
  node_count_ = present(header.node_count, sizeof(RouteNode));
  // Once a table is short, every later table is taken as empty, so leftover bytes of a partial
  // record are never read as records of another table.
  jump_count_ = node_count_ < header.node_count ? 0 : present(header.jump_count, sizeof(RouteJump));
  junction_count_ = jump_count_ < header.jump_count || node_count_ < header.node_count
                        ? 0
                        : present(header.junction_count, sizeof(RouteJunction));
  const bool cut = node_count_ < header.node_count || jump_count_ < header.jump_count ||
                   junction_count_ < header.junction_count;
  // Replays are read only when all three earlier tables are whole.
  replay_count_ = cut ? 0 : present(header.replay_count, sizeof(ReplayEntry));
  // One message for the whole cut, with the kept and declared count of every table.
  if (cut || replay_count_ < header.replay_count) {
    Log::error(this,
               L"RouteTree: %ls ends at byte %lld inside its tables; kept %d of %d nodes, %d of %d "
               L"jumps, %d of %d junctions, %d of %d replays",
               wide(source_).c_str(), static_cast<long long>(stream->size()), node_count_,
               header.node_count, jump_count_, header.jump_count, junction_count_,
               header.junction_count, replay_count_, header.replay_count);
  }

  // Sized to the kept counts and zeroed; read_history overwrites them when a matching history file
  // exists.
  node_visited_ = zeroed_bytes(node_count_, "RoutesTree::load #1");
  jump_visited_ = zeroed_bytes(jump_count_, "RoutesTree::load #2");
  // Read in file order; the stream is just past the header, and each table follows the previous
  // one.
  nodes_ = read_table<RouteNode>(stream, node_count_, "RoutesTree::load #3");
  jumps_ = read_table<RouteJump>(stream, jump_count_, "RoutesTree::load #4");
  junctions_ = read_table<RouteJunction>(stream, junction_count_, "RoutesTree::load #5");
  replays_ = read_table<ReplayEntry>(stream, replay_count_, "RoutesTree::load #6");

  // validate_tree only reports; build_indexes leaves the faulty records out of the indexes, and
  // header_ keeps the declared counts, not the kept ones.
  validate_tree();
  build_indexes();
  Log::success(this, L"RouteTree: Loaded %i nodes, contains %i jumps with %i junctions",
               int{node_count_}, int{jump_count_}, int{junction_count_});
  return true;
}

void RoutesTree::validate_tree() {
  // One line per kind of fault, naming the first record that has it.
  const TableOffsets at = table_offsets(node_count_, jump_count_, junction_count_);
  const std::wstring file = wide(source_);

  int unterminated = 0, first_unterminated = -1;
  for (uint16_t i = 0; i < node_count_; ++i) {
    // A name as long as the whole field has no NUL inside it; the offset reported is 2 bytes past
    // the record's start.
    if (nodes_[i].name().size() < RouteNode::kNameSize) continue;
    if (unterminated++ == 0) first_unterminated = i;
  }
  if (unterminated > 0) {
    Log::error(
        this,
        L"RouteTree: %d node names of %ls have no NUL (first: node %d at byte %lld); "
        L"read as %zu bytes",
        unterminated, file.c_str(), first_unterminated,
        static_cast<long long>(at.nodes + first_unterminated * int64_t{sizeof(RouteNode)} + 2),
        RouteNode::kNameSize);
  }

  int broken_jumps = 0, first_jump = -1;
  for (uint16_t j = 0; j < jump_count_; ++j) {
    // A jump is faulty when either end is not a kept node.
    if (jump_valid(j)) continue;
    if (broken_jumps++ == 0) first_jump = j;
  }
  if (broken_jumps > 0) {
    Log::error(this,
               L"RouteTree: %d jumps of %ls lead from or to a node past the %d nodes (first: jump "
               L"%d at byte %lld); they are never taken",
               broken_jumps, file.c_str(), int{node_count_}, first_jump,
               static_cast<long long>(at.jumps + first_jump * int64_t{sizeof(RouteJump)}));
  }

  int orphans = 0, first_orphan = -1;
  for (uint16_t k = 0; k < junction_count_; ++k) {
    // A junction naming a jump index past the table is counted here and skipped by build_indexes.
    if (junctions_[k].jump < jump_count_) continue;
    if (orphans++ == 0) first_orphan = k;
  }
  if (orphans > 0) {
    Log::error(this,
               L"RouteTree: %d junctions of %ls belong to no jump (first: junction %d at byte "
               L"%lld names jump %d of %d); they are never used",
               orphans, file.c_str(), first_orphan,
               static_cast<long long>(at.junctions + first_orphan * int64_t{sizeof(RouteJunction)}),
               int{junctions_[first_orphan].jump}, int{jump_count_});
  }

  for (uint16_t r = 0; r < replay_count_; ++r) {
    const ReplayEntry& replay = replays_[r];
    const long long offset = at.replays + r * int64_t{sizeof(ReplayEntry)};
    // replay_scene_count clamps to kMaxScenes, so only those scenes are ever used.
    if (replay.scene_count > ReplayEntry::kMaxScenes) {
      Log::error(
          this, L"RouteTree: Replay %d of %ls (byte %lld) lists %d scenes; only the first %d exist",
          int{r}, file.c_str(), offset, int{replay.scene_count}, int{ReplayEntry::kMaxScenes});
    }
    int missing = 0, first_missing = -1;
    // first_missing holds the node index that is missing, not its position in the list.
    for (uint16_t i = 0; i < replay_scene_count(r); ++i) {
      if (replay.scenes[i] < node_count_) continue;
      if (missing++ == 0) first_missing = replay.scenes[i];
    }
    if (missing > 0) {
      Log::error(this,
                 L"RouteTree: Replay %d of %ls (byte %lld) names %d scenes past the %d nodes "
                 L"(first: node %d); they are left out",
                 int{r}, file.c_str(), offset, missing, int{node_count_}, first_missing);
    }
  }
}

void RoutesTree::build_indexes() {
  // Counting sort by owner keeps file order inside each group.
  out_start_.assign(size_t{node_count_} + 1, 0);
  for (uint16_t j = 0; j < jump_count_; ++j) {
    if (jump_valid(j)) ++out_start_[jumps_[j].from + 1];
  }
  for (size_t i = 1; i < out_start_.size(); ++i) out_start_[i] += out_start_[i - 1];
  out_jumps_.resize(out_start_.back());
  // fill holds the next free slot of each group, starting at the group's start.
  std::vector<uint32_t> fill(out_start_.begin(), out_start_.end() - 1);
  for (uint16_t j = 0; j < jump_count_; ++j) {
    if (jump_valid(j)) out_jumps_[fill[jumps_[j].from]++] = j;
  }

  // Junctions are grouped by their jump index alone, so a faulty jump's junctions are still
  // indexed.
  junction_start_.assign(size_t{jump_count_} + 1, 0);
  for (uint16_t k = 0; k < junction_count_; ++k) {
    if (junctions_[k].jump < jump_count_) ++junction_start_[junctions_[k].jump + 1];
  }
  for (size_t i = 1; i < junction_start_.size(); ++i) junction_start_[i] += junction_start_[i - 1];
  jump_junctions_.resize(junction_start_.back());
  fill.assign(junction_start_.begin(), junction_start_.end() - 1);
  for (uint16_t k = 0; k < junction_count_; ++k) {
    if (junctions_[k].jump < jump_count_) jump_junctions_[fill[junctions_[k].jump]++] = k;
  }
}

void RoutesTree::load_history(const std::string& path) {
  if (g_fs == nullptr) return;
  // Kept for error messages; whether the file loaded is not reported to the caller.
  history_source_ = path;
  const ScopedStream stream(g_fs->open(path));
  read_history(stream.get());
}

bool RoutesTree::read_history(Stream* stream) {
  if (stream == nullptr || stream->handle() == -1) return false;  // normal at the first start
  // From here on a rejected file leaves no history and every visited byte clear.
  release_history();
  if (node_count_ > 0) std::memset(node_visited_, 0, node_count_);
  if (jump_count_ > 0) std::memset(jump_visited_, 0, jump_count_);

  HistoryHeader header{};
  if (stream->read(&header, sizeof header) != sizeof header ||
      std::memcmp(header.magic, kHistoryMagic, sizeof kHistoryMagic) != 0 ||
      header.version != kHistoryVersion) {
    Log::error(this, L"RouteTree: Invalid version of history file!");
    return false;
  }
  // The file has no counts of its own: only its size tells whether it was
  // written for this route file.
  const int64_t available = std::max<int64_t>(0, stream->size() - stream->tell());
  // One byte per node, one per jump, then the entries; for example 5 nodes, 7 jumps and 3 entries
  // expect 12 + 3 * sizeof(HistoryEntry) bytes.
  const int64_t expected = int64_t{node_count_} + jump_count_ +
                           int64_t{header.entry_count} * int64_t{sizeof(HistoryEntry)};
  // The count must also fit history_count_, which is 32 bits signed.
  if (available != expected || header.entry_count > INT32_MAX) {
    Log::error(this,
               L"RouteTree: %ls has %lld bytes after its header where %lld fit %ls (%d nodes, "
               L"%d jumps, %u entries); it was written for another route file and is not used",
               wide(history_source_).c_str(), static_cast<long long>(available),
               static_cast<long long>(expected), wide(source_).c_str(), int{node_count_},
               int{jump_count_}, header.entry_count);
    return false;
  }
  // These reads are not checked; the size check above already matched the bytes present.
  stream->read(node_visited_, node_count_);
  stream->read(jump_visited_, jump_count_);
  history_count_ = static_cast<int32_t>(header.entry_count);
  // Capacity equals the count, so the first add_history after loading grows the array.
  history_capacity_ = history_count_;
  const size_t bytes = size_t(history_count_) * sizeof(HistoryEntry);
  history_ = static_cast<HistoryEntry*>(MemoryManager::alloc(bytes, "RoutesTree::load_history"));
  std::memset(static_cast<void*>(history_), 0, bytes);
  stream->read(history_, static_cast<int64_t>(bytes));
  return true;
}

void RoutesTree::save_history(const std::string& path) const {
  // One write of the whole file.
  const HistoryHeader header{
      {'L', 'H', 'H', '\0'}, kHistoryVersion, static_cast<uint32_t>(history_count_)};
  const size_t entries = size_t(history_count_) * sizeof(HistoryEntry);
  // The layout read_history expects: header, node visited bytes, jump visited bytes, then the
  // entries.
  std::vector<uint8_t> bytes(sizeof header + node_count_ + jump_count_ + entries);
  uint8_t* at = bytes.data();
  std::memcpy(at, &header, sizeof header);
  at += sizeof header;
  if (node_count_ > 0) std::memcpy(at, node_visited_, node_count_);
  at += node_count_;
  if (jump_count_ > 0) std::memcpy(at, jump_visited_, jump_count_);
  at += jump_count_;
  if (entries > 0) std::memcpy(at, history_, entries);

  AtomicFile file(path);
  // The write is attempted only when the file opened; any failure that commit reports is logged.
  if (file.is_open()) file.write(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (!file.commit()) Log::error(this, L"RouteTree: Unable to write %ls", wide(path).c_str());
}

void RoutesTree::add_history(HistoryKind kind, uint16_t index) {
  if (history_count_ == history_capacity_) {
    // Growing would take the capacity past INT32_MAX, so the step is dropped with a message.
    if (history_capacity_ > INT32_MAX - kHistoryGrowth) {
      Log::error(this, L"RouteTree: History is full (%d entries); step not recorded",
                 history_count_);
      return;
    }
    const int32_t capacity = history_capacity_ + kHistoryGrowth;
    auto* grown = static_cast<HistoryEntry*>(
        MemoryManager::alloc(size_t(capacity) * sizeof(HistoryEntry), "RoutesTree::add_history"));
    if (history_count_ > 0)
      std::memcpy(grown, history_, size_t(history_count_) * sizeof(HistoryEntry));
    // The new tail is zeroed, so unused entries hold no leftover bytes.
    std::memset(static_cast<void*>(grown + history_count_), 0,
                size_t(capacity - history_count_) * sizeof(HistoryEntry));
    tracked_free(&history_);
    history_ = grown;
    history_capacity_ = capacity;
  }
  // The time and kind go into byte arrays through routes_detail::store; the index is a node, a
  // jump or a path position depending on the kind.
  HistoryEntry& entry = history_[history_count_++];
  routes_detail::store(entry.time_bytes, Utils::time_ms());
  routes_detail::store(entry.kind_bytes, static_cast<uint32_t>(kind));
  entry.index = index;
}

// ---- queries ----------------------------------------------------------------

bool RoutesTree::jump_valid(uint16_t index) const {
  // Also bounds the index itself, so any 16-bit value may be passed.
  return index < jump_count_ && jumps_[index].from < node_count_ && jumps_[index].to < node_count_;
}

uint16_t RoutesTree::replay_scene_count(uint16_t index) const {
  if (index >= replay_count_) return 0;
  // The file's count is never trusted past the fixed scene array.
  return std::min(replays_[index].scene_count, ReplayEntry::kMaxScenes);
}

std::string RoutesTree::node_name(int32_t index) const {
  // Empty for -1 and for any index outside the table.
  if (index < 0 || index >= node_count_) return {};
  return std::string(nodes_[index].name());
}

int RoutesTree::find_node(std::string_view name) const {
  for (uint16_t i = 0; i < node_count_; ++i) {
    // Linear search; with duplicate names the first in file order wins, and a miss gives -1.
    if (nodes_[i].name() == name) return i;
  }
  return -1;
}

bool RoutesTree::select_node(std::string_view name) {
  // A miss leaves current_ at -1.
  current_ = find_node(name);
  return current_ != -1;
}

const RouteNode* RoutesTree::current_node(int play_mode) const {
  // In normal play the pending next node stands in while there is no current one.
  if (play_mode == kPlayNormal) {
    if (current_ >= 0 && current_ < node_count_) return &nodes_[current_];
    if (next_ >= 0 && next_ < node_count_) return &nodes_[next_];
    return nullptr;
  }
  if (path_.empty()) return nullptr;
  // Outside normal play current_ is a position in path_; at -1 or past the end the last path node
  // is returned.
  const bool in_path = current_ >= 0 && static_cast<size_t>(current_) < path_.size();
  return &nodes_[in_path ? path_[static_cast<size_t>(current_)] : path_.back()];
}

const RouteNode* RoutesTree::current_node() const {
  // With no game object the normal mode is used.
  return current_node(g_game != nullptr ? g_game->play_mode.load() : kPlayNormal);
}

std::string RoutesTree::current_name() const { return node_name(current_); }

void RoutesTree::reset() {
  // Only the position and flags are cleared; path_ and taken_jumps_ stay.
  current_ = -1;
  next_ = -1;
  if (variables_ != nullptr) variables_->clear_flags();
}

void RoutesTree::reset_path(bool seed) {
  path_.clear();
  taken_jumps_.clear();
  // Seeding puts the first node of the file at the head of the path.
  if (seed && node_count_ > 0) path_.push_back(0);
  current_ = -1;
  if (variables_ != nullptr) variables_->clear_flags();
}

bool RoutesTree::path_contains_name(std::string_view name) const {
  // Matches by name, so another node with the same name also counts.
  return std::any_of(path_.begin(), path_.end(),
                     [&](uint16_t node) { return nodes_[node].name() == name; });
}

bool RoutesTree::path_contains(uint16_t node) const {
  return std::find(path_.begin(), path_.end(), node) != path_.end();
}

bool RoutesTree::taken_contains(uint16_t jump) const {
  return std::find(taken_jumps_.begin(), taken_jumps_.end(), jump) != taken_jumps_.end();
}

bool RoutesTree::can_travel(uint16_t node) const {
  // Only jumps out of the last path node count, and their junctions are not evaluated.
  if (path_.empty() || jump_count_ == 0) return false;
  const uint16_t from = path_.back();
  for (uint32_t i = out_start_[from]; i < out_start_[from + 1]; ++i) {
    if (jumps_[out_jumps_[i]].to == node) return true;
  }
  return false;
}

uint8_t RoutesTree::node_visited(uint16_t node) const {
  return node < node_count_ ? node_visited_[node] : 0;
}

uint8_t RoutesTree::jump_visited(uint16_t jump) const {
  return jump < jump_count_ ? jump_visited_[jump] : 0;
}

int RoutesTree::day_of(uint16_t node) const {
  return node < node_count_ ? day_of_name(nodes_[node].name()) : 0;
}

int RoutesTree::day_of_name(std::string_view name) const {
  // When the first scene's name does not start with a day number, every day is shifted up by one:
  // with a first scene whose name starts "00", a name starting "03" gives day 4; with one starting
  // "01", day 3.
  const int first = node_count_ > 0 ? day_number(nodes_[0].name()) : 0;
  return day_number(name) + (first == 0 ? 1 : 0);
}

bool RoutesTree::replay_unlocked(uint16_t replay) const {
  if (replay >= replay_count_ || variables_ == nullptr) return false;
  // Unlocked only when the variable named by the replay holds exactly 1.
  return variables_->get_var(replays_[replay].name()) == 1;
}

// ---- the junction language --------------------------------------------------

bool RoutesTree::tracing() const {
  // tracing() can be true without a log file (debug with verbose 2), then lines go only to the log
  // through Log::success.
  return trace_log_ != nullptr || (debug_enabled && verbose_level >= 2);
}

void RoutesTree::trace(const std::string& line) const {
  // Writes nothing unless the file is open and the verbose level is at least 2.
  if (trace_log_ != nullptr && verbose_level >= 2) trace_log_->write_string(line + "\n");
}

bool RoutesTree::evaluate_junction(uint16_t index) {
  // A junction that does not exist, or no variables, never blocks a jump.
  if (index >= junction_count_ || variables_ == nullptr) return true;
  const RouteJunction& junction = junctions_[index];
  // Values are compared as signed 16 bits: a stored -1 is -1, an absent
  // variable 0.
  const auto var = [&](std::string_view name) {
    return static_cast<int16_t>(variables_->get_var(name));
  };
  const int value = junction.value();
  bool holds = true;
  std::string line;
  const bool traced = tracing();

  switch (junction.type()) {
    case JunctionType::Flag: {
      // The stored state is compared with what get_flag returns, as plain ints.
      const int actual = variables_->get_flag(junction.flag_number());
      holds = actual == junction.flag_state();
      if (traced) {
        line = format("IF FLAG[%d] %s {%s}", junction.flag_number(),
                      state_text(junction.flag_state()), state_text(actual));
      }
      break;
    }
    case JunctionType::VarEqual:
    case JunctionType::VarAtMost:
    case JunctionType::VarAbove:
    case JunctionType::VarNotEqual: {
      const int actual = var(junction.name());
      const char* op = "=";
      switch (junction.type()) {
        // Ints from the 16-bit reading of the variable against the junction's value; unknown
        // operators never reach here, since only these four types enter the inner switch.
        case JunctionType::VarEqual: holds = actual == value; break;
        case JunctionType::VarAtMost:
          holds = actual <= value;
          op = "<=";
          break;
        case JunctionType::VarAbove:
          holds = actual > value;
          op = ">";
          break;
        default:
          holds = actual != value;
          op = "!=";
          break;
      }
      if (traced) {
        line =
            format("IF VAR[%s]%s%d {%d}", std::string(junction.name()).c_str(), op, value, actual);
      }
      break;
    }
    case JunctionType::Feeling: {
      // The feeling is compared as 16 bits signed, like the variables.
      const int actual = static_cast<int16_t>(variables_->get_feeling());
      holds = actual == value;
      if (traced) line = format("IF FEELING=%d {%d}", value, actual);
      break;
    }
    case JunctionType::Relation: {
      const int a = var(junction.first_name());
      const int b = var(junction.second_name());
      // Value 0 selects <= and any other value selects >; for example 3 and 5 with value 0 holds.
      holds = value == 0 ? a <= b : a > b;
      if (traced) {
        line = format("IF RELATION %s %s %s {%d, %d}", std::string(junction.first_name()).c_str(),
                      value == 0 ? "<=" : ">", std::string(junction.second_name()).c_str(), a, b);
      }
      break;
    }
    // Set and add junctions hold, so actions on a jump never stop it from being chosen.
    default: break;  // actions and unknown types hold
  }
  // A line exists only when traced and the junction was a condition.
  if (!line.empty()) {
    trace(line);
    Log::success(this, L"%ls", wide(line).c_str());
  }
  return holds;
}

void RoutesTree::apply_junction(uint16_t index) {
  // Condition types fall to the default and change nothing; only actions act here.
  if (index >= junction_count_ || variables_ == nullptr) return;
  const RouteJunction& junction = junctions_[index];
  const std::string_view name = junction.name();
  switch (junction.type()) {
    case JunctionType::SetFlag:
      // The trace below goes through trace(), which still needs verbose level 2.
      variables_->set_flag(junction.flag_number(), junction.flag_state());
      if (trace_log_ != nullptr) {
        trace(format("Vars: set flag %d to %d", junction.flag_number(), junction.flag_state()));
      }
      break;
    case JunctionType::SetVar:
      // The value is stored as the junction gives it, without a 16-bit cast.
      variables_->set_var(name, junction.value());
      if (trace_log_ != nullptr) {
        trace(format("Vars: set var %s to %d", std::string(name).c_str(), junction.value()));
      }
      break;
    case JunctionType::AddVar:
      // 16-bit arithmetic: 32765 + 5 is -32766.
      variables_->set_var(name, static_cast<int16_t>(variables_->get_var(name) + junction.value()));
      if (trace_log_ != nullptr) {
        trace(format("Vars: add var %s delta=%d", std::string(name).c_str(), junction.value()));
      }
      break;
    default: break;
  }
}

// ---- navigation -------------------------------------------------------------

bool RoutesTree::jump_chosen(uint16_t jump, bool normal) {
  // With no junctions at all every jump passes.
  if (junction_count_ == 0) return true;
  bool ok = true;
  for (uint32_t i = junction_start_[jump]; i < junction_start_[jump + 1]; ++i) {
    const uint16_t k = jump_junctions_[i];
    // In normal play every junction must hold and the first failure rejects the jump. Outside it
    // only feeling junctions are evaluated; any other junction chooses the jump at once when its
    // target's name is in path_, and otherwise marks it unchosen until a later feeling junction
    // that holds resets ok.
    if (normal || junctions_[k].type() == JunctionType::Feeling) {
      if (!evaluate_junction(k)) return false;
      ok = true;
    } else {
      // A replay follows its own scene list instead of the conditions.
      if (path_contains_name(nodes_[jumps_[jump].to].name())) return true;
      ok = false;
    }
  }
  return ok;
}

std::string RoutesTree::next_scene(bool normal, bool record) {
  // At -1 no jump is taken and nothing is recorded; current_ is set directly, not through next_.
  if (current_ == -1) {
    // The start of the story (or of the replay): no jump is taken.
    if (normal) {
      if (node_count_ == 0) {
        Log::error(this, L"Route: %ls has no scenes", wide(source_).c_str());
        return {};
      }
      current_ = 0;
    } else {
      if (path_.empty()) {
        Log::error(this, L"Route: unable to find next scene for a replay, exit");
        return kEnd;
      }
      current_ = path_.front();
    }
    return node_name(current_);
  }

  int32_t chosen = -1;
  // Jumps are tried in file order and the first one chosen wins.
  if (jump_count_ > 0 && current_ < node_count_) {
    for (uint32_t i = out_start_[current_]; i < out_start_[current_ + 1]; ++i) {
      if (jump_chosen(out_jumps_[i], normal)) {
        chosen = out_jumps_[i];
        break;
      }
    }
  }
  if (chosen == -1) {
    // In normal play no passing jump returns an empty name and changes nothing.
    if (normal) return {};
    Log::error(this, L"Route: unable to find next scene for a replay, exit");
    return kEnd;
  }

  const auto jump = static_cast<uint16_t>(chosen);
  // Every junction of the chosen jump is passed on, in file order; apply_junction acts only on the
  // actions.
  for (uint32_t i = junction_start_[jump]; i < junction_start_[jump + 1]; ++i) {
    apply_junction(jump_junctions_[i]);
  }
  // Only normal play lists the jumps it took.
  if (normal) taken_jumps_.push_back(jump);
  if (record) {
    add_history(HistoryKind::Jump, jump);
    if (normal) jump_visited_[jump] = 1;
    // The whole history file is rewritten on each recorded jump.
    save_history(kHistoryPath);
  }
  const uint16_t from = jumps_[jump].from;
  const uint16_t to = jumps_[jump].to;
  // current_ stays until commit_next, so the pending node is both reported by current_node and
  // advanced by commit_next.
  next_ = to;
  const std::string from_name = node_name(from);
  const std::string to_name = node_name(to);
  VariablesOverlay::show(wide(from_name + " -> " + to_name));
  if (trace_log_ != nullptr) {
    trace(
        format("Route: Jump to scene %d (%s -> %s)", int{to}, from_name.c_str(), to_name.c_str()));
  }
  Log::success(this, L"Route: Jump to scene %i (%ls -> %ls) (visited:%i->%i)", int{to},
               wide(from_name).c_str(), wide(to_name).c_str(), int{node_visited_[from]},
               int{node_visited_[to]});

  // The jump's actions are applied and next_ set before this check, so a rejected target still
  // leaves them in effect.
  if (!normal && !path_.empty() && !path_contains_name(to_name)) {
    Log::error(this, L"Route: scene not a replay, exit");
    return kEnd;
  }
  return to_name;
}

void RoutesTree::commit_next(bool normal, bool record) {
  // With nothing pending the call does nothing, recording included.
  if (next_ == -1) return;
  if (record) {
    // In a playlist `current` is a position in the path, and so is the
    // recorded index.
    add_history(HistoryKind::Node, static_cast<uint16_t>(current_));
    // The node being left is marked visited, not the one entered.
    if (normal && current_ >= 0 && current_ < node_count_) node_visited_[current_] = 1;
    save_history(kHistoryPath);
  }
  current_ = next_;
  next_ = -1;
  Log::success(this, L"Routes: jump to next node");
}

std::string RoutesTree::next_in_path() {
  if (path_.empty()) {
    Log::error(this, L"Route: the playlist is empty");
    return kEnd;
  }
  // Positions, not node indices: next_ names a slot in path_, starting at 0.
  if (current_ == -1) {
    next_ = 0;
    return node_name(path_.front());
  }
  next_ = current_ + 1;
  // For example, with 3 scenes and current_ 2, next_ becomes 3 and END is returned.
  if (static_cast<size_t>(next_) >= path_.size()) return kEnd;
  return node_name(path_[static_cast<size_t>(next_)]);
}

bool RoutesTree::load_playlist(const std::string& path) {
  // The old path is cleared even when the new file cannot be opened.
  path_.clear();
  if (g_fs == nullptr) return false;
  const ScopedStream stream(g_fs->open(path));
  if (!stream.is_open()) return false;
  while (!stream->eof()) {
    const std::string line = stream->read_line();
    // One scene name per line; blank lines are skipped and unknown names are logged and left out.
    if (line.empty()) continue;
    const int node = find_node(line);
    if (node >= 0) {
      path_.push_back(static_cast<uint16_t>(node));
    } else {
      Log::error(this, L"Unable to find node to scene %ls", wide(line).c_str());
    }
  }
  // False when the file yields no known scene.
  return !path_.empty();
}

void RoutesTree::start_replay(uint16_t replay) {
  // The path is emptied even when the replay number is rejected.
  reset_path(false);
  if (replay >= replay_count_) {
    Log::error(this, L"Route: there is no replay %d (%d replays)", int{replay}, int{replay_count_});
    return;
  }
  for (uint16_t i = 0; i < replay_scene_count(replay); ++i) {
    const uint16_t node = replays_[replay].scenes[i];
    if (node < node_count_) path_.push_back(node);  // others were reported at load
  }
  if (debug_enabled) {
    Log::info(this, L"Replay scenes list:\n");
    for (uint16_t node : path_) Log::info(this, L"\t%ls\n", wide(nodes_[node].name()).c_str());
  }
}

void RoutesTree::travel_to(uint16_t node) {
  // Neither a jump nor its junction conditions are required: the node is appended even when no
  // jump leads to it; can_travel is the check for that.
  if (path_.empty() || node >= node_count_) {
    Log::error(this, L"Route: cannot travel to node %d", int{node});
    return;
  }
  // Every parallel jump counts: each one's actions apply and each is taken.
  const uint16_t from = path_.back();
  for (uint32_t i = out_start_[from]; i < out_start_[from + 1]; ++i) {
    const uint16_t jump = out_jumps_[i];
    if (jumps_[jump].to != node) continue;
    for (uint32_t k = junction_start_[jump]; k < junction_start_[jump + 1]; ++k) {
      apply_junction(jump_junctions_[k]);
    }
    taken_jumps_.push_back(jump);
  }
  // follow_automatic then extends the path past this node.
  path_.push_back(node);
  follow_automatic();
}

void RoutesTree::follow_automatic() {
  // An empty path leaves no current node.
  if (path_.empty()) {
    current_ = -1;
    return;
  }
  current_ = path_.back();
  // For example, 10 nodes allow 160 steps before the walk is taken for an endless loop.
  const int max_steps = kAutomaticStepsPerNode * node_count_;
  // The walk goes on only while the current node has kind kNodeChartScene.
  for (int step = 0; nodes_[current_].kind() == kNodeChartScene; ++step) {
    if (step == max_steps) {
      Log::error(this, L"Route: travel stopped after %d scenes; the route goes round in a loop",
                 step);
      break;
    }
    if (nodes_[current_].name() == kEnd) break;
    // Normal play without recording, so automatic steps leave no history and no visited marks.
    const std::string name = next_scene(true, false);
    if (name.empty()) break;
    commit_next(true, false);
    // A target named END ends the walk before it is appended, so it stays off the path.
    if (name == kEnd) break;
    path_.push_back(static_cast<uint16_t>(current_));
  }
  // The walk leaves no current node; the path holds the result.
  current_ = -1;
}
