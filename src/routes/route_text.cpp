#include "routes/route_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "core/text_line.h"
#include "core/unicode.h"
#include "routes/routes_tree.h"

namespace {

using routes_detail::load;
using routes_detail::store;

// ---- bytes the fields of a record leave unused ------------------------------

// Offsets, in record order, of the bytes no field of the record carries; the
// name lengths decide where each name's NUL sits.
void name_tail(std::vector<size_t>* out, size_t field, size_t size, size_t length) {
  // A name of length L in a field at offset F of size S takes F..F+L-1, with its NUL at F+L; the
  // rest is unused. Example: a node name "A" at offset 2, size 28, gives NUL at 3 and unused
  // 4..29. A name that fills the whole field has no NUL and no tail, because the loop starts past
  // the field's end.
  for (size_t i = field + length + 1; i < field + size; ++i) out->push_back(i);
}

std::vector<size_t> unused_bytes(const RouteNode& node) {
  // Bytes 0 and 1 are the reserved pair. The kind and position fields fill every byte after the
  // name.
  std::vector<size_t> at{0, 1};
  name_tail(&at, offsetof(RouteNode, name_field), RouteNode::kNameSize, node.name().size());
  return at;
}

std::vector<size_t> unused_bytes(const ReplayEntry& replay) {
  std::vector<size_t> at;
  name_tail(&at, 0, ReplayEntry::kNameSize, replay.name().size());
  // Scene slots start at offset 34, two bytes each. With scene_count 2, bytes 38..93 are unused. A
  // count above 30 is clamped, so every slot counts as used. The count itself (offsets 32..33) is
  // always a field.
  const size_t used = std::min(replay.scene_count, ReplayEntry::kMaxScenes);
  for (size_t i = offsetof(ReplayEntry, scenes) + 2 * used; i < sizeof(ReplayEntry); ++i)
    at.push_back(i);
  return at;
}

// Nullopt for types whose bytes are all written out.
std::optional<std::vector<size_t>> unused_bytes(const RouteJunction& junction) {
  std::vector<size_t> at;
  // Offsets are from the record's start; data begins at 6. Flag and SetFlag use 6..8, Feeling uses
  // 6..7, and Nothing uses none of data. Variable types put their value at 6..7 and a 16-byte name
  // at 8..23, so only the name tail is unused. Relation has two 8-byte names at 8 and 16.
  const auto range = [&](size_t from) {
    for (size_t i = from; i < sizeof(RouteJunction); ++i) at.push_back(i);
  };
  switch (junction.type()) {
    case JunctionType::Flag:
    case JunctionType::SetFlag: range(9); break;
    case JunctionType::Feeling: range(8); break;
    case JunctionType::Nothing: range(6); break;
    case JunctionType::VarEqual:
    case JunctionType::VarAtMost:
    case JunctionType::VarAbove:
    case JunctionType::VarNotEqual:
    case JunctionType::SetVar:
    case JunctionType::AddVar:
      name_tail(&at, 8, RouteJunction::kNameSize, junction.name().size());
      break;
    case JunctionType::Relation:
      name_tail(&at, 8, RouteJunction::kRelationNameSize, junction.first_name().size());
      name_tail(&at, 16, RouteJunction::kRelationNameSize, junction.second_name().size());
      break;
    // Unknown types give no list, because describe writes all 18 data bytes of them as hex.
    default: return std::nullopt;
  }
  return at;
}

// ---- writing the text -------------------------------------------------------

// " pad HEX" of the unused bytes up to the last one that is not zero.
std::string pad_text(const void* record, const std::vector<size_t>& unused) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  std::vector<uint8_t> pad;
  for (size_t at : unused) pad.push_back(bytes[at]);
  while (!pad.empty() && pad.back() == 0) pad.pop_back();
  return pad.empty() ? std::string() : " pad " + hex_text(pad.data(), pad.size());
}

bool plain_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// The one word that can follow a bare name where a name could stand as
// well: the end of a replay's scene list.
constexpr std::string_view kPadWord = "pad";

std::string quoted_if_needed(std::string_view name) {
  bool plain = !name.empty();
  for (char c : name) plain = plain && plain_name_char(c);
  // Bare names may contain only these characters and must not be empty. "pad" is quoted because
  // the replay parser stops its scene list at a bare "pad".
  plain = plain && name != kPadWord;
  return plain ? std::string(name) : quoted_text(name);
}

std::string integer_text(long long value) { return std::to_string(value); }

