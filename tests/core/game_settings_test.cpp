// GAME.INI and SYSTEM.INI: the key rules, the two passes around the command
// line, writing GAME.INI back, and the language.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cmdline_parser.h"
#include "core/game.h"
#include "core/localization.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "storage/fs.h"
#include "storage/stream.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Writes a fixture file, creating its directory.
void put(const std::string& path, const std::string& bytes) {
  // The same helper as the fixture's put, kept local to this file.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  write_file(path, bytes);
}

// A game that is torn down like the entry does it; start runs the
// configuration with the given arguments.
class GameSettings : public ::testing::Test {
 protected:
  // The game's destructor writes GAME.INI for a configured game, as later tests show, so destroy
  // also serves as the save.
  void TearDown() override { destroy(); }

  void start(std::vector<const char*> args = {}) {
    args.insert(args.begin(), "quorvel");
    // The parser is built before the game and deleted after it.
    parser_ = new CmdlineParser(static_cast<int>(args.size()), args.data());
    game_ = new Game();
    ASSERT_TRUE(game_->configure());
  }
  void destroy() {
    tracked_delete(&game_);
    tracked_delete(&parser_);
  }
  // Feeds `text` through an in-memory stream to read_settings. A game created here is never
  // configured, so destroying it leaves GAME.INI untouched.
  void read(const std::string& text, SettingsFile file = SettingsFile::Game,
            SettingsScope scope = SettingsScope::All) {
    if (game_ == nullptr) game_ = new Game();
    Stream* stream = new Stream();
    stream->write_string(text);
    stream->seek(0, kSeekSet);
    game_->read_settings(stream, file, scope);
    // The stream is needed only for the one read.
    tracked_delete(&stream);
  }

  TempDir dir_;
  CmdlineParser* parser_ = nullptr;
  Game* game_ = nullptr;
};

TEST_F(GameSettings, ValuesFollowTheKeyRules) {
  struct Case {
    const char* text;
    bool mute, subtitles_off, full_select, full_screen;
    int volume_se, width;
  };
  // Traced from the rows: booleans are on only for exactly "1", and subtitles turn off only for
  // "0". Numbers take leading blanks, a sign and the leading digits. Volumes must fall from 0 to
  // 100, and a width of 0 or one past 32 bits is rejected. Keys are case-sensitive and untrimmed,
  // and the last line wins.
  const Case cases[] = {
      {"mute=true\n", false, false, false, false, 100, 800},
      {"mute=1\nfullSelect=1\nfullScreen=1\n", true, false, true, true, 100, 800},
      {"mute=1 \n", false, false, false, false, 100, 800},  // exactly "1", nothing trimmed
      {"subtitles=no\n", false, false, false, false, 100, 800},
      {"subtitles=0\n", false, true, false, false, 100, 800},
      {"volSE=75abc\n", false, false, false, false, 75, 800},
      {" volSE=50\n", false, false, false, false, 100, 800},     // the key is " volSE"
      {"volSE=  -0\n", false, false, false, false, 0, 800},      // leading blanks and a sign
      {"volSE\nwidth\n", false, false, false, false, 100, 800},  // no "=": matches no key
      {"width=640\r\nwidth=1024\r\n", false, false, false, false, 100, 1024},  // the last wins
      {"MUTE=1\nWidth=20\n", false, false, false, false, 100, 800},            // case-sensitive
      // Values without digits, out of range or beyond 32 bits keep the value.
      {"volSE=loud\nwidth=x640\n", false, false, false, false, 100, 800},
      {"volSE=101\nwidth=0\n", false, false, false, false, 100, 800},
      {"volSE=-1\nwidth=99999999999\n", false, false, false, false, 100, 800},
  };
  for (const Case& c : cases) {
    read(c.text);
    EXPECT_EQ(game_->mute, c.mute) << c.text;
    EXPECT_EQ(game_->subtitles_off, c.subtitles_off) << c.text;
    EXPECT_EQ(game_->full_select, c.full_select) << c.text;
    EXPECT_EQ(game_->full_screen, c.full_screen) << c.text;
    EXPECT_EQ(game_->volume_se, c.volume_se) << c.text;
    EXPECT_EQ(game_->window_width, c.width) << c.text;
    // Back to the defaults (volSE 100, width 800) so that each case stands alone.
    game_->reset_settings();
  }
}

TEST_F(GameSettings, BadNumbersAreLoggedWithTheFileAndKey) {
  // The message names the file, the key and the rejected text, and the value stays at 100.
  game_ = new Game();  // before the capture: the reset switches the log off
  testsupport::LogCapture log;
  read("volBGM=150\n");
  EXPECT_EQ(game_->volume_bgm, 100);
  EXPECT_TRUE(
      log.has_error(L"Game: GAME.INI: value \"150\" of volBGM is not a number from 0 to 100"));
}

