/*
 * Checks Game on its own. The constructor sets g_game and the reset settings, and the destructor
 * clears g_game. init with --help takes the option defaults and then stops start-up. When the
 * build defines QUORVEL_PROGRAM, the built program is also run with --help, and its output and
 * exit status are checked.
 */
#include "core/game.h"

#include <gtest/gtest.h>

#include "core/cmdline_parser.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "storage/fs.h"
#include "support/temp_dir.h"

namespace {

TEST(Game, ConstructorResetsTheSettings) {
  Game* game = new Game();
  // The constructor itself sets the global pointer.
  EXPECT_EQ(g_game, game);
  EXPECT_EQ(game->game_name, "Lunhaven");
  EXPECT_EQ(game->window_title, L"Lunhaven");
  EXPECT_EQ(game->language, "ru");
  EXPECT_EQ(game->window_width, 800);
  EXPECT_EQ(game->window_height, 452);
  EXPECT_EQ(game->volume_bgm, 100);
  EXPECT_EQ(game->volume_se, 100);
  EXPECT_EQ(game->volume_voice, 100);
  EXPECT_FALSE(game->mute);
  EXPECT_EQ(game->console_font, "SYSTEM/FONTS/arial.ttf");
  EXPECT_EQ(game->subtitle_font, "SYSTEM/FONTS/AnmaRv05.ttf");
  EXPECT_EQ(game->gui_font, "SYSTEM/FONTS/BrushType.ttf");
  EXPECT_EQ(game->console_font_size, 10);
  EXPECT_EQ(game->subtitle_font_size, 20);
  EXPECT_EQ(game->gui_font_size, 20);
  EXPECT_EQ(game->speed, 1);
  EXPECT_TRUE(game->allow_skip);
  tracked_delete(&game);
  // Deleting the game clears the pointer again.
  EXPECT_EQ(g_game, nullptr);
}

TEST(Game, RegistrationDefaultsReplaceTheResetLanguage) {
  testsupport::TempDir dir;
  const char* argv[] = {"quorvel", "--scene", "D1_S01", "--help"};
  // The parser exists before the game, because init reads the options from it.
  CmdlineParser* parser = new CmdlineParser(4, argv);
  Game* game = new Game();
  // Stdout is captured so that the help text does not reach the test output.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(game->init()) << "--help ends start-up";
  testing::internal::GetCapturedStdout();
  // The registered default language is empty, and it replaces the "ru" set by the constructor.
  EXPECT_EQ(game->language, "");
  EXPECT_EQ(game->start_scene, "D1_S01");
  // Eleven options, the same eleven the usage text below lists.
  ASSERT_EQ(parser->options().size(), 11u);
  Log* log = game->log();
  FS* fs = game->fs();
  tracked_delete(&game);
  tracked_delete(&fs);  // --help leaves the log and the file system to the memory report
  tracked_delete(&log);
  tracked_delete(&parser);
}

#ifdef QUORVEL_PROGRAM
TEST(Game, HelpPrintsUsageThenTheMemoryReportAndFails) {
  testsupport::TempDir dir;
  std::string output;
  // The log is left alive on purpose (the report shows it), so leak checking
  // of the sanitizer build is off for this run.
  const int status = testsupport::run_program(QUORVEL_PROGRAM, {"--help", "--verbose", "2"}, &output,
                                              {"ASAN_OPTIONS=detect_leaks=0"}, dir.path());
  // --help ends the program with status 1.
  EXPECT_EQ(status, 1);
  const std::string usage =
      "Usage:\n"
      "\tquorvel --help --name [val str](Lunhaven) --lang [val str]() --full-select --mute "
      "--no-subs --scene [val str]() --no-progress --playlist [val str]() --debug "
      "--verbose [val int](2) \n"
      "\nParameters description:\n"
      "\t--help - Show this help\n"
      "\t--name - Specify game name\n"
      "\t--lang - Specify interface language\n"
      "\t--full-select - Enable full select mode\n"
      "\t--mute - Disable all sounds\n"
      "\t--no-subs - Disable subtitles\n"
      "\t--scene - Specify start scene\n"
      "\t--no-progress - Disable show progress bar\n"
      "\t--playlist - Playlist file name\n"
      "\t--debug - Enable debug messages\n"
      "\t--verbose - Set verbose level (0-3)\n"
      "Dump of memory objects:\n";
  // Only the prefix up to the memory dump heading is compared; the counts after it follow their
  // own checks.
  EXPECT_EQ(output.substr(0, usage.size()), usage) << output;
  EXPECT_NE(output.find("\tObjects: 2\n"), std::string::npos)
      << "the log and the file system stay registered";
  EXPECT_NE(output.find("Total objects allocated: "), std::string::npos);
}
#endif

}  // namespace