// ---- reading the text -------------------------------------------------------

using Failure = TextFailure;
using Line = TextLine;

// A node named in a jump or replay: resolved once every node is known.
struct NodeRef {
  std::string name;
  // Stays -1 when the reference is a name.
  long long index = -1;  // set for #INDEX
  // The source line, so that a resolution error after parsing points back to it.
  size_t line = 0;
};

NodeRef node_ref(Line& line, size_t number) {
  const TextToken& token = line.take("a node");
  NodeRef ref;
  ref.line = number;
  // An unquoted "#12" is index 12, while a quoted "#12" is a node name. The length limit admits
  // "#65535" (6 characters) but not longer spellings such as "#0000001".
  if (!token.quoted && token.text.size() > 1 && token.text[0] == '#') {
    ref.index = std::strtoll(token.text.c_str() + 1, nullptr, 10);
    if (token.text.size() > 6 || ref.index > 65535) throw Failure{"no node can be " + token.text};
  } else {
    ref.name = token.text;
  }
  return ref;
}

// Fills the unused bytes from "pad HEX", if the line has it.
void apply_pad(Line& line, void* record, const std::vector<size_t>& unused) {
  // Pad bytes fill the unused offsets in list order. Offsets beyond the pad's length keep the zero
  // the caller initialised them with.
  if (!line.accept("pad")) return;
  const std::vector<uint8_t> pad = line.hex_bytes("the pad");
  if (pad.size() > unused.size()) {
    throw Failure{"the pad has " + integer_text(static_cast<long long>(pad.size())) +
                  " bytes, but only " + integer_text(static_cast<long long>(unused.size())) +
                  " are unused"};
  }
  auto* bytes = static_cast<uint8_t*>(record);
  for (size_t i = 0; i < pad.size(); ++i) bytes[unused[i]] = pad[i];
}

RouteJunction parse_junction(Line& line, uint16_t jump) {
  // Zero-initialised, so names copied without a NUL are terminated unless they fill their field,
  // and unset bytes read back as zero padding.
  RouteJunction junction{};
  junction.jump = jump;
  const auto set_type = [&](JunctionType type) {
    junction.type_value = static_cast<uint32_t>(type);
  };
  const auto set_name = [&](size_t offset, const std::string& name) {
    // Offsets are given as record offsets; data starts at record offset 6, hence the subtraction.
    std::memcpy(junction.data + offset - 6, name.data(), name.size());
  };
  const auto set_value = [&](long long value) {
    store(junction.data, static_cast<int16_t>(value));
  };

  if (line.accept("if")) {
    if (line.accept("flag")) {
      set_type(JunctionType::Flag);
      store(junction.data + 1, static_cast<uint16_t>(line.integer("a flag number", 0, 65535)));
      line.expect("=");
      junction.data[0] = static_cast<uint8_t>(line.integer("a flag state", 0, 255));
    } else if (line.accept("FEELING")) {
      set_type(JunctionType::Feeling);
      line.expect("=");
      set_value(line.integer("a value", -32768, 32767));
    } else {
      line.expect("var");
      const std::string name = line.name("a variable name", RouteJunction::kNameSize);
      JunctionType type;
      if (line.accept("=")) {
        type = JunctionType::VarEqual;
      } else if (line.accept("<=")) {
        type = JunctionType::VarAtMost;
      } else if (line.accept(">")) {
        type = JunctionType::VarAbove;
      } else if (line.accept("!=")) {
        type = JunctionType::VarNotEqual;
      } else {
        throw Failure{"expected =, <=, > or != after the variable"};
      }
      // A second "var" makes this a RELATION between two variables, which exists only for <= and
      // >.
      if (line.accept("var")) {
        if (type != JunctionType::VarAtMost && type != JunctionType::VarAbove) {
          throw Failure{"two variables compare only with <= or >"};
        }
        // The first name was read with the 16-byte limit of a single variable, but a RELATION
        // stores it in 8 bytes.
        if (name.size() > RouteJunction::kRelationNameSize) {
          throw Failure{"variables compared with each other have at most 8 bytes"};
        }
        set_type(JunctionType::Relation);
        set_name(8, name);
        set_name(16, line.name("a variable name", RouteJunction::kRelationNameSize));
        // <= is stored as 0 and > as 1 by default. "op N" keeps any other non-zero value for >,
        // which describe writes back the same way. Example: "if var A > var B op 3" stores 3.
        long long op = type == JunctionType::VarAtMost ? 0 : 1;
        if (line.accept("op")) {
          op = line.integer("the operator", -32768, 32767);
          if ((op == 0) != (type == JunctionType::VarAtMost)) {
            throw Failure{"the operator value must be 0 for <= and not 0 for >"};
          }
        }
        set_value(op);
      } else {
        set_type(type);
        set_value(line.integer("a value", -32768, 32767));
        set_name(8, name);
      }
    }
  } else if (line.accept("nothing")) {
    set_type(JunctionType::Nothing);
  } else if (line.accept("set")) {
    if (line.accept("flag")) {
      set_type(JunctionType::SetFlag);
      store(junction.data + 1, static_cast<uint16_t>(line.integer("a flag number", 0, 65535)));
      line.expect("=");
      junction.data[0] = static_cast<uint8_t>(line.integer("a flag value", 0, 255));
    } else {
      line.expect("var");
      set_type(JunctionType::SetVar);
      set_name(8, line.name("a variable name", RouteJunction::kNameSize));
      line.expect("=");
      set_value(line.integer("a value", -32768, 32767));
    }
  } else if (line.accept("add")) {
    line.expect("var");
    set_type(JunctionType::AddVar);
    set_name(8, line.name("a variable name", RouteJunction::kNameSize));
    set_value(line.integer("a delta", -32768, 32767));
  } else if (line.accept("junction")) {
    // The raw form is accepted only for types that have no named form; unused_bytes returns a list
    // for every named type, and that list's presence rejects it. Missing trailing data bytes stay
    // zero.
    junction.type_value = static_cast<uint32_t>(line.integer("a junction type", 0, UINT32_MAX));
    if (unused_bytes(junction))
      throw Failure{"junction types 0 to 6 and 9 to 12 are written by name"};
    if (!line.done()) {
      const std::vector<uint8_t> bytes = line.hex_bytes("the junction's bytes");
      if (bytes.size() > sizeof junction.data)
        throw Failure{"a junction has 18 bytes after its jump"};
      std::memcpy(junction.data, bytes.data(), bytes.size());
    }
    // No pad follows, because the hex already covers every data byte.
    return junction;
  } else {
    throw Failure{"expected a junction (if, set, add, nothing or junction)"};
  }
  // Every type reaching here is a named one, so unused_bytes returned a list and the dereference
  // holds.
  apply_pad(line, &junction, *unused_bytes(junction));
  return junction;
}

