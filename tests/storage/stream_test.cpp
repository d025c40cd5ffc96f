/*
 * Checks the Stream class in both back ends: a growable memory buffer and a file descriptor opened
 * by path. Memory streams come from Stream(size) or memory_with, and file streams from a path with
 * open flags. The tests cover seeking and growth, resizing, line and fixed-length string reads,
 * writing, and copying between the back ends. They also check that each stream is counted by
 * MemoryManager and released with tracked_delete.
 */
#include "storage/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "archive_fixture.h"
#include "core/memory_manager.h"
#include "support/temp_dir.h"

namespace {

using storagetest::memory_with;
using testsupport::TempDir;

TEST(Stream, MemorySeekWrapsAndGrows) {
  Stream* s = new Stream(10);
  EXPECT_EQ(s->handle(), 0);
  EXPECT_EQ(s->size(), 10);
  EXPECT_EQ(s->seek(-1, kSeekEnd), 9);
  // Seeking past the end of a memory stream grows it: 9 + 4 = 13 becomes the new size.
  EXPECT_EQ(s->seek(4, kSeekCur), 13);
  EXPECT_EQ(s->size(), 13);
  EXPECT_EQ(s->seek(-3, kSeekCur), 10);
  EXPECT_EQ(s->seek(5, 7), 10) << "an unknown whence leaves the position";
  tracked_delete(&s);
}

TEST(Stream, MemoryGrowthIsZeroed) {
  Stream* s = memory_with("ab");
  // Seeking to 6 and then writing one byte fills positions 2..5 with zeros.
  s->seek(6, kSeekSet);
  s->write("z", 1);
  ASSERT_EQ(s->size(), 7);
  EXPECT_EQ(std::memcmp(s->data(), "ab\0\0\0\0z", 7), 0);
  tracked_delete(&s);
}

TEST(Stream, ResizeToZeroFreesTheBuffer) {
  Stream* s = memory_with("content");
  s->seek(5, kSeekSet);
  // Resizing to zero releases the buffer and resets the position, and the next write allocates
  // again.
  s->resize(0);
  EXPECT_EQ(s->data(), nullptr);
  EXPECT_EQ(s->size(), 0);
  EXPECT_EQ(s->tell(), 0);
  s->write("new", 3);
  ASSERT_NE(s->data(), nullptr);
  EXPECT_EQ(std::memcmp(s->data(), "new", 3), 0);

  s->resize(1);  // shorter, non-zero: keeps the buffer and clamps the position
  EXPECT_EQ(s->size(), 1);
  EXPECT_EQ(s->tell(), 1);
  tracked_delete(&s);
}

TEST(Stream, ReadStopsAtTheEnd) {
  Stream* s = memory_with("0123456789");
  s->seek(3, kSeekSet);
  char buffer[100];
  EXPECT_EQ(s->read(buffer, 100), 7);
  EXPECT_EQ(s->tell(), 10);
  EXPECT_TRUE(s->eof());
  EXPECT_EQ(s->read(buffer, 100), 0);
  tracked_delete(&s);
}

TEST(Stream, ReadLineVariants) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Blank lines between CR LF pairs are skipped, yet a terminator at the very start yields one
  // empty line; a NUL ends reading for the rest of the stream.
  const Case cases[] = {
      {"CR LF pairs and blank lines", std::string("a\r\n\r\nb\n"), {"a", "b"}},
      {"leading terminator gives one empty line", std::string("\nx"), {"", "x"}},
      {"CR only", std::string("one\rtwo\r"), {"one", "two"}},
      {"last line without terminator", std::string("k=v\nlast"), {"k=v", "last"}},
      {"NUL ends the text", std::string("ab\0cd\nz", 7), {"ab"}},
  };
  for (const Case& c : cases) {
    Stream* s = memory_with(c.bytes);
    std::vector<std::string> lines;
    while (!s->eof() && lines.size() < 10) lines.push_back(s->read_line());
    EXPECT_EQ(lines, c.lines) << c.label;
    EXPECT_TRUE(s->eof()) << c.label;
    tracked_delete(&s);
  }
}

TEST(Stream, ReadLineOfALongLineTakesAtMostTheLimit) {
  Stream* s = memory_with(std::string(3000, 'x') + "\nend");
  // A line longer than kLineLimit is split: the first call returns kLineLimit characters, the next
  // the rest up to the newline.
  EXPECT_EQ(s->read_line().size(), static_cast<size_t>(Stream::kLineLimit));
  EXPECT_EQ(s->read_line(), std::string(3000 - Stream::kLineLimit, 'x'));
  EXPECT_EQ(s->read_line(), "end");
  tracked_delete(&s);
}

