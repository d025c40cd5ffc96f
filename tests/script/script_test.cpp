// Script: loading the records, the preload thread and its look-ahead, the
// voice list, destruction, and the maintenance operations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_manager.h"
#include "core/utils.h"
#include "media/sound.h"
#include "routes/variables.h"
#include "script/script.h"
#include "script/script_action.h"
#include "script_fixture.h"
#include "storage/stream.h"
#include "support/log_capture.h"

namespace scripttest {
namespace {

using ScriptLoad = ScriptFixture;

TEST_F(ScriptLoad, CountsWholeRecordsAndIgnoresATrailingPiece) {
  // Each record is 43 bytes, so the two records take 86 bytes; 60 bytes of 0x7f follow, and each
  // case cuts this image to its size.
  const std::string two = bytes_of({rec(ScriptOp::CreateBG, 0, 10), rec(ScriptOp::Next, 10, 10)});
  const struct {
    size_t size;
    size_t actions;
  } cases[] = {{0, 0}, {42, 0}, {43, 1}, {86, 2}, {100, 2}};
  for (const auto& c : cases) {
    // mkdir fails harmlessly on the later rounds, once the directory exists.
    mkdir("SCRIPT", 0755);
    testsupport::write_file("SCRIPT/CUT.BRS", (two + std::string(60, '\x7f')).substr(0, c.size));
    // Mounting again rebuilds the file system over the rewritten loose file.
    mount({});
    auto* script = new Script();
    script->load("Script/CUT.BRS");
    EXPECT_EQ(script->actions().size(), c.actions) << c.size << " bytes";
    // A script with no actions counts as finished at once.
    EXPECT_EQ(script->finished(), c.actions == 0) << c.size << " bytes";
    tracked_delete(&script);
  }
}

TEST_F(ScriptLoad, EndTimeIsTheStartOfTheLastNext) {
  Script* none = make({rec(ScriptOp::CreateBG, 0, 9000)});
  EXPECT_EQ(none->end_time(), 0);
  EXPECT_EQ(none->remaining(), 0);
  // end_time takes the start of the last Next in record order, not the largest start: 7000 and
  // then 5000 give 5000, and a script without a Next gives 0.
  Script* two = make({rec(ScriptOp::Next, 7000, 0), rec(ScriptOp::CreateBG, 0, 9000),
                      rec(ScriptOp::Next, 5000, 0)});
  EXPECT_EQ(two->end_time(), 5000);
  EXPECT_EQ(two->remaining(), 5000);
}

TEST_F(ScriptLoad, AChoiceIsPendingFromTheStartAndClearsFeeling) {
  variables_->set_feeling(1);
  EXPECT_EQ(make({rec(ScriptOp::CreateBG, 0, 10)})->choice_state(), kNoChoice);
  EXPECT_EQ(variables_->get_feeling(), 1);
  // A SetSelect or UserSelect record makes the choice pending at load and sets feeling to -2 in
  // its low 16 bits; a script without one leaves feeling at 1.
  EXPECT_EQ(make({rec(ScriptOp::SetSelect, 0, 10)})->choice_state(), kChoicePending);
  EXPECT_EQ(static_cast<int16_t>(variables_->get_feeling()), -2);
  variables_->set_feeling(0);
  Script* screen = make({rec(ScriptOp::UserSelect, 0, 10)});
  EXPECT_EQ(screen->choice_state(), kChoicePending);
  EXPECT_EQ(screen->actions()[0]->choice_state(), kChoicePending);
  EXPECT_EQ(static_cast<int16_t>(variables_->get_feeling()), -2);
}

TEST_F(ScriptLoad, LoadsFromTheArchiveAndReportsAMissingFile) {
  mount({{"SCRIPT/A01.BRS", bytes_of({rec(ScriptOp::Next, 400, 400)})}});
  auto* script = new Script();
  script->load("Script/A01.BRS");
  EXPECT_EQ(script->actions().size(), 1u);
  EXPECT_EQ(script->end_time(), 400);
  EXPECT_FALSE(script->finished());
  tracked_delete(&script);

  testsupport::LogCapture log;
  script = new Script();
  script->load("Script/NOPE.BRS");
  EXPECT_TRUE(script->finished());
  EXPECT_TRUE(script->actions().empty());
  EXPECT_TRUE(log.has_error(L"Script: Unable to open script file Script/NOPE.BRS"));
  tracked_delete(&script);
}

TEST_F(ScriptLoad, ASizeThatIsNotAMultipleOf43IsLogged) {
  testsupport::LogCapture log;
  auto* script = new Script();
  ScopedStream stream(new Stream());
  // One 43-byte record plus 3 stray bytes makes the 46 bytes named in the log line.
  const std::string bytes = bytes_of({rec(ScriptOp::Next, 0, 0)}) + "xyz";
  stream->write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->seek(0, kSeekSet);
  script->read(stream.get(), "Script/ODD.BRS");
  EXPECT_EQ(script->actions().size(), 1u);
  EXPECT_TRUE(log.has_error(L"Script/ODD.BRS is 46 bytes, not a multiple of 43"));
  tracked_delete(&script);
}

// ---- the preload thread ---------------------------------------------------------

TEST_F(ScriptLoad, PreloadLooksAheadSpeedTimes3000Ms) {
  mount({{"BG/A.JPG", jpeg(8, 8, 0xFF0000)}});
  const uint32_t bg = id("BG/A.JPG");
  // The starts are 0, 2900, 3500 and 6500: at speed 1 the 3000 ms window reaches 2900, at speed 2
  // the 6000 ms window reaches 3500, and seeking to 600 moves the window to 6600, which reaches
  // 6500.
  Script* script = make({rec(ScriptOp::CreateBG, 0, 9000, bg), rec(ScriptOp::CreateBG, 2900, 9000, bg),
                         rec(ScriptOp::CreateBG, 3500, 9000, bg), rec(ScriptOp::CreateBG, 6500, 9000, bg)});
  const auto& a = script->actions();
  script->start_preload();
  ASSERT_TRUE(wait_for([&] { return a[0]->ready() && a[1]->ready(); }));
  // The thread gets time for several passes, so a[2] not being ready shows the window limit rather
  // than slow loading.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));  // several passes
  EXPECT_FALSE(a[2]->ready());
  script->set_speed(2);  // 6000 ms ahead
  ASSERT_TRUE(wait_for([&] { return a[2]->ready(); }));
  EXPECT_FALSE(a[3]->ready());
  script->seek(600);
  ASSERT_TRUE(wait_for([&] { return a[3]->ready(); }));
  EXPECT_EQ(a[0]->item().picture.width, 8);
}

TEST_F(ScriptLoad, DestructionWhileThePreloadThreadSleepsReleasesEverything) {
  mount({{"SE/TONE.OGG", media_bytes("TONE300_SHORT.OGG")},
         {"MOVIE/CLIP.MP4", media_bytes("COLOURS.MP4")},
         {"BG/A.JPG", jpeg(16, 16, 0x00FF00)}});
  // The tracked-allocation count before any script is the baseline that every round must return
  // to.
  const size_t before = MemoryManager::live_entries();
  for (int round = 0; round < 3; ++round) {
    Script* script = make({rec(ScriptOp::PlaySe, 0, 5000, id("SE/TONE.OGG")),
                           rec(ScriptOp::PlayVoice, 0, 5000, id("SE/TONE.OGG")),
                           rec(ScriptOp::PlayMovie, 0, 5000, id("MOVIE/CLIP.MP4")),
                           rec(ScriptOp::CreateBG, 0, 5000, id("BG/A.JPG")),
                           rec(ScriptOp::Next, 5000, 5000)});
    script->start(WaitForMedia::No);
    // All four media actions start at 0, so one 10 ms step starts them all.
    step(script, 10);  // everything starts: the movie decodes, the sounds play
    ASSERT_TRUE(script->actions()[2]->has_video());
    // Sleeps of 0, 40 and 80 ms catch the preload thread at different points before destruction.
    if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40 * round));
    destroy(script);
    EXPECT_EQ(MemoryManager::live_entries(), before) << MemoryManager::report();
  }
}

