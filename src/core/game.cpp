#include "core/game.h"

#include "core/cmdline_parser.h"
#include "core/localization.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "storage/fs.h"

Game* g_game = nullptr;

Game::Game() : UniObj(0, ObjectKind::Objects) {
  g_game = this;
  reset_settings();
}

Game::~Game() {
  if (!show_help) {
    if (settings_loaded_) save_settings();
    tracked_delete(&localization_);
    tracked_delete(&fs_);
    tracked_delete(&log_);
  }
  if (g_game == this) g_game = nullptr;
}

bool Game::configure() {
  CmdlineParser* parser = g_cmdline;
  parser->add_option(L"help", &show_help, false, L"Show this help");
  parser->add_option(L"name", &game_name, "Lunhaven", L"Specify game name");
  parser->add_option(L"lang", &language, "", L"Specify interface language");
  parser->add_option(L"full-select", &full_select, false, L"Enable full select mode");
  parser->add_option(L"mute", &mute, false, L"Disable all sounds");
  parser->add_option(L"no-subs", &subtitles_off, false, L"Disable subtitles");
  parser->add_option(L"scene", &start_scene, "", L"Specify start scene");
  parser->add_option(L"no-progress", &progress_off, false, L"Disable show progress bar");
  parser->add_option(L"playlist", &playlist_file, "", L"Playlist file name");

  log_ = new Log();

  fs_ = new FS("");
  if (!fs_->init()) {
    Log::error(this, L"Game: Unable to initalize FS!");
    return false;
  }

  // The language comes from GAME.INI unless --lang overrides it; the second
  // pass then lets every GAME.INI key win over the command line.
  load_settings(SettingsScope::LanguageOnly);
  parser->parse();
  if (show_help) {
    parser->print_usage();
    return false;
  }
  set_language(language);
  load_settings(SettingsScope::All);
  settings_loaded_ = true;
  return true;
}

bool Game::init() {
  if (!configure()) return false;
  return true;
}
