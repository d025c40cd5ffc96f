// The game controller's settings: the reset values, the two passes over
// GAME.INI and SYSTEM.INI, writing GAME.INI back, the interface language and
// the setters of the menus and the window.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "core/game.h"
#include "core/localization.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "gui/gui.h"
#include "media/sound.h"
#include "render/interface.h"
#include "storage/atomic_file.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace {

// Window, picture and font sizes beyond this are taken as data errors: no
// screen or texture of this engine's platforms is larger.
constexpr int32_t kMaxPixels = 16384;
// Used when SYSTEM.INI does not give the picture size: the reset window size,
// which has the game's 16:9 shape.
constexpr int32_t kFallbackGameWidth = 800;
constexpr int32_t kFallbackGameHeight = 452;

// One key of a settings file and the setting it fills.
struct Key {
  enum class Kind { Text, WideText, Number, Switch };
  const char* name;
  Kind kind;
  std::string Game::*text = nullptr;
  std::wstring Game::*wide = nullptr;
  int32_t Game::*number = nullptr;
  int32_t min = 0;
  int32_t max = 0;
  std::atomic<bool> Game::*flag = nullptr;
  const char* on_value = nullptr;  // the one value that sets a switch
};

constexpr Key text(const char* name, std::string Game::*field) {
  return {name, Key::Kind::Text, field};
}
constexpr Key wide(const char* name, std::wstring Game::*field) {
  return {name, Key::Kind::WideText, nullptr, field};
}
constexpr Key number(const char* name, int32_t Game::*field, int32_t min, int32_t max) {
  return {name, Key::Kind::Number, nullptr, nullptr, field, min, max};
}
constexpr Key flag(const char* name, std::atomic<bool> Game::*field, const char* on_value) {
  return {name, Key::Kind::Switch, nullptr, nullptr, nullptr, 0, 0, field, on_value};
}

// GAME.INI: the user's settings. Subtitles are off only for exactly "0".
constexpr Key kGameKeys[] = {
    text("name", &Game::game_name),
    wide("title", &Game::window_title),
    text("language", &Game::language),
    number("width", &Game::window_width, 1, kMaxPixels),
    number("height", &Game::window_height, 1, kMaxPixels),
    number("volBGM", &Game::volume_bgm, 0, 100),
    number("volSE", &Game::volume_se, 0, 100),
    number("volVoice", &Game::volume_voice, 0, 100),
    flag("fullSelect", &Game::full_select, "1"),
    flag("fullScreen", &Game::full_screen, "1"),
    flag("mute", &Game::mute, "1"),
    flag("subtitles", &Game::subtitles_off, "0"),
};

// SYSTEM.INI: the game's layout, shipped with its data.
constexpr Key kSystemKeys[] = {
    text("main_menu", &Game::main_menu_file),
    text("game_menu", &Game::game_menu_file),
    text("console_font", &Game::console_font),
    text("subtitle_font", &Game::subtitle_font),
    text("gui_font", &Game::gui_font),
    number("console_font_size", &Game::console_font_size, 1, kMaxPixels),
    number("subtitle_font_size", &Game::subtitle_font_size, 1, kMaxPixels),
    number("gui_font_size", &Game::gui_font_size, 1, kMaxPixels),
    number("game_width", &Game::game_width, 1, kMaxPixels),
    number("game_height", &Game::game_height, 1, kMaxPixels),
    text("update_url", &Game::update_url),
    text("update_ca_file", &Game::update_ca_file),
    text("update_public_key", &Game::update_public_key),
};

// False when a number value has no digits or lies outside the key's range;
// the setting then keeps its value.
bool apply(Game& game, const Key& key, const std::string& value) {
  switch (key.kind) {
    case Key::Kind::Text: game.*key.text = value; return true;
    case Key::Kind::WideText: game.*key.wide = utf8_to_wide(value); return true;
    case Key::Kind::Number: {
      int64_t parsed = 0;
      if (!Utils::parse_int(value, key.min, key.max, &parsed)) return false;
      game.*key.number = static_cast<int32_t>(parsed);
      return true;
    }
    case Key::Kind::Switch: game.*key.flag = value == key.on_value; return true;
  }
  return false;
}

const char* file_name(SettingsFile file) {
  return file == SettingsFile::Game ? "GAME.INI" : "SYSTEM.INI";
}

}  // namespace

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
  update_url.clear();
  update_ca_file.clear();
  update_public_key.clear();
  debug_enabled = false;
  verbose_level = 0;
}