TEST_F(GameSettings, EachFileHasItsOwnKeys) {
  // The title is UTF-8 text read into a wide string.
  read("title=Лунхейвен\nmain_menu=X.MNU\nupdate_url=https://evil.example\n");
  EXPECT_EQ(game_->window_title, L"Лунхейвен");
  EXPECT_EQ(game_->main_menu_file, "") << "a SYSTEM.INI key in GAME.INI is ignored";
  EXPECT_EQ(game_->update_url, "") << "the user's file cannot move the update server";

  // SYSTEM.INI keys are honoured only when the file is read as SettingsFile::System.
  read(
      "main_menu=MENU/MAIN.MNU\ngame_menu=MENU/GAME.MNU\ngui_font_size=24\n"
      "console_font=F.TTF\ngame_width=1280\ngame_height=720\n"
      "update_url=https://updates.example/quorvel\nupdate_ca_file=certs/ca.pem\n"
      "update_public_key=00ff\nmute=1\n",
      SettingsFile::System);
  EXPECT_EQ(game_->main_menu_file, "MENU/MAIN.MNU");
  EXPECT_EQ(game_->game_menu_file, "MENU/GAME.MNU");
  EXPECT_EQ(game_->gui_font_size, 24);
  EXPECT_EQ(game_->console_font, "F.TTF");
  EXPECT_EQ(game_->game_width, 1280);
  EXPECT_EQ(game_->game_height, 720);
  EXPECT_EQ(game_->update_url, "https://updates.example/quorvel");
  EXPECT_EQ(game_->update_ca_file, "certs/ca.pem");
  EXPECT_EQ(game_->update_public_key, "00ff");
  EXPECT_FALSE(game_->mute) << "a GAME.INI key in SYSTEM.INI is ignored";
}

TEST_F(GameSettings, LanguageOnlyPassTakesNothingElse) {
  // Only the language is taken; the name and mute stay at their defaults.
  read("name=Other\nlanguage=en\nmute=1\n", SettingsFile::Game, SettingsScope::LanguageOnly);
  EXPECT_EQ(game_->language, "en");
  EXPECT_EQ(game_->game_name, "Lunhaven");
  EXPECT_FALSE(game_->mute);
}

TEST_F(GameSettings, SavesEveryKeyInItsOrderAtomically) {
  game_ = new Game();
  game_->game_name = "Lunhaven";
  game_->window_title = L"Лунхейвен";
  game_->language = "en";
  game_->volume_se = 52;
  game_->volume_bgm = 0;
  game_->volume_voice = 100;
  game_->set_mute(true);
  // While windowed, a resize becomes the stored window size written below.
  game_->on_resize(1024, 576);
  game_->set_subtitles(false);
  game_->full_select = true;
  game_->save_settings();
  EXPECT_EQ(read_file("GAME.INI"),
            "name=Lunhaven\ntitle=Лунхейвен\nlanguage=en\nvolSE=52\nvolBGM=0\nvolVoice=100\n"
            "mute=1\nwidth=1024\nheight=576\nsubtitles=0\nfullSelect=1\nfullScreen=0\n");
  // No temporary file is left beside GAME.INI.
  EXPECT_FALSE(file_exists("GAME.INI.tmp"));

  // Full screen: the window's size is not the windowed size to keep.
  game_->set_fullscreen(true);
  game_->on_resize(1920, 1080);
  // While full screen, neither 1920 × 1080 nor 0 × 5 replaces the stored 1024 × 576.
  game_->on_resize(0, 5);
  EXPECT_EQ(game_->window_width, 1024);
  EXPECT_EQ(game_->window_height, 576);

  // What it writes reads back to the same settings.
  const std::string written = read_file("GAME.INI");
  // After a reset, reading the written text back must reproduce every line.
  game_->reset_settings();
  read(written);
  EXPECT_EQ(game_->settings_text(), written);
}

TEST_F(GameSettings, ValuesThatWouldBreakTheirLineAreCleaned) {
  // An overlong NUL in the title decodes to U+0000, and a name may come from
  // the command line: neither may cut the written file.
  read("title=A\xC0\x80" "B\n");
  // Line breaks in the name are removed, not escaped, which leaves "Badmute=1" on one line.
  game_->game_name = "Bad\nmute=1\r";
  const std::string text = game_->settings_text();
  EXPECT_TRUE(text.starts_with("name=Badmute=1\ntitle=AB\n")) << text;
  // Read back, the text gives no separate mute key, so mute stays off.
  read(text);
  EXPECT_FALSE(game_->mute);
  EXPECT_EQ(game_->window_title, L"AB");
}

