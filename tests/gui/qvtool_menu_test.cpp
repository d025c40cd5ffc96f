// qvtool menu compile|decompile|show, run as a program in a game directory
// made by the test.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "gui/gui_menu_file.h"
#include "gui_fixture.h"
#include "storage/lhb.h"
#include "storage/stream.h"
#include "support/temp_dir.h"

namespace {

using guitest::qvtool;
using guitest::ToolRun;

// Each test gets its own temporary directory with the style written loose on disk and the two
// pictures inside the game archive; ids_ holds their archive ids in the order BG, OPTIONS.
class QvtoolMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    rendertest::put_file("SYSTEM/STYLES/TEST.STL", guitest::test_style_text());
    rendertest::put_file("SYSTEM/STYLES/TEST.PNG", guitest::test_atlas_png());
    LHB* archive = new LHB("game");
    uint8_t shade = 0;
    for (const char* name : {"SYSTEM/MENU/BG.PNG", "SYSTEM/MENU/OPTIONS.PNG"}) {
      Stream* source = new Stream();
      // Different pictures: the archive stores identical content once.
      const std::string png = rendertest::solid_png(2, 2, {++shade, 2, 3, 255});
      source->write(png.data(), static_cast<int64_t>(png.size()));
      source->seek(0, kSeekSet);
      ids_.push_back(archive->add_file(name, source));
      tracked_delete(&source);
    }
    ASSERT_TRUE(archive->rebuild_tables());
    ASSERT_TRUE(archive->save());
    tracked_delete(&archive);
  }

  testsupport::TempDir dir_;
  std::vector<int32_t> ids_;
};

// The OPTIONS picture is named in lower case while the archive holds it in upper case; the
// compiled id must still match, as the engine would find it. Pages are numbered by position, and
// "do page" names a page by name.
constexpr const char* kMenuText =
    "menu style \"TEST\" background \"SYSTEM/MENU/BG.PNG\" show_height 0.2\n"
    "page 0 \"MAIN\"\n"
    "page 1 \"OPTIONS\" picture \"system/menu/options.png\" hold_open 1\n"
    "button page \"MAIN\" entry \"ButtonStd\" text 3 at 0.1 0.1 size 0.3 0.1 do page \"OPTIONS\"\n"
    "checkbox page \"OPTIONS\" entry \"Box\" at 0.1 0.1 size 0.3 0.1 do setting mute\n"
    "trackbar page \"OPTIONS\" entry \"Bar\" at 0.1 0.3 size 0.3 0.1 do setting voice_volume\n";

TEST_F(QvtoolMenu, CompilesFileNamesToIdsAndDecompilesToTheSameBytes) {
  testsupport::write_file("menu.txt", kMenuText);
  ToolRun run = qvtool({"menu", "compile", "menu.txt", "MAIN.MNU"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string bytes = testsupport::read_file("MAIN.MNU");
  MenuFile menu;
  Stream* stream = new Stream("MAIN.MNU", O_RDONLY);
  std::string error;
  // Keep leaves any bytes after the tables in place, so the file is read as the compiler wrote it.
  ASSERT_TRUE(menu.read(stream, "MAIN.MNU", MenuFile::Trailer::Keep, &error)) << error;
  tracked_delete(&stream);
  EXPECT_EQ(menu.header.background(), ids_[0]);
  ASSERT_EQ(menu.pages.size(), 2u);
  EXPECT_EQ(menu.pages[1].picture(), ids_[1]) << "names are found as the engine finds them";
  EXPECT_EQ(menu.elements.size(), 3u);

  run = qvtool({"menu", "decompile", "MAIN.MNU", "again.txt"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string text = testsupport::read_file("again.txt");
  EXPECT_NE(text.find("background " + std::to_string(ids_[0]) + " show_height 0.2  # background SYSTEM/MENU/BG.PNG"),
            std::string::npos)
      << text;
  run = qvtool({"menu", "compile", "again.txt", "again.mnu"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(testsupport::read_file("again.mnu"), bytes);
}

TEST_F(QvtoolMenu, ShowListsThePagesAndWhatTheEngineWouldLeaveOut) {
  testsupport::write_file("menu.txt", kMenuText);
  ASSERT_EQ(qvtool({"menu", "compile", "menu.txt", "MAIN.MNU"}).status, 0);
  ToolRun run = qvtool({"menu", "show", "MAIN.MNU"});
  EXPECT_EQ(run.status, 0) << run.output;
  // Codes in the listing are given relative to the first action, with +1 for the first element;
  // the picture line is split into two checks around the id, which depends on the archive.
  for (const char* line : {"page 0 \"MAIN\" (start page), picture none",
                           "#0 button [code +1] at 0.1, 0.1 size 0.3 x 0.1 entry \"ButtonStd\" text 3: page 1 \"OPTIONS\"",
                           "page 1 \"OPTIONS\", picture", "(SYSTEM/MENU/OPTIONS.PNG), holds the scene",
                           "#2 trackbar [code +3]", ": setting voice_volume"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }

  // The check box is given a track-bar entry, and an element of unknown type 12 is put on a page
  // that does not exist. The file still compiles, but show reports both problems and exits 1.
  std::string broken = kMenuText;
  broken.replace(broken.find("\"Box\""), 5, "\"Bar\"");
  broken += "element 12 page 5\n";
  testsupport::write_file("broken.txt", broken);
  ASSERT_EQ(qvtool({"menu", "compile", "broken.txt", "BROKEN.MNU"}).status, 0);
  run = qvtool({"menu", "show", "BROKEN.MNU"});
  EXPECT_EQ(run.status, 1) << run.output;
  // The byte offsets are those of the file layout: 135 for element 0, plus 60 per element.
  for (const char* line : {"on no page (never shown):", "element 1 (byte 195): entry \"Bar\" is a TrackBar, not a CheckBox",
                           "element 3 (byte 315): unknown type 12: the engine skips it"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
}

TEST_F(QvtoolMenu, ErrorsNameTheFileAndTheLine) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {{"menu", "compile", "bad.txt", "OUT.MNU"}, "menu style \"TEST\" background 1\n\nbutton at x 0\n",
       "bad.txt:3: x must be a number, not \"x\""},
      {{"menu", "compile", "bad.txt", "OUT.MNU"}, "menu style \"TEST\" background \"SYSTEM/MENU/NONE.PNG\"\n",
       "bad.txt:1: the game has no file \"SYSTEM/MENU/NONE.PNG\""},
      {{"menu", "decompile", "SYSTEM/MENU/MISSING.MNU"}, "", "SYSTEM/MENU/MISSING.MNU: not found in the game or on disk"},
      {{"menu", "show", "bad.txt"}, "short", "bad.txt: the file ends inside the 69-byte header (byte 5)"},
  };
  // Every case fails with status 1, reports the file (and, when it comes from text, the line), and
  // leaves no OUT.MNU behind.
  for (const Case& c : cases) {
    testsupport::write_file("bad.txt", c.text);
    const ToolRun run = qvtool(c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.message << "\n" << run.output;
    EXPECT_FALSE(testsupport::file_exists("OUT.MNU"));
  }
  // An unknown menu subcommand exits 2, apart from the 1 given by failures in the files
  // themselves.
  EXPECT_EQ(qvtool({"menu", "unpack"}).status, 2);
}

}  // namespace
