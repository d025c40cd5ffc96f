// The controller's life: construction, the start-up steps in their order with
// their messages, the two threads, quitting and the teardown order.
#include "core/game.h"

#include <cerrno>
#include <chrono>
#include <ctime>

#include "core/cmdline_parser.h"
#include "core/game_seams.h"
#include "core/localization.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_menu.h"
#include "gui/gui_notice.h"
#include "gui/gui_notification.h"
#include "gui/gui_replays_list.h"
#include "gui/gui_routes.h"
#include "gui/gui_saves_list.h"
#include "media/sound.h"
#include "render/interface.h"
#include "render/opengl.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "script/script.h"
#include "storage/fs.h"
#include "update/update_checker.h"

Game* g_game = nullptr;

namespace {

constexpr const char* kGlobalFlagsPath = "./GlobalFlags.dat";
constexpr const char* kRoutesPath = "SCRIPT/ROUTES.DAT";
constexpr const char* kHistoryPath = "HISTORY.DAT";

// The notification element's place in unit view coordinates.
constexpr float kNotificationsX = 0.7f;
constexpr float kNotificationsY = 0.5f;
constexpr float kNotificationsW = 0.3f;
constexpr float kNotificationsH = 0.5f;

// At this many saves the player is asked to clear the folder.
constexpr size_t kManySaves = 10000;

// Sleeps `ms` milliseconds, resuming after signals.
void sleep_ms(int ms) {
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

Game::Game()
    : UniObj(0, ObjectKind::Objects),
      seams_(std::make_unique<GameSeams>(*this)),
      main_thread_(std::this_thread::get_id()) {
  g_game = this;
  reset_settings();
}

Game::~Game() {
  if (!show_help) {
    if (settings_loaded_) save_settings();
    // The threads stop before anything they use goes: the input thread at its
    // next pass, the update thread once its transfer or question ends.
    quit_requested = true;
    input_thread_.request_stop();
    update_thread_.request_stop();
    if (input_thread_.joinable()) input_thread_.join();
    if (update_thread_.joinable()) update_thread_.join();
    drain_commands();

    tracked_delete(&notifications);
    tracked_delete(&localization_);
    GUINotice* open_dialog = dialog.exchange(nullptr);
    tracked_delete(&open_dialog);
    active_menu = nullptr;
    tracked_delete(&game_menu);
    tracked_delete(&main_menu);
    GUISavesList::attach_client(nullptr);
    RoutesViewClient::attach(nullptr);
    Script* script = next_script.exchange(nullptr);
    tracked_delete(&script);
    script = current_script.exchange(nullptr);
    tracked_delete(&script);
    history_list = nullptr;
    latest_save = nullptr;
    tracked_delete(&routes_);
    tracked_delete(&variables_);
    tracked_delete(&sound_);
    tracked_delete(&opengl_);
    tracked_delete(&interface_);
    key_state = nullptr;
    tracked_delete(&fs_);
    tracked_delete(&log_);
  }
  if (g_game == this) g_game = nullptr;
}

// ---- start-up ---------------------------------------------------------------

bool Game::init() {
  if (!configure()) return false;
  if (!init_interface()) return false;
  if (!init_sound()) return false;
  if (!init_story()) return false;
  if (!create_menus()) return false;
  start_input_thread();
  start_update_thread();
  return true;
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
  // Once now for --debug and --verbose, so that a file system that does not
  // mount is reported; the documented pass below, after GAME.INI's language,
  // sets every option again.
  parser->parse();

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

bool Game::init_interface() {
  if (!Interface::fits_screen(window_width, window_height)) {
    window_width /= 2;
    window_height /= 2;
  }
  interface_ = new Interface();
  interface_->set_client(seams_.get());
  if (!interface_->create(window_title + L" " + kCaptionCredit, window_width, window_height)) {
    Log::error(this, L"Game: Unable to initalize interface!");
    return false;
  }
  interface_->center_and_resize();
  opengl_ = new OpenGL();
  if (!opengl_->init()) {
    Log::error(this, L"Game: Unable to initalize OpenGL!");
    return false;
  }
  if (full_screen) {
    interface_->set_fullscreen(true);
  } else {
    interface_->resize(window_width, window_height);
  }
  if (GUI* gui = opengl_->gui()) {
    gui->debug_overlay = debug_enabled.load();
    gui->attach_client(seams_.get());
  }
  return true;
}

bool Game::init_sound() {
  sound_ = new Sound();
  if (!sound_->init()) {
    Log::error(this, L"Game: Doesn't init sound");
    return false;
  }
  sound_->set_mute(mute);
  sound_->set_volume(kChannelEffects, volume_se);
  sound_->set_volume(kChannelMusic, volume_bgm);
  sound_->set_volume(kChannelVoice, volume_voice);
  sound_->load_system_sounds();
  return true;
}

bool Game::init_story() {
  variables_ = new Variables();
  variables_->load_file(kGlobalFlagsPath);
  // Part of the interface: a start-up without a window (tests) has none.
  if (opengl_ != nullptr) {
    notifications = new GUINotification(kNotificationsX, kNotificationsY, kNotificationsW, kNotificationsH);
  }
  routes_ = new RoutesTree(variables_);
  if (!routes_->load_tree(kRoutesPath)) {
    Log::error(this, L"Game: Doesn't init routes");
    return false;
  }
  routes_->load_history(kHistoryPath);
  return true;
}

bool Game::create_menus() {
  // The elements of other parts that menu files may place.
  MenuElementBuilders builders;
  builders.saves_list = &GUISavesList::make;
  builders.route_chart = &GUIRoutes::make;
  builders.replays_list = &GUIReplaysList::make;
  GUIMenu::set_builders(builders);
  GUISavesList::attach_client(seams_.get());
  RoutesViewClient::attach(seams_.get());
  main_menu = new GUIMenu();
  main_menu->attach_controller(seams_.get());
  if (!main_menu->load(main_menu_file)) return false;
  game_menu = new GUIMenu();
  game_menu->attach_controller(seams_.get());
  if (!game_menu->load(game_menu_file)) return false;
  game_menu->hide_page(nullptr);

  history_list = game_menu->list_box != nullptr ? static_cast<GUIElement*>(game_menu->list_box)
                                                : static_cast<GUIElement*>(main_menu->list_box);
  active_menu = main_menu;
  if (g_saves_list != nullptr) {
    latest_save = g_saves_list->latest();
    if (g_saves_list->entries.size() >= kManySaves) {
      Interface::ask_yes_no(L"Error", L"MANY SAVES!!! PLEASE, CLEAR FOLDER!!!");
    }
  }

  if (!start_scene.empty()) {
    const bool started = start_game(kPlayNormal, 0);
    // A start scene the story lacks is reported once; kept, it would make
    // every new game from the menu fail the same way.
    start_scene.clear();
    if (started) return true;
  }
  // A playlist that does not load leaves the main menu to the player rather
  // than an empty screen.
  if (!playlist_file.empty() && routes_->load_playlist(playlist_file)) {
    start_game(kPlayPlaylist, 0);
    return true;
  }
  main_menu->show_page(nullptr);
  return true;
}

// ---- threads -----------------------------------------------------------------

void Game::start_input_thread() {
  input_running = true;
  input_thread_ = std::jthread([this](std::stop_token stop) { input_loop(stop); });
}

void Game::input_loop(std::stop_token stop) {
  while (!quit_requested && !stop.stop_requested()) {
    poll_input();
    ++input_passes_;
    sleep_ms(kInputPeriodMs);
  }
  input_running = false;
}

void Game::start_update_thread() {
  update_thread_ = std::jthread([this](std::stop_token stop) { update_loop(stop); });
}

void Game::update_loop(std::stop_token stop) {
  UpdateChecker::Config config;
  config.server_url = update_url;
  config.ca_file = update_ca_file;
  config.public_key = update_public_key;
  config.game_name = game_name;
  config.data_revision = fs_ != nullptr ? fs_->data_revision() : 0;
  auto* checker = new UpdateChecker(config, seams_.get(), stop);
  {
    std::lock_guard guard(checker_lock_);
    update_checker_ = checker;
  }
  // The files the unpacker changed are used at the next start; the quit
  // itself runs on the main thread, which owns the settings and the story.
  if (checker->run()) post_command(GameCommandKind::Quit);
  {
    std::lock_guard guard(checker_lock_);
    update_checker_ = nullptr;
  }
  delete checker;
}

// ---- the end -----------------------------------------------------------------

void Game::quit() {
  save_settings();
  {
    // The input thread's scene may set flags meanwhile.
    std::lock_guard scene(scene_lock_);
    if (variables_ != nullptr) variables_->save_file(kGlobalFlagsPath);
  }
  quit_requested = true;
}
