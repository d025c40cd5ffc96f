/*
 * Builds an archive file for tests from in-memory name and content pairs. Each content is added
 * under its entry name through a fresh stream, then the archive's tables are rebuilt and it is
 * saved. Failures are reported as non-fatal expectations, so packing continues past a bad entry.
 */
#include "support/archive_pack.h"

#include <gtest/gtest.h>

#include "core/memory_manager.h"
#include "core/unicode.h"
#include "storage/lhb.h"
#include "storage/stream.h"

namespace testsupport {

void pack_archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
  LHB* archive = new LHB(name);
  for (const auto& [entry, content] : files) {
    ScopedStream source(new Stream());
    source->write(content.data(), static_cast<int64_t>(content.size()));
    // The write leaves the position at the end, so the stream is rewound before add_file is given
    // it.
    source->seek(0, kSeekSet);
    EXPECT_GE(archive->add_file(entry, source.get()), 0) << entry << ": " << wide_to_utf8(archive->last_error());
  }
  EXPECT_TRUE(archive->rebuild_tables());
  EXPECT_TRUE(archive->save()) << wide_to_utf8(archive->last_error());
  tracked_delete(&archive);
}

}  // namespace testsupport