TEST_F(ScriptLoad, TheSceneEndReleasesMediaOnThePreloadThread) {
  mount({{"BGM/LOOP.OGG", media_bytes("TONE440_MONO.OGG")},
         {"MOVIE/CLIP.MP4", media_bytes("COLOURS.MP4")}});
  // The Next at 100 ends the scene while the BGM and the end roll still hold media.
  Script* script = make({rec(ScriptOp::PlayBgm, 0, 9000, id("BGM/LOOP.OGG")),
                         rec(ScriptOp::EndRoll, 0, 9000, id("MOVIE/CLIP.MP4")),
                         rec(ScriptOp::Next, 100, 100)});
  script->start(WaitForMedia::No);
  step(script, 10);
  ASSERT_TRUE(script->actions()[0]->has_sound());
  ASSERT_TRUE(script->actions()[1]->has_video());
  step(script, 100);
  EXPECT_TRUE(script->finished());
  // Media is released only after the preload thread reports it is done, so the checks below wait
  // for that first.
  ASSERT_TRUE(wait_for([&] { return script->preload_done(); }));
  EXPECT_FALSE(script->actions()[0]->has_sound());
  EXPECT_FALSE(script->actions()[1]->has_video());
}

// Nobody loads media for a scene that has ended: an action started there
// afterwards (a saved game sought into it) waits for nothing.
TEST_F(ScriptLoad, AWaitForMediaEndsWhenNobodyWillLoadThem) {
  mount({{"BG/A.JPG", jpeg(8, 8, 0x00FF00)}});
  Script* script = make({rec(ScriptOp::CreateBG, 8000, 9000, id("BG/A.JPG")), rec(ScriptOp::Next, 100, 100)});
  script->start(WaitForMedia::No);
  step(script, 100);
  ASSERT_TRUE(script->finished());
  ASSERT_TRUE(wait_for([&] { return script->preload_done(); }));
  // Seeking to 8500 starts the CreateBG at 8000 after the preload thread has finished, so it
  // starts without loading its picture.
  script->seek(8500);
  ScriptAction* late = script->actions()[0];
  EXPECT_EQ(late->state(), kActionStarted);
  EXPECT_FALSE(late->ready()) << "started without its picture";
  EXPECT_EQ(late->item().picture.pixels, nullptr);
}

