#include "core/game.h"

#include "core/cmdline_parser.h"
#include "core/log.h"
#include "core/memory_manager.h"

Game* g_game = nullptr;

Game::Game() : UniObj(0, ObjectKind::Objects) {
  g_game = this;
  reset_settings();
}

Game::~Game() {
  if (!show_help) {
    tracked_delete(&log_);
  }
  if (g_game == this) g_game = nullptr;
}

void Game::reset_settings() {
  game_name = "Lunhaven";
  window_title = L"Lunhaven";
  start_scene.clear();
  playlist_file.clear();
  language = "ru";
  window_width = 800;
  window_height = 452;
  volume_bgm = 100;
  volume_se = 100;
  volume_voice = 100;
  full_select = false;
  full_screen = false;
  mute = false;
  subtitles_off = false;
  progress_off = false;
  main_menu_file.clear();
  game_menu_file.clear();
  console_font = "SYSTEM/FONTS/arial.ttf";
  subtitle_font = "SYSTEM/FONTS/AnmaRv05.ttf";
  gui_font = "SYSTEM/FONTS/BrushType.ttf";
  console_font_size = 10;
  subtitle_font_size = 20;
  gui_font_size = 20;
  debug_enabled = false;
  verbose_level = 0;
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

  parser->parse();
  if (show_help) {
    parser->print_usage();
    return false;
  }
  return true;
}

bool Game::init() {
  if (!configure()) return false;
  return true;
}
