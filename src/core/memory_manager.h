// Process-wide registry of live engine objects, tracked raw blocks and texture
// names, and the memory report printed at exit. Every operation may be called
// from any thread; one mutex guards the registry and its counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

class UniObj;

class MemoryManager {
 public:
  enum class EntryKind : int32_t { Object = 0, Block = 1, Texture = 2 };

  static void register_object(UniObj* object);
  // Uninitialised block of `size` bytes, released with tracked_free. The tag
  // names the allocating method ("RoutesTree::load #3").
  static void* alloc(size_t size, const char* tag);
  static void register_block(void* block, size_t size, const char* tag);
  // `key` is the address of the variable holding a GL texture name.
  static void register_texture(const void* key);
  // Drops the entry without freeing: ownership went elsewhere.
  static void forget(const void* address);

  static void dump();
  // The report dump prints, as text.
  static std::string report();

  // Number of registry entries; used by tests to check that an operation
  // leaves nothing behind.
  static size_t live_entries();
};

// Releases an engine object: unregisters it, runs its virtual destructor and
// clears the caller's pointer. A null pointer is a no-op.
template <class T>
void tracked_delete(T** object) {
  if (object == nullptr || *object == nullptr) return;
  MemoryManager::forget(static_cast<const void*>(*object));
  delete *object;
  *object = nullptr;
}

// Releases a block from MemoryManager::alloc (or registered with
// register_block and allocated with malloc).
template <class T>
void tracked_free(T** block) {
  if (block == nullptr || *block == nullptr) return;
  MemoryManager::forget(static_cast<const void*>(*block));
  std::free(const_cast<void*>(static_cast<const void*>(*block)));
  *block = nullptr;
}