TEST_F(ScriptLoad, VoiceListKeepsReferencesToSoundFields) {
  Script* script = make({});
  EXPECT_EQ(script->last_voice(), nullptr);
  std::atomic<SoundStream*> first{nullptr};
  std::atomic<SoundStream*> second{nullptr};
  // The list holds the addresses of the atomic fields, not the streams, and allows duplicates.
  script->push_voice(&first);
  script->push_voice(&second);
  script->push_voice(&first);
  EXPECT_EQ(script->last_voice(), &first);
  // After first, second, first, removing the first entry equal to &first leaves second then first,
  // so &first is still last.
  script->remove_voice(&first);  // the first entry equal to it
  EXPECT_EQ(script->last_voice(), &first);
  int level = -1;
  // The level cannot be read because the field it points to holds null.
  EXPECT_FALSE(script->last_voice_level(&level)) << "a reference whose source is gone";
  script->remove_voice(&first);
  EXPECT_EQ(script->last_voice(), &second);
  // take_voice returns what the field held, null here, and drops the entry, leaving the list
  // empty.
  EXPECT_EQ(script->take_voice(&second), nullptr);
  EXPECT_EQ(script->last_voice(), nullptr);
}

// ---- maintenance ------------------------------------------------------------------

TEST_F(ScriptLoad, ListsChecksAndExtractsTheResourcesItUses) {
  mount({{"BG/ROOM.JPG", jpeg(4, 4, 0x123456)},
         {"VOICE/V01.OGG", media_bytes("TONE300_SHORT.OGG")},
         {"FACE/MOUTH.DAT", "m"},
         {"SEL/SHEET.PNG", "s"}});
  // UserSelect names resources through a, b and c; kNone marks the unused ones, so only the sheet
  // is listed.
  ScriptRecord screen = rec(ScriptOp::UserSelect, 3000, 4000);
  screen.a = id("SEL/SHEET.PNG");
  screen.b = ScriptRecord::kNone;
  screen.c = ScriptRecord::kNone;
  ScriptRecord mouth = rec(ScriptOp::LipSync, 1000, 2000);
  // LipSync names its mouth resource in b, not in resource.
  mouth.b = id("FACE/MOUTH.DAT");
  Script* script = make({rec(ScriptOp::CreateBG, 0, 2000, id("BG/ROOM.JPG")),
                         rec(ScriptOp::PlayVoice, 65250, 70000, id("VOICE/V01.OGG")), mouth,
                         rec(ScriptOp::BlackFade, 0, 100), screen});
  ASSERT_TRUE(script->save_resources_list("resources.txt"));
  // Each record contributes its resources in record order; BlackFade has none.
  EXPECT_EQ(testsupport::read_file("resources.txt"),
            "BG/ROOM.JPG\nVOICE/V01.OGG\nFACE/MOUTH.DAT\nSEL/SHEET.PNG\n");

  testing::internal::CaptureStdout();
  script->check_resources();
  const std::string printed = testing::internal::GetCapturedStdout();
  char expected[64];
  // 65250 ms is printed as 01:05:0250 (1 minute, 5 seconds, 250 ms), and the id is zero-padded to
  // seven digits.
  std::snprintf(expected, sizeof expected, "[01:05:0250] [#%07i] VOICE/V01.OGG\n",
                static_cast<int>(id("VOICE/V01.OGG")));
  EXPECT_NE(printed.find(expected), std::string::npos) << printed;
  // The first line belongs to the CreateBG at time 0.
  EXPECT_EQ(printed.find("[00:00:0000] [#"), 0u) << printed;

  // A loose file reached through "..": opened, but never written outside.
  mkdir("LOOSE", 0755);
  testsupport::write_file("LOOSE/X.JPG", "x");
  testing::internal::CaptureStdout();
  // Lower-case names resolve to the packed BG/ROOM.JPG, and the copy is written under ./extracted
  // with the upper-case path.
  EXPECT_TRUE(script->extract_file("bg", "room.jpg"));
  EXPECT_FALSE(script->extract_file("LOOSE/../LOOSE", "X.JPG"));
  const std::string targets = testing::internal::GetCapturedStdout();
  EXPECT_EQ(targets, "./extracted/BG/ROOM.JPG\n");
  // The regenerated JPEG matches the packed bytes because the same size and colour encode the same
  // way.
  EXPECT_EQ(testsupport::read_file("extracted/BG/ROOM.JPG"), jpeg(4, 4, 0x123456));
  EXPECT_FALSE(testsupport::file_exists("extracted/LOOSE/X.JPG"));

  testsupport::LogCapture log;
  // A name that no archive holds fails and is logged.
  EXPECT_FALSE(script->extract_file("BG", "NONE.JPG"));
  EXPECT_TRUE(log.has_error(L"Script: Unable to open source file!"));
}

}  // namespace
}  // namespace scripttest
