// The save reader over arbitrary bytes: the header check and the old
// layout's reader on a memory stream, then the file as the saves list meets
// it (read_save_header, which converts old files) and as loading meets it.
// Whatever is accepted must lie inside the bytes given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../storage/fuzz_dir.h"
#include "core/memory_manager.h"
#include "core/save_game.h"
#include "routes/variables.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream* stream = new Stream();
  stream->write(data, static_cast<int64_t>(size));

  SaveHeader header{};
  const SaveCheck result = SaveGame::check(stream, &header);
  if (result == SaveCheck::Valid && SaveGame::kHeaderSize + header.picture_size() > size) __builtin_trap();
  OldSave old;
  std::string problem;
  if (SaveGame::read_old(stream, &old, &problem)) {
    // Magic, time, P and position around the name line, picture and rest.
    if (24 + old.scene_name.size() + old.picture.size() + old.rest.size() > size) __builtin_trap();
  } else if (result == SaveCheck::OldLayout && problem.empty()) {
    __builtin_trap();
  }
  tracked_delete(&stream);

  const std::string path = fuzzstorage::scratch_directory() + "SAVE_1.LHSV";
  fuzzstorage::write_whole(path, data, size);
  if (SaveGame::read_save_header(path, &header)) {
    if (!header.is_current()) __builtin_trap();
    // An empty table stores no GlobalFlags.dat in the working directory.
    Variables* variables = new Variables();
    SaveGame::Loaded loaded;
    if (!SaveGame::load(path, *variables, &loaded)) __builtin_trap();
    if (loaded.scene_name != header.scene_name() || loaded.position != header.position()) __builtin_trap();
    SaveGame::merge(loaded, *variables);
    delete variables;
  }
  return 0;
}