bool is_junction_start(const Line& line) {
  // A line starting with one of these words is a junction of the most recent jump.
  for (const char* word : {"if", "set", "add", "nothing", "junction"}) {
    if (line.next_is(word)) return true;
  }
  return false;
}

// Appends the bytes of one table.
template <class T>
void append_records(std::string* bytes, const std::vector<T>& records) {
  // The records are packed structs, so a table's bytes are exactly its records laid end to end.
  bytes->append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(T));
}

}  // namespace

// ---- RouteText --------------------------------------------------------------

std::string RouteText::name_text(std::string_view name) { return quoted_if_needed(name); }

std::string RouteText::describe(const RouteJunction& junction) {
  const std::string value = integer_text(junction.value());
  const auto var = [](std::string_view name) { return quoted_if_needed(name); };
  switch (junction.type()) {
    case JunctionType::Flag:
      return "if flag " + integer_text(junction.flag_number()) + " = " +
             integer_text(junction.flag_state());
    case JunctionType::VarEqual: return "if var " + var(junction.name()) + " = " + value;
    case JunctionType::VarAtMost: return "if var " + var(junction.name()) + " <= " + value;
    case JunctionType::VarAbove: return "if var " + var(junction.name()) + " > " + value;
    case JunctionType::VarNotEqual: return "if var " + var(junction.name()) + " != " + value;
    case JunctionType::Feeling: return "if FEELING = " + value;
    case JunctionType::Relation: {
      std::string text = "if var " + var(junction.first_name()) +
                         (junction.value() == 0 ? " <= var " : " > var ") +
                         var(junction.second_name());
      // Values 0 and 1 are what "<=" and ">" produce without "op", so only other values need it.
      if (junction.value() != 0 && junction.value() != 1) text += " op " + value;
      return text;
    }
    case JunctionType::Nothing: return "nothing";
    case JunctionType::SetFlag:
      return "set flag " + integer_text(junction.flag_number()) + " = " +
             integer_text(junction.flag_state());
    case JunctionType::SetVar: return "set var " + var(junction.name()) + " = " + value;
    case JunctionType::AddVar: return "add var " + var(junction.name()) + " " + value;
  }
  // Reached only for types the switch does not name. Their data is written up to the last non-zero
  // byte, which parse_junction's zero-filled record restores.
  size_t used = sizeof junction.data;
  while (used > 0 && junction.data[used - 1] == 0) --used;
  std::string text = "junction " + integer_text(junction.type_value);
  if (used > 0) text += " " + hex_text(junction.data, used);
  return text;
}