void Game::read_settings(Stream* stream, SettingsFile file, SettingsScope scope) {
  while (!stream->eof()) {
    // Split at the first "=", nothing trimmed. A line without "=" is its own
    // key and value, and so matches no key.
    const std::string line = stream->read_line();
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (scope == SettingsScope::LanguageOnly && key != "language") continue;

    const std::span<const Key> keys = file == SettingsFile::Game
                                          ? std::span<const Key>(kGameKeys)
                                          : std::span<const Key>(kSystemKeys);
    for (const Key& entry : keys) {
      if (key != entry.name) continue;
      if (!apply(*this, entry, value)) {
        Log::error(this, L"Game: %s: value \"%ls\" of %s is not a number from %d to %d; kept %d",
                   file_name(file), utf8_to_wide(value).c_str(), entry.name, entry.min, entry.max,
                   this->*entry.number);
      }
      break;
    }
  }
}

void Game::load_settings(SettingsScope scope) {
  if (g_fs == nullptr) return;
  const auto read_file = [&](SettingsFile file) {
    const ScopedStream stream(g_fs->open(std::string_view(file_name(file))));
    if (stream.is_open()) read_settings(stream.get(), file, scope);
  };
  read_file(SettingsFile::Game);
  if (scope == SettingsScope::LanguageOnly) return;
  read_file(SettingsFile::System);

  if (game_width <= 0 || game_height <= 0) {
    if (game_width <= 0) game_width = kFallbackGameWidth;
    if (game_height <= 0) game_height = kFallbackGameHeight;
    Log::error(this, L"Game: SYSTEM.INI lacks game_width or game_height; the picture is %dx%d",
               game_width, game_height);
  }
}

std::string Game::settings_text() const {
  // A line break or NUL inside a value would cut its line short (and a NUL
  // hides the lines after it) when the file is read again: they are left out.
  const auto line = [](const char* key, std::string value) {
    std::erase_if(value, [](char c) { return c == '\n' || c == '\r' || c == '\0'; });
    return std::string(key) + "=" + value + "\n";
  };
  const auto switch_text = [](bool on) { return std::string(on ? "1" : "0"); };
  // The sound system's volumes as it reports them; the stored settings while
  // there is none.
  const auto volume = [this](int32_t channel) {
    if (sound_ != nullptr) return sound_->get_volume(channel);
    return channel == kChannelEffects ? volume_se : channel == kChannelMusic ? volume_bgm : volume_voice;
  };
  return line("name", game_name) + line("title", wide_to_utf8(window_title)) +
         line("language", language) + line("volSE", std::to_string(volume(kChannelEffects))) +
         line("volBGM", std::to_string(volume(kChannelMusic))) +
         line("volVoice", std::to_string(volume(kChannelVoice))) + line("mute", switch_text(mute)) +
         line("width", std::to_string(window_width)) +
         line("height", std::to_string(window_height)) +
         line("subtitles", switch_text(!subtitles_off)) +
         line("fullSelect", switch_text(full_select)) +
         line("fullScreen", switch_text(full_screen));
}

void Game::save_settings() {
  if (window_title.empty()) return;
  const std::string text = settings_text();
  AtomicFile file("./GAME.INI");
  if (file.is_open()) file.write(text.data(), static_cast<int64_t>(text.size()));
  if (!file.commit()) Log::error(this, L"Game: Unable to write ./GAME.INI");
}

void Game::set_language(const std::string& code) {
  language = code;
  if (g_fs != nullptr) g_fs->mount_language(code);
  tracked_delete(&localization_);
  localization_ = new Localization();
  localization_->load("Locales/" + code + ".loc");
}

void Game::set_mute(bool on) {
  mute = on;
  if (sound_ != nullptr) sound_->set_mute(on);
}

void Game::set_subtitles(bool on) {
  subtitles_off = !on;
  if (g_gui != nullptr) g_gui->subtitles_visible = on;
}

void Game::set_fullscreen(bool on) {
  full_screen = on;
  if (interface_ != nullptr) interface_->set_fullscreen(on);
}

void Game::on_resize(int width, int height) {
  if (width == 0) return;
  if (interface_ != nullptr) interface_->resize(width, height);
  if (!full_screen) {
    window_width = width;
    window_height = height;
  }
}
