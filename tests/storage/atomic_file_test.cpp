/*
 * Checks that AtomicFile writes land in a side file and replace the target only on commit. An
 * abandoned or failed write leaves the old contents and no .tmp file, and a path in a missing
 * directory never opens, fails to commit and creates nothing.
 */
#include "storage/atomic_file.h"

#include <gtest/gtest.h>

#include "storage/stream.h"
#include "support/temp_dir.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

TEST(AtomicFile, CommitReplacesTheWholeFile) {
  TempDir dir;
  write_file("GAME.INI", "old contents that are longer");
  {
    AtomicFile file("GAME.INI");
    ASSERT_TRUE(file.is_open());
    file.stream()->write_string("name=Lunhaven\n");
    // Until commit the writes go elsewhere, so the old, longer contents are still whole.
    EXPECT_EQ(read_file("GAME.INI"), "old contents that are longer") << "untouched until commit";
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read_file("GAME.INI"), "name=Lunhaven\n");
  EXPECT_FALSE(file_exists("GAME.INI.tmp"));
}

TEST(AtomicFile, AbandonedOrFailedWritesLeaveTheOldFile) {
  TempDir dir;
  write_file("HISTORY.DAT", "previous");
  {
    AtomicFile file("HISTORY.DAT");
    file.stream()->write_string("half");
    // destroyed without commit, as after an error half-way
  }
  EXPECT_EQ(read_file("HISTORY.DAT"), "previous");
  EXPECT_FALSE(file_exists("HISTORY.DAT.tmp"));

  {
    AtomicFile file("HISTORY.DAT");
    file.stream()->write_string("short");
    // After mark_failed, commit refuses and returns false, and the target stays as it was.
    file.mark_failed();
    EXPECT_FALSE(file.commit());
  }
  EXPECT_EQ(read_file("HISTORY.DAT"), "previous");
}

TEST(AtomicFile, MissingDirectoryFailsCleanly) {
  TempDir dir;
  AtomicFile file("missing/GlobalFlags.dat");
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(file.commit());
  // The missing directory is not created on the way.
  EXPECT_FALSE(file_exists("missing"));
}

}  // namespace