bool RouteText::compile(const std::string& text, const std::string& source, std::string* bytes,
                        std::string* error) {
  RouteHeader header{};
  std::memcpy(header.magic, kRoutesMagic, sizeof header.magic);
  header.version = kRoutesVersion;
  std::vector<RouteNode> nodes;
  std::vector<RouteJump> jumps;
  std::vector<std::pair<NodeRef, NodeRef>> jump_refs;
  std::vector<RouteJunction> junctions;
  std::vector<ReplayEntry> replays;
  std::vector<std::vector<NodeRef>> replay_refs;
  constexpr size_t kMaxRecords = 65535;

  size_t number = 0;
  // Turns a failure into "source:line: message" and returns false, so callers can write return
  // fail(...).
  const auto fail = [&](size_t line, const std::string& what) {
    *error = source + ":" + std::to_string(line) + ": " + what;
    return false;
  };
  const auto room = [&](size_t count, const char* what) {
    // Header counts are 16-bit; checking before each append keeps every table at 65535 records or
    // fewer.
    if (count >= kMaxRecords)
      throw Failure{std::string("a route file holds at most 65535 ") + what};
  };

  size_t start = 0;
  // The text after the last newline is also read as a line. When the text ends with a newline,
  // that piece is empty and is skipped by line.done().
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string raw = text.substr(start, end - start);
    start = end + 1;
    // Line numbers count from 1, including blank and skipped lines, so errors match the editor's.
    ++number;
    try {
      Line line(raw);
      if (line.done()) continue;
      if (line.accept("reserved")) {
        header.reserved = static_cast<uint16_t>(line.integer("the reserved field", 0, 65535));
      } else if (line.accept("node")) {
        room(nodes.size(), "nodes");
        RouteNode node{};
        const std::string name = line.name("a node name", RouteNode::kNameSize);
        std::memcpy(node.name_field, name.data(), name.size());
        line.expect("kind");
        node.set_kind(static_cast<uint32_t>(line.integer("a kind", 0, UINT32_MAX)));
        line.expect("at");
        const float x = line.real("x");
        node.set_position(x, line.real("y"));
        apply_pad(line, &node, unused_bytes(node));
        nodes.push_back(node);
      } else if (line.accept("jump")) {
        room(jumps.size(), "jumps");
        NodeRef from = node_ref(line, number);
        line.expect("->");
        NodeRef to = node_ref(line, number);
        jump_refs.emplace_back(std::move(from), std::move(to));
        // A placeholder record; its ends are resolved after all lines, so a jump may name nodes
        // defined further down.
        jumps.push_back({});
      } else if (line.accept("on")) {
        room(junctions.size(), "junctions");
        const auto jump = static_cast<uint16_t>(line.integer("a jump number", 0, 65534));
        // "on N" may refer only to a jump already read, because jumps.size() counts the jump lines
        // so far.
        if (jump >= jumps.size()) {
          throw Failure{"jump " + integer_text(jump) + " is not defined above this line"};
        }
        junctions.push_back(parse_junction(line, jump));
      } else if (line.accept("replay")) {
        room(replays.size(), "replays");
        ReplayEntry replay{};
        const std::string name = line.name("a replay variable", ReplayEntry::kNameSize);
        std::memcpy(replay.name_field, name.data(), name.size());
        std::vector<NodeRef> scenes;
        // A replay's scene list runs to the end of the line or to a bare "pad".
        while (!line.done() && !line.next_is("pad")) {
          if (scenes.size() == ReplayEntry::kMaxScenes)
            throw Failure{"a replay holds at most 30 scenes"};
          scenes.push_back(node_ref(line, number));
        }
        // At most 30 scenes were accepted above, so the count fits the slots.
        replay.scene_count = static_cast<uint16_t>(scenes.size());
        apply_pad(line, &replay, unused_bytes(replay));
        replays.push_back(replay);
        replay_refs.push_back(std::move(scenes));
      } else {
        if (!is_junction_start(line)) {
          throw Failure{"expected node, jump, replay, on, reserved or a junction"};
        }
        if (jumps.empty()) throw Failure{"a junction belongs under a jump line"};
        room(junctions.size(), "junctions");
        // A bare junction attaches to the last jump read so far.
        junctions.push_back(parse_junction(line, static_cast<uint16_t>(jumps.size() - 1)));
      }
      line.end();
    } catch (const Failure& failure) {
      return fail(number, failure.message);
    }
  }

  // Node names: a name must name exactly one node.
  std::map<std::string, long long> by_name;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string name(nodes[i].name());
    // A name used by more than one node is marked -2 and can then be reached only as #INDEX.
    by_name[name] = by_name.count(name) ? -2 : static_cast<long long>(i);
  }
  const auto resolve = [&](const NodeRef& ref, uint16_t* index) {
    long long found = ref.index;
    if (found < 0) {
      const auto it = by_name.find(ref.name);
      if (it == by_name.end()) return fail(ref.line, "no node is named \"" + ref.name + "\"");
      if (it->second == -2) {
        return fail(ref.line, "several nodes are named \"" + ref.name + "\"; name it as #INDEX");
      }
      found = it->second;
    } else if (found >= static_cast<long long>(nodes.size())) {
      return fail(ref.line, "there is no node #" + integer_text(found));
    }
    *index = static_cast<uint16_t>(found);
    return true;
  };
  for (size_t j = 0; j < jumps.size(); ++j) {
    if (!resolve(jump_refs[j].first, &jumps[j].from) ||
        !resolve(jump_refs[j].second, &jumps[j].to)) {
      return false;
    }
  }
  for (size_t r = 0; r < replays.size(); ++r) {
    for (size_t i = 0; i < replay_refs[r].size(); ++i) {
      // Each reference fills scene slot i; slots past the list stay zero or keep the pad written
      // there.
      if (!resolve(replay_refs[r][i], &replays[r].scenes[i])) return false;
    }
  }

  header.node_count = static_cast<uint16_t>(nodes.size());
  header.jump_count = static_cast<uint16_t>(jumps.size());
  header.junction_count = static_cast<uint16_t>(junctions.size());
  header.replay_count = static_cast<uint16_t>(replays.size());
  // The output order is header, nodes, jumps, junctions and replays, matching the counts in the
  // header.
  bytes->assign(reinterpret_cast<const char*>(&header), sizeof header);
  append_records(bytes, nodes);
  append_records(bytes, jumps);
  append_records(bytes, junctions);
  append_records(bytes, replays);
  return true;
}

