// GAME.INI and SYSTEM.INI over arbitrary bytes: the first byte picks the
// file and the pass, the rest is the file. What GAME.INI's writer makes of
// the result must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/game.h"
#include "core/memory_manager.h"
#include "storage/stream.h"

namespace {

void read(Game* game, const void* bytes, size_t size, SettingsFile file, SettingsScope scope) {
  Stream* stream = new Stream();
  stream->write(bytes, static_cast<int64_t>(size));
  stream->seek(0, kSeekSet);
  game->read_settings(stream, file, scope);
  tracked_delete(&stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const SettingsFile file = (data[0] & 1) ? SettingsFile::System : SettingsFile::Game;
  const SettingsScope scope = (data[0] & 2) ? SettingsScope::LanguageOnly : SettingsScope::All;
  Game* game = new Game();
  read(game, data + 1, size - 1, file, scope);
  if (game->volume_se < 0 || game->volume_se > 100 || game->window_width < 1) __builtin_trap();

  // What is written reads back to the same settings.
  const std::string text = game->settings_text();
  Game* again = new Game();
  read(again, text.data(), text.size(), SettingsFile::Game, SettingsScope::All);
  if (again->settings_text() != text) __builtin_trap();
  tracked_delete(&again);
  tracked_delete(&game);
  return 0;
}
