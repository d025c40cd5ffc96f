/*
 * Keeps one registry map keyed by address that records engine objects, malloc blocks and
 * texture-name variables, each change made under the registry mutex. The register calls add or
 * replace an entry, forget drops one, and report walks the map to count live entries per kind and
 * list every block with its tag and size. The two totals only grow: forget never lowers them, so
 * they count everything ever registered rather than what is still live. dump prints the same
 * report on standard output.
 */
#include "core/memory_manager.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "core/uniobj.h"

namespace {

// One entry per address; registering an address that is already listed overwrites its entry.
struct RegistryEntry {
  MemoryManager::EntryKind kind;
  uint64_t size;
  UniObj* object;
  void* block;
  std::string tag;
  // Copied at registration: an object destroyed without tracked_delete stays
  // listed, and the report must not read it.
  ObjectKind object_kind;
};

// Printed beside counts[i], and counts is indexed by the ObjectKind value, so the labels must
// follow the enum's order.
constexpr const char* kKindLabels[kObjectKindCount] = {
    "Stream", "Save",    "Notice",  "Script", "Style", "GUI Element", "Menu",
    "Font",   "Action",  "Video",   "Sound",  "Texture", "Memory",    "Objects",
};

// Function-local statics: objects are created by static initialisers of other
// translation units (the stream back-ends), before main.
struct Registry {
  std::mutex lock;  // guards everything below
  std::map<const void*, RegistryEntry> entries;
  uint64_t objects_created = 0;
  uint64_t bytes_allocated = 0;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: used until exit
  return *instance;
}

}  // namespace

void MemoryManager::register_object(UniObj* object) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  ++r.objects_created;
  // Re-registering the same object replaces its entry but still raises objects_created again.
  r.entries[object] = RegistryEntry{EntryKind::Object, 1, object, nullptr, {}, object->object_kind()};
}

void* MemoryManager::alloc(size_t size, const char* tag) {
  // A zero-byte request still asks malloc for one byte, so a distinct non-null block is returned;
  // bytes_allocated grows by 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  register_block(block, size, tag);
  return block;
}

void MemoryManager::register_block(void* block, size_t size, const char* tag) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.bytes_allocated += size;
  // A null tag is stored as an empty string, so the report line then begins with ": ".
  r.entries[block] = RegistryEntry{EntryKind::Block, size, nullptr, block, tag ? tag : "", ObjectKind::Memory};
}

void MemoryManager::register_texture(const void* key) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.entries[key] = RegistryEntry{EntryKind::Texture, 1, nullptr, nullptr, {}, ObjectKind::Texture};
}

void MemoryManager::forget(const void* address) {
  if (address == nullptr) return;
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.entries.erase(address);
}

std::string MemoryManager::report() {
  Registry& r = registry();
  std::string out;
  uint64_t counts[kObjectKindCount] = {};
  std::lock_guard guard(r.lock);
  for (const auto& [address, entry] : r.entries) {
    switch (entry.kind) {
      case EntryKind::Block:
        // Blocks add their size, not 1, so the Memory line of the report shows bytes while every
        // other line counts entries.
        counts[static_cast<int>(ObjectKind::Memory)] += entry.size;
        out += entry.tag + ": " + std::to_string(entry.size) + "\n";
        break;
      case EntryKind::Texture:
        counts[static_cast<int>(ObjectKind::Texture)] += 1;
        break;
      case EntryKind::Object: {
        int kind = static_cast<int>(entry.object_kind);
        // A kind outside the label table is left out of the per-kind counts.
        if (kind >= 0 && kind < kObjectKindCount) counts[kind] += 1;
        break;
      }
    }
  }
  out += "Dump of memory objects:\n";
  for (int i = 0; i < kObjectKindCount; ++i) {
    out += "\t";
    out += kKindLabels[i];
    out += ": " + std::to_string(counts[i]) + "\n";
  }
  out += "Total objects allocated: " + std::to_string(r.objects_created) + "\n";
  out += "Total memory allocated: " + std::to_string(r.bytes_allocated) + "\n";
  return out;
}

void MemoryManager::dump() {
  std::string text = report();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

size_t MemoryManager::live_entries() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  return r.entries.size();
}