std::string RouteText::decompile(const RoutesTree& tree) {
  std::string text =
      "# Story graph for `qvtool routes compile`.\n"
      "# node NAME kind KIND at X Y    one scene; kind 2 is drawn on the route chart\n"
      "# jump FROM -> TO               tried in file order; the lines below are its junctions\n"
      "# replay VARIABLE SCENE...      unlocked while VARIABLE is 1\n";
  if (tree.header().reserved != 0)
    text += "\nreserved " + integer_text(tree.header().reserved) + "\n";

  // A name that several nodes share is written as #INDEX.
  std::map<std::string_view, int> uses;
  for (uint16_t i = 0; i < tree.node_count(); ++i) ++uses[tree.node(i).name()];
  const auto ref = [&](uint16_t index) {
    // Unique names are written as names, while shared names and indices past the node table are
    // written as #INDEX.
    if (index < tree.node_count() && uses[tree.node(index).name()] == 1) {
      return quoted_if_needed(tree.node(index).name());
    }
    // Appended rather than "#" + text, which GCC 12 at -O3 warns about
    // wrongly (-Wrestrict).
    std::string text = "#";
    text += integer_text(index);
    return text;
  };

  if (tree.node_count() > 0) text += "\n";
  for (uint16_t i = 0; i < tree.node_count(); ++i) {
    const RouteNode& node = tree.node(i);
    text += "node " + quoted_if_needed(node.name()) + " kind " + integer_text(node.kind()) +
            " at " + float_text(node.x()) + " " + float_text(node.y()) +
            pad_text(&node, unused_bytes(node)) + "\n";
  }

  const auto junction_line = [&](const RouteJunction& junction) {
    const auto unused = unused_bytes(junction);
    return describe(junction) + (unused ? pad_text(&junction, *unused) : std::string()) + "\n";
  };
  // Junctions sit under their jump as long as the file keeps them in jump
  // order; from the first one that goes back to an earlier jump, each names
  // its jump, so that the file's order stays.
  if (tree.jump_count() > 0) text += "\n";
  uint16_t next_junction = 0;
  bool nesting = true;
  // Example: junctions owned by jumps 0, 0, 1 and 0. Jump 0 takes the first two, and jump 1 takes
  // the third. The fourth goes back to jump 0, so nesting stops and it is written as "on 0 …". An
  // owner greater than j only skips jumps without junctions, so nesting continues.
  for (uint16_t j = 0; j < tree.jump_count(); ++j) {
    text += "jump " + ref(tree.jump(j).from) + " -> " + ref(tree.jump(j).to) + "\n";
    while (nesting && next_junction < tree.junction_count()) {
      const uint16_t owner = tree.junction(next_junction).jump;
      if (owner != j) {
        nesting = owner > j;
        break;
      }
      text += "  " + junction_line(tree.junction(next_junction++));
    }
  }
  // Every junction not nested under a jump is written with its jump number, in file order.
  if (next_junction < tree.junction_count()) text += "\n";
  for (uint16_t k = next_junction; k < tree.junction_count(); ++k) {
    text += "on " + integer_text(tree.junction(k).jump) + " " + junction_line(tree.junction(k));
  }

  if (tree.replay_count() > 0) text += "\n";
  for (uint16_t r = 0; r < tree.replay_count(); ++r) {
    const ReplayEntry& replay = tree.replay(r);
    text += "replay " + quoted_if_needed(replay.name());
    // Scene references use ref, so shared names appear as #INDEX here too.
    for (uint16_t i = 0; i < tree.replay_scene_count(r); ++i) {
      text += ' ';
      text += ref(replay.scenes[i]);
    }
    text += pad_text(&replay, unused_bytes(replay)) + "\n";
  }
  return text;
}

