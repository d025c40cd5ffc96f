/*
 * Checks the process-wide registry that every constructed Probe and every raw block joins, and the
 * text report built from it. Probe only passes a kind to the base constructor, and each Probe adds
 * one live entry. tracked_delete and tracked_free remove the entry and null the caller's pointer,
 * while forget drops an entry without freeing anything. Each test compares against the counts it
 * reads at its start, because all tests share the one registry. The per-kind report lines count
 * live entries, while the two totals only ever grow.
 */
#include "core/memory_manager.h"

#include <gtest/gtest.h>

#include <new>
#include <regex>
#include <thread>
#include <vector>

#include "core/uniobj.h"

namespace {

class Probe : private UniObj {
 public:
  // With no argument the kind is Objects, so a default Probe is counted on the report's last
  // category line.
  explicit Probe(ObjectKind kind = ObjectKind::Objects) : UniObj(0, kind) {}
  bool init() override { return true; }
};

// The value of one labelled line of the report ("\tFont: 2" -> 2).
uint64_t report_value(const std::string& report, const std::string& label) {
  // The label must start a line, after an optional tab, so "Memory" cannot match inside "Total
  // memory allocated". A label that is not found gives UINT64_MAX.
  const std::regex line("(^|\n)\t?" + label + ": ?([0-9]+)\n");
  std::smatch match;
  if (!std::regex_search(report, match, line)) return UINT64_MAX;
  return std::stoull(match[2]);
}

TEST(MemoryManager, TrackedDeleteLeavesTheRegistryAsItWasButCountsTheObject) {
  const size_t entries = MemoryManager::live_entries();
  const uint64_t created = report_value(MemoryManager::report(), "Total objects allocated");

  Probe* probe = new Probe(ObjectKind::Font);
  EXPECT_EQ(MemoryManager::live_entries(), entries + 1);
  // Removes the registry entry, destroys the object and sets probe to nullptr.
  tracked_delete(&probe);
  EXPECT_EQ(probe, nullptr);

  EXPECT_EQ(MemoryManager::live_entries(), entries);
  // The cumulative total keeps the deleted object. With 10 at the start, the report now reads 11,
  // even though live_entries is back at its starting value.
  EXPECT_EQ(report_value(MemoryManager::report(), "Total objects allocated"), created + 1);
}

TEST(MemoryManager, ReportListsBlocksAndCountsEachKind) {
  const std::string before = MemoryManager::report();
  // The label and size come back word for word as one report line, "RoutesTree::load #3: 1234".
  void* block = MemoryManager::alloc(1234, "RoutesTree::load #3");
  Probe* font = new Probe(ObjectKind::Font);
  Probe* script = new Probe(ObjectKind::Script);
  int texture_name = 7;
  MemoryManager::register_texture(&texture_name);

  const std::string report = MemoryManager::report();
  const size_t header = report.find("Dump of memory objects:\n");
  ASSERT_NE(header, std::string::npos);
  const size_t block_line = report.find("RoutesTree::load #3: 1234\n");
  ASSERT_NE(block_line, std::string::npos);
  // Each raw block gets its own line above the header, while objects appear below it only as
  // per-kind counts.
  EXPECT_LT(block_line, header) << "block lines come before the header";

  // The Memory category adds up block sizes, not block counts: a 1234-byte block on a Memory line
  // of 0 makes it 1234.
  EXPECT_EQ(report_value(report, "Memory"), report_value(before, "Memory") + 1234);
  EXPECT_EQ(report_value(report, "Font"), report_value(before, "Font") + 1);
  EXPECT_EQ(report_value(report, "Script"), report_value(before, "Script") + 1);
  EXPECT_EQ(report_value(report, "Texture"), report_value(before, "Texture") + 1);
  EXPECT_EQ(report_value(report, "Total memory allocated"),
            report_value(before, "Total memory allocated") + 1234);

  // The texture name was only registered, never allocated, so it leaves through forget rather than
  // a tracked free.
  MemoryManager::forget(&texture_name);
  tracked_delete(&font);
  tracked_delete(&script);
  tracked_free(&block);
  EXPECT_EQ(block, nullptr);
  const std::string after = MemoryManager::report();
  EXPECT_EQ(report_value(after, "Memory"), report_value(before, "Memory"));
  EXPECT_EQ(after.find("RoutesTree::load #3"), std::string::npos);
  // After the free, Memory falls back to its earlier value and the block's line is gone, but the
  // total keeps the 1234 bytes.
  EXPECT_EQ(report_value(after, "Total memory allocated"),
            report_value(before, "Total memory allocated") + 1234)
      << "the running total never decreases";
}

TEST(MemoryManager, ReportHasFourteenCategoriesInOrder) {
  const std::string report = MemoryManager::report();
  // Fourteen tab-indented category lines in this fixed order, then the two totals. The trailing $
  // requires the totals to end the report.
  const std::regex layout(
      "Dump of memory objects:\n\tStream: [0-9]+\n\tSave: [0-9]+\n\tNotice: [0-9]+\n"
      "\tScript: [0-9]+\n\tStyle: [0-9]+\n\tGUI Element: [0-9]+\n\tMenu: [0-9]+\n"
      "\tFont: [0-9]+\n\tAction: [0-9]+\n\tVideo: [0-9]+\n\tSound: [0-9]+\n"
      "\tTexture: [0-9]+\n\tMemory: [0-9]+\n\tObjects: [0-9]+\n"
      "Total objects allocated: [0-9]+\nTotal memory allocated: [0-9]+\n$");
  EXPECT_TRUE(std::regex_search(report, layout)) << report;
}

TEST(MemoryManager, NullPointersAreIgnored) {
  const size_t entries = MemoryManager::live_entries();
  Probe* none = nullptr;
  void* no_block = nullptr;
  tracked_delete(&none);
  tracked_free(&no_block);
  // forget(nullptr) also leaves the live count unchanged.
  MemoryManager::forget(nullptr);
  EXPECT_EQ(MemoryManager::live_entries(), entries);
}

TEST(MemoryManager, ObjectReconstructedAtTheSameAddressReplacesTheEntry) {
  const std::string before = MemoryManager::report();
  alignas(Probe) unsigned char storage[sizeof(Probe)];
  // Both objects live in local storage at one address. The second construction takes over the
  // first one's entry, so Video ends where it began and only Sound grows by one.
  Probe* first = new (storage) Probe(ObjectKind::Video);
  first->~Probe();  // destroyed without tracked_delete: stays listed
  Probe* second = new (storage) Probe(ObjectKind::Sound);

  const std::string report = MemoryManager::report();
  EXPECT_EQ(report_value(report, "Video"), report_value(before, "Video"));
  EXPECT_EQ(report_value(report, "Sound"), report_value(before, "Sound") + 1);

  // Dropping the entry before the manual destructor call leaves nothing registered and frees
  // nothing, because the storage is not heap memory.
  MemoryManager::forget(second);
  second->~Probe();
}

TEST(MemoryManager, ConcurrentUseKeepsTheRegistryConsistent) {
  const size_t entries = MemoryManager::live_entries();
  std::vector<std::thread> threads;
  // Four workers with 500 rounds each create and remove 2000 objects and 2000 blocks in total.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        Probe* probe = new Probe();
        void* block = MemoryManager::alloc(16, "test");
        tracked_free(&block);
        tracked_delete(&probe);
      }
    });
  }
  std::string report;
  // The main thread builds reports while the workers add and remove entries, so the report walk
  // runs alongside those changes.
  for (int i = 0; i < 20; ++i) report = MemoryManager::report();  // walks while others change it
  for (auto& thread : threads) thread.join();
  // Every addition was matched by a removal, so the count returns to its baseline.
  EXPECT_EQ(MemoryManager::live_entries(), entries);
}

}  // namespace