TEST(Stream, ReadStringStopsAtNulButConsumesTheLength) {
  Stream* s = memory_with(std::string("AB\0CDEFG", 8) + "rest");
  // The string stops at the NUL, but the position moves the full 8 bytes.
  EXPECT_EQ(s->read_string(8), "AB");
  EXPECT_EQ(s->tell(), 8);
  EXPECT_EQ(s->read_string(100), "rest") << "a length beyond the end reads what is there";
  EXPECT_EQ(s->size(), 12) << "reading never grows the stream";
  tracked_delete(&s);
}

TEST(Stream, MissingFileHasHandleMinusOne) {
  TempDir dir;
  Stream* s = new Stream("absent.bin", O_RDONLY);
  // A failed open leaves handle -1, and reads return 0.
  EXPECT_EQ(s->handle(), -1);
  char c;
  EXPECT_EQ(s->read(&c, 1), 0);
  tracked_delete(&s);
}

TEST(Stream, FileBackEndReadsWritesAndMeasures) {
  TempDir dir;
  Stream* out = new Stream("data.bin", O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_NE(out->handle(), -1);
  out->write_string("hello");
  // A wchar_t is written as four little-endian bytes, so the euro sign adds AC 20 00 00 and the
  // file is 5 + 4 = 9 bytes.
  out->write_wstring(L"\u20AC");
  EXPECT_EQ(out->size(), 9);
  EXPECT_EQ(out->tell(), 9) << "size keeps the position";
  tracked_delete(&out);
  EXPECT_EQ(testsupport::read_file("data.bin"), std::string("hello\xAC\x20\0\0", 9));

  Stream* in = new Stream("data.bin", O_RDONLY);
  // read_line stops at the first NUL and returns the 7 bytes before it.
  EXPECT_EQ(in->read_line(), std::string("hello\xAC \0\0", 9).substr(0, 7));
  in->seek(2, kSeekSet);
  in->resize(5);  // moves the position to the smaller of itself and the length
  EXPECT_EQ(in->tell(), 2);
  // On a file stream, resize only moves the position, to min(2, 5) = 2 and then min(2, 1) = 1.
  in->resize(1);
  EXPECT_EQ(in->tell(), 1);
  EXPECT_EQ(in->size(), 9) << "the file's length does not change";
  tracked_delete(&in);
}

TEST(Stream, FileDestructorRewindsBeforeClosing) {
  TempDir dir;
  testsupport::write_file("shared.bin", "0123456789");
  // Two descriptors sharing one open file description share the offset.
  Stream* s = new Stream("shared.bin", O_RDONLY);
  const int twin = dup(s->handle());
  // The destructor must leave the shared offset at 0, though the stream had moved it to 6.
  s->seek(6, kSeekSet);
  tracked_delete(&s);
  EXPECT_EQ(lseek(twin, 0, SEEK_CUR), 0);
  close(twin);
}

TEST(Stream, CopyToAndWriteTo) {
  TempDir dir;
  testsupport::write_file("src.bin", std::string(3 << 20, 'q') + "tail");
  Stream* file = new Stream("src.bin", O_RDONLY);
  Stream* copy = new Stream();
  // copy_to reads the whole file, 3 MiB plus 4 bytes, into the memory stream and leaves it at
  // position 0.
  file->copy_to(copy);
  EXPECT_EQ(copy->size(), (3 << 20) + 4);
  EXPECT_EQ(copy->tell(), 0) << "the target is rewound";
  EXPECT_EQ(std::memcmp(copy->data() + (3 << 20), "tail", 4), 0);

  Stream* out = new Stream("out.bin", O_WRONLY | O_CREAT | O_TRUNC);
  copy->seek(0, kSeekSet);
  copy->write_to(out);
  tracked_delete(&out);
  EXPECT_EQ(testsupport::read_file("out.bin"), testsupport::read_file("src.bin"));
  tracked_delete(&copy);
  tracked_delete(&file);
}

TEST(Stream, IsCountedAsAStream) {
  // live_entries counts tracked allocations, and one new Stream adds exactly one.
  const size_t entries = MemoryManager::live_entries();
  Stream* s = new Stream();
  EXPECT_EQ(MemoryManager::live_entries(), entries + 1);
  tracked_delete(&s);
  EXPECT_EQ(MemoryManager::live_entries(), entries);
}

}  // namespace
