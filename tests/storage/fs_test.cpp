/*
 * Tests FS against real files and LHB archives in a temporary directory: the order in which loose
 * files, language packages, addons and the main archive answer an open, extension rules, shared
 * ids, exists, listing, add_file and concurrent opens. open may rewrite the path it is given to
 * its normalised form, so the open_text helper reports both the contents and that path. Archives
 * are made with pack and checked through the log lines that LogCapture collects.
 */
#include "storage/fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "archive_fixture.h"
#include "core/memory_manager.h"
#include "storage/lhb.h"
#include "storage/stream.h"
#include "support/temp_dir.h"

namespace {

using storagetest::LogCapture;
using storagetest::pack;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

void put(const std::string& path, const std::string& content) {
  const auto parent = std::filesystem::path(path).parent_path();
  // Creates the parent directories first, so a nested path such as SE/X.OGG can be written.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  write_file(path, content);
}

// What open() serves for `path`, and the path it leaves behind.
struct Opened {
  std::string content;
  std::string path;
};

// The path is passed to open by reference through result.path, so whatever normalisation open
// applies stays in the result.
Opened open_text(FS& fs, const std::string& path) {
  Opened result{"", path};
  Stream* s = fs.open(result.path);
  if (s == nullptr) {
    // "<null>" and "<missing>" mark a null stream and a closed one (handle −1), so tests can
    // compare them like contents.
    result.content = "<null>";
  } else if (s->handle() == -1) {
    result.content = "<missing>";
  } else {
    // Reads the whole file at once; an empty file gives an empty string.
    std::string bytes(static_cast<size_t>(s->size()), '\0');
    s->read(bytes.data(), static_cast<int64_t>(bytes.size()));
    result.content = bytes;
  }
  tracked_delete(&s);
  return result;
}

TEST(FS, OpenSearchOrder) {
  TempDir dir;
  pack("DATA", {{"SCRIPT/A01.BRS", "main"},
                {"SCRIPT/B01.BRS", "main b01"},
                {"SE/X.OGG", "archived"},
                {"ENDROLL/E.OGV", "main endroll"}});
  // The language package holds an EN/ENDROLL entry as well, to show that a path which already
  // starts with EN is never redirected into it.
  pack("lang_EN", {{"EN/SCRIPT/A01.BRS", "localized"}, {"EN/ENDROLL/E.OGV", "wrongly redirected"}});
  put("SE/X.OGG", "loose");
  put("EN/SCRIPT/B01.BRS", "loose localized");

  FS fs("");
  ASSERT_TRUE(fs.init());
  // Mounting EN makes opens look for EN/ plus the path before the plain path.
  fs.mount_language("EN");
  EXPECT_EQ(fs.language(), "EN");

  struct Case {
    const char* path;
    const char* content;
    const char* normalised;
  };
  const Case cases[] = {
      {"script/a01.brs", "localized", "SCRIPT/A01.BRS"},   // localized variant in the package
      {"SCRIPT/B01.BRS", "loose localized", "SCRIPT/B01.BRS"},
      {"SE/X.OGG", "loose", "SE/X.OGG"},                   // a loose file beats every archive
      {"ENDROLL/E.OGV", "main endroll", "ENDROLL/E.OGV"},  // starts with EN: never redirected
      {"EN/SCRIPT/A01.BRS", "localized", "EN/SCRIPT/A01.BRS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Opened got = open_text(fs, c.path);
    EXPECT_EQ(got.content, c.content);
    EXPECT_EQ(got.path, c.normalised);
  }

  LogCapture log;
  // Only this one open runs while the log is captured, so the Info line comes from it.
  open_text(fs, "script/a01.brs");
  EXPECT_TRUE(log.contains(LogLevel::Info, L"Opened localization file: EN/SCRIPT/A01.BRS"));
}

// A lower-case language code still finds the upper-case localized names.
TEST(FS, LanguageCodeIsComparedUpperCased) {
  TempDir dir;
  pack("DATA", {{"SCRIPT/A01.BRS", "main"}});
  pack("lang_ru", {{"RU/SCRIPT/A01.BRS", "russian"}});
  FS fs("");
  ASSERT_TRUE(fs.init());
  fs.mount_language("ru");
  EXPECT_EQ(fs.language(), "ru");
  EXPECT_EQ(open_text(fs, "SCRIPT/A01.BRS").content, "russian");
  // RUN/X begins with the upper-cased code RU but isn't redirected, and it exists nowhere, so the
  // stream is closed.
  EXPECT_EQ(open_text(fs, "RUN/X").content, "<missing>") << "and ends without redirecting itself";
}

TEST(FS, ExtensionRules) {
  TempDir dir;
  // Opened as "extentions.ini" through open(), which upper-cases the name.
  put("EXTENTIONS.INI", "SE|BGM=.OGG|.WAV\r\n\r\nBG=.BAK\nnot a rule\n=.TXT\n");
  put("SE/X.WAV", "wave");
  put("BG/A.JPEG.BAK", "backup");
  put("NOTES.TXT", "notes");
  pack("DATA", {{"BGM/Y.OGG", "ogg in the archive"}, {"BGM/Y.WAV", "wav in the archive"}});
  FS fs("");
  ASSERT_TRUE(fs.init());

  // SE/X.OGG exists nowhere, so the next extension in the list, .WAV, finds the loose file.
  const Opened x = open_text(fs, "se/x");
  EXPECT_EQ(x.content, "wave");
  EXPECT_EQ(x.path, "SE/X.WAV");
  EXPECT_EQ(fs.normalise("bgm/y"), "BGM/Y.OGG") << "the list's order decides";
  // A path that already ends in a three-character extension is left as it is, apart from
  // upper-casing.
  EXPECT_EQ(fs.normalise("bg/a.png"), "BG/A.PNG") << "three-character extensions are complete";
  // .JPEG is four characters, so the BG rule still applies and .BAK is appended.
  EXPECT_EQ(fs.normalise("bg/a.jpeg"), "BG/A.JPEG.BAK");
  EXPECT_EQ(fs.normalise("notes"), "NOTES.TXT") << "an empty key matches every path";
  // No extension in the list finds a file, so only the upper-cased path comes back.
  EXPECT_EQ(fs.normalise("se/none"), "SE/NONE");
}

TEST(FS, ArchivesAreSearchedInNameOrder) {
  TempDir dir;
  pack("DATA", {{"ALL.TXT", "main"}, {"MAIN.TXT", "main only"}});
  pack("update_a", {{"ALL.TXT", "update_a"}, {"BU.TXT", "update_a bu"}});
  pack("addon_b", {{"ALL.TXT", "addon_b"}, {"BU.TXT", "addon_b bu"}});
  pack("addon_a", {{"ALL.TXT", "addon_a"}});
  // Not a valid index, so this addon is skipped with an error while the others still load.
  write_file("addon_c.lhb", "not an index");

  LogCapture log;
  FS fs("");
  ASSERT_TRUE(fs.init());
  EXPECT_TRUE(log.contains(LogLevel::Success, L"FS: Addon (addon_a) loaded normally"));
  EXPECT_TRUE(log.contains(LogLevel::Error, L"FS: Addon (addon_c) not loaded"));
  // Archives sort as addon_a, addon_b, DATA, update_a, and the first that has the name answers:
  // ALL.TXT comes from addon_a, and BU.TXT from addon_b rather than update_a.
  EXPECT_EQ(open_text(fs, "ALL.TXT").content, "addon_a");
  EXPECT_EQ(open_text(fs, "BU.TXT").content, "addon_b bu");
  EXPECT_EQ(open_text(fs, "MAIN.TXT").content, "main only");

  // Ids are shared between the archives: name_of and open_id take the first
  // archive that has a name for the id (addon_b's BU.TXT before the main
  // archive's MAIN.TXT, both id 10).
  EXPECT_EQ(fs.find("MAIN.TXT"), 10);
  EXPECT_EQ(fs.find("BU.TXT"), 10);
  EXPECT_EQ(fs.name_of(10), "BU.TXT");
  ScopedStream s(fs.open_id(10));
  ASSERT_TRUE(s.is_open());
  // "addon_b bu" is 10 bytes, which tells this stream apart from MAIN.TXT's "main only".
  EXPECT_EQ(s->size(), 10) << "addon_b bu";
  // An id that no archive names gives this fixed string.
  EXPECT_EQ(fs.name_of(12345), "INVALID_IDX :(");
  EXPECT_EQ(fs.find("NOWHERE"), -1);
}

TEST(FS, MissingFileGivesAClosedStream) {
  TempDir dir;
  FS fs("");
  // init succeeds with no archive at all, and only loose files can be opened.
  ASSERT_TRUE(fs.init()) << "no archive at all: loose files only";
  LogCapture log;
  EXPECT_EQ(open_text(fs, "SCRIPT/NONE.BRS").content, "<missing>");
  EXPECT_EQ(open_text(fs, "NOSLASH").content, "<missing>");
  // Errors name the file first, then its directory in brackets, empty when the path has no slash.
  EXPECT_TRUE(log.contains(LogLevel::Error, L"FS: File NONE.BRS[SCRIPT] doesn't exist"));
  EXPECT_TRUE(log.contains(LogLevel::Error, L"FS: File NOSLASH[] doesn't exist"));
  std::filesystem::create_directories("SCRIPT");
  EXPECT_EQ(open_text(fs, "SCRIPT").content, "<missing>") << "a directory is not a file";
  // With no main archive the data revision is 0.
  EXPECT_EQ(fs.data_revision(), 0);
  ScopedStream unknown(fs.open_id(0));
  // An unknown id gives a stream object that isn't open, not a null pointer.
  ASSERT_NE(unknown.get(), nullptr);
  EXPECT_EQ(unknown->handle(), -1);
}

TEST(FS, MainArchiveMountRules) {
  {
    TempDir dir;
    pack("DATA", {{"A", "a"}}, 42);
    pack("lang_EN", {{"EN/A", "en"}});
    FS fs("");
    ASSERT_TRUE(fs.init());
    // DATA, with its revision 42, is the main archive even though lang_EN is also present.
    EXPECT_EQ(fs.data_revision(), 42) << "DATA sorts before lang_EN";
  }
  {
    TempDir dir;
    write_file("DATA.lhb", "LHB!broken");
    LogCapture log;
    FS fs("");
    // A main archive with a broken index makes init fail outright.
    EXPECT_FALSE(fs.init());
    EXPECT_TRUE(log.contains(LogLevel::Error, L"FS: Unable to mount!"));
  }
}

TEST(FS, LanguagePackageThatFailsKeepsTheLanguage) {
  TempDir dir;
  pack("DATA", {});  // else the only archive, lang_EN, would be the main one
  pack("lang_EN", {{"EN/A.TXT", "en"}});
  FS fs("");
  ASSERT_TRUE(fs.init());
  fs.mount_language("EN");
  LogCapture log;
  fs.mount_language("XX");
  // A failed language mount keeps the old language code.
  EXPECT_EQ(fs.language(), "EN");
  EXPECT_TRUE(log.contains(LogLevel::Error, L"FS: unable to mount language package (XX)"));
  EXPECT_EQ(open_text(fs, "A.TXT").content, "<missing>") << "the failed package replaced the old one";
}

TEST(FS, ExistsNeedsDataAndFollowsTheLanguage) {
  TempDir dir;
  pack("DATA", {{"GONE.TXT", "x"}, {"HERE.TXT", "y"}});
  pack("lang_EN", {});
  put("EN/LOOSE.TXT", "l");
  put("EN/HERE.TXT", "l");
  std::string here = "here.txt";
  FS fs("");
  ASSERT_TRUE(fs.init());
  fs.mount_language("EN");
  // exists writes the normalised name back into its argument.
  EXPECT_TRUE(fs.exists(here, true));
  EXPECT_EQ(here, "HERE.TXT");
  std::string loose = "LOOSE.TXT";
  EXPECT_TRUE(fs.exists(loose, false)) << "the localized variant";
  // Deleting the part file keeps the entry in the index but removes its data, so exists reports
  // false.
  std::remove("DATA.001");
  std::string gone = "GONE.TXT";
  EXPECT_FALSE(fs.exists(gone, false)) << "an entry whose part file is missing has no data";
}

TEST(FS, ListFiles) {
  TempDir dir;
  for (const char* name : {"SAVES/b.LHSV", "SAVES/A.lhsv", "SAVES/.hidden.lhsv", "SAVES/c.txt",
                           "SAVES/x.lhsv.bak"}) {
    put(name, "");
  }
  std::filesystem::create_directories("SAVES/d.lhsv");
  FS fs("");
  const std::vector<std::string> expected = {"./SAVES/A.lhsv", "./SAVES/b.LHSV"};
  // The pattern matches case-insensitively and must match the whole name, which leaves out c.txt
  // and x.lhsv.bak; the hidden file and the d.lhsv directory are left out too, and the results
  // come back sorted, each with the directory prefixed.
  EXPECT_EQ(fs.list_files("./SAVES", "(.+)\\.LHSV"), expected);
  LogCapture log;
  // An invalid regular expression gives an empty list and an error line, not an exception.
  EXPECT_TRUE(fs.list_files("./SAVES", "(").empty());
  EXPECT_TRUE(log.contains(LogLevel::Error, L"FS: invalid file pattern"));
  EXPECT_TRUE(fs.list_files("./NOPE", ".*").empty());
}

TEST(FS, AddFile) {
  TempDir dir;
  pack("DATA", {{"OLD.TXT", "old"}});
  put("NEW/FILE.TXT", "new");
  {
    FS fs("");
    ASSERT_TRUE(fs.init());
    std::string path = "new/file.txt";
    // add_file upper-cases the path in place and returns the new id.
    EXPECT_EQ(fs.add_file(path), 10);
    EXPECT_EQ(path, "NEW/FILE.TXT");
    std::string missing = "missing.txt";
    // A path that doesn't exist gives −1 and is still upper-cased.
    EXPECT_EQ(fs.add_file(missing), -1);
    EXPECT_EQ(missing, "MISSING.TXT");
    std::string again = "Missing2";
    EXPECT_EQ(fs.add_file(again), -1);
    // The new entry is saved explicitly, and the check below reloads the archive from disk.
    ASSERT_TRUE(fs.main_archive()->rebuild_tables());
    ASSERT_TRUE(fs.main_archive()->save());
  }
  // Every name that failed in add_file is appended to files_error.lst, upper-cased, one per line.
  EXPECT_EQ(read_file("files_error.lst"), "MISSING.TXT\nMISSING2\n");
  LHB archive("DATA");
  ASSERT_TRUE(archive.load());
  EXPECT_EQ(archive.find("NEW/FILE.TXT"), 10);
}

// Lookups and opens from several threads at once, as the main thread and the
// script preload threads do after start-up.
TEST(FS, ConcurrentOpens) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  // Each file is 300 + i copies of the letter 'a' + i, so no two files share a length or contents.
  for (int i = 0; i < 10; ++i) files.emplace_back("F/" + std::to_string(i) + ".BIN", std::string(300 + i, 'a' + i));
  pack("DATA", files);
  put("F/LOOSE.BIN", "loose");
  FS fs("");
  ASSERT_TRUE(fs.init());
  // Mismatches are counted in an atomic because all three threads increment it; one loose file is
  // opened in each round alongside the archived ones.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& [name, content] : files) {
          if (open_text(fs, name).content != content) ++wrong;
        }
        if (open_text(fs, "F/LOOSE.BIN").content != "loose") ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