std::string RouteText::dot(const RoutesTree& tree) {
  // Labels are UTF-8 (malformed bytes replaced) with DOT's escapes; control
  // characters become "?".
  const auto label = [](std::string_view raw) {
    // Passing the name through wide characters and back replaces malformed UTF-8 before the name
    // goes into the DOT file.
    const std::string text = wide_to_utf8(utf8_to_wide(raw));
    std::string escaped;
    for (char c : text) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return escaped;
  };
  // Colours follow the legend written in the graph's header comment; any other kind is white.
  const auto colour = [](uint32_t kind) {
    switch (kind) {
      case 0: return "#d9d9d9";
      case 1: return "#fdbf6f";
      case 2: return "#a6cee3";
      default: return "#ffffff";
    }
  };

  std::string text =
      "// Story graph: grey kind 0, orange kind 1, blue kind 2 (chart scenes).\n"
      "digraph routes {\n"
      "  graph [rankdir=LR, fontname=\"DejaVu Sans\"];\n"
      "  node [shape=box, style=\"rounded,filled\", fontname=\"DejaVu Sans\"];\n"
      "  edge [fontname=\"DejaVu Sans\", fontsize=10];\n";
  for (uint16_t i = 0; i < tree.node_count(); ++i) {
    const RouteNode& node = tree.node(i);
    text += "  n" + integer_text(i) + " [label=\"" + label(node.name()) + "\", fillcolor=\"" +
            colour(node.kind()) + "\"];\n";
  }
  // All the junctions of one jump are collected into one edge label, each followed by DOT's
  // left-aligned line break "\l". Junctions whose jump index is outside the jump table are left
  // out.
  std::vector<std::string> labels(tree.jump_count());
  for (uint16_t k = 0; k < tree.junction_count(); ++k) {
    const RouteJunction& junction = tree.junction(k);
    if (junction.jump < tree.jump_count())
      labels[junction.jump] += label(describe(junction)) + "\\l";
  }
  for (uint16_t j = 0; j < tree.jump_count(); ++j) {
    // A jump that fails jump_valid becomes a DOT comment instead of an edge, so the graph never
    // names a node that was not declared.
    if (!tree.jump_valid(j)) {
      text += "  // jump " + integer_text(j) + " leads past the nodes\n";
      continue;
    }
    text += "  n" + integer_text(tree.jump(j).from) + " -> n" + integer_text(tree.jump(j).to);
    if (!labels[j].empty()) text += " [label=\"" + labels[j] + "\"]";
    text += ";\n";
  }
  return text + "}\n";
}