TEST_F(GameSettings, EmptyTitleWritesNothing) {
  write_file("GAME.INI", "title=\nname=Mine\n");
  start();
  EXPECT_EQ(game_->window_title, L"");
  destroy();
  // After destroy, the file still holds exactly the bytes written before start.
  EXPECT_EQ(read_file("GAME.INI"), "title=\nname=Mine\n");
}

TEST_F(GameSettings, UnconfiguredGameLeavesGameIniAlone) {
  // A start that failed before the settings were read must not replace the
  // user's file with the reset values.
  write_file("GAME.INI", "name=Mine\nvolSE=10\n");
  // This game is never configured, so its destructor must not write the reset settings over the
  // file.
  game_ = new Game();
  destroy();
  EXPECT_EQ(read_file("GAME.INI"), "name=Mine\nvolSE=10\n");
}

TEST_F(GameSettings, GameIniWinsOverTheCommandLineExceptForTheTableLanguage) {
  write_file("GAME.INI", "language=ru\nmute=0\nname=Stored\n");
  put("LOCALES/EN.LOC", "1:English\n");
  put("LOCALES/RU.LOC", "1:Русский\n");
  // Each option's value differs from the stored one, so each check shows which source won.
  start({"--lang", "en", "--mute", "--name", "Given", "--no-subs"});
  EXPECT_EQ(g_localization->get(1), L"English") << "--lang picks the table";
  EXPECT_EQ(game_->language, "ru") << "the second pass restores the stored language";
  EXPECT_FALSE(game_->mute) << "GAME.INI's mute=0 wins over --mute";
  EXPECT_EQ(game_->game_name, "Stored");
  EXPECT_TRUE(game_->subtitles_off) << "--no-subs holds while GAME.INI lacks the key";
  destroy();
  // The stored language and --no-subs's off value are both written back.
  EXPECT_NE(read_file("GAME.INI").find("language=ru\n"), std::string::npos);
  EXPECT_NE(read_file("GAME.INI").find("subtitles=0\n"), std::string::npos);
}

TEST_F(GameSettings, MuteOptionLastsWhileGameIniLacksTheKey) {
  // With no GAME.INI present, --mute holds.
  start({"--mute"});
  EXPECT_TRUE(game_->mute);
  EXPECT_EQ(game_->language, "") << "the empty registration default replaced \"ru\"";
  destroy();
  EXPECT_NE(read_file("GAME.INI").find("mute=1\n"), std::string::npos);
  // The second run finds mute=1 in the file, so set_mute(false) is what gets saved.
  start({"--mute"});
  game_->set_mute(false);
  destroy();
  // Now the file's mute=0 overrides the option.
  start({"--mute"});
  EXPECT_FALSE(game_->mute) << "the stored mute=0 now wins";
}

TEST_F(GameSettings, SystemIniLayoutAndMissingPictureSize) {
  write_file("SYSTEM.INI", "game_width=1280\nconsole_font_size=12\n");
  testsupport::LogCapture log;
  start({"--debug", "--verbose", "2"});  // registration resets the log switches
  EXPECT_EQ(game_->game_width, 1280);
  // game_height falls back to 452, the default window height shown in game_test.
  EXPECT_EQ(game_->game_height, 452) << "a missing size falls back to the default window's";
  EXPECT_EQ(game_->console_font_size, 12);
  EXPECT_TRUE(log.has_error(L"SYSTEM.INI lacks game_width or game_height"));
}

TEST_F(GameSettings, SetLanguageReplacesTheTable) {
  put("LOCALES/EN.LOC", "1000001:Quit?\n");
  put("LOCALES/.LOC", "1:no language\n");
  // Made before the game and deleted after it.
  FS* fs = new FS("");
  game_ = new Game();
  game_->set_language("en");
  Localization* first = game_->localization();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_localization, first);
  EXPECT_EQ(first->get(1000001), L"Quit?");
  // An empty language looks for "LOCALES/.LOC", which is why that file exists here.
  game_->set_language("");
  EXPECT_EQ(game_->language, "");
  EXPECT_EQ(g_localization->get(1), L"no language") << "\"Locales/\" directly followed by \".loc\"";
  EXPECT_EQ(g_localization->get(1000001), L"");
  destroy();
  EXPECT_EQ(g_localization, nullptr) << "the game destroys its table";
  tracked_delete(&fs);
}

}  // namespace
