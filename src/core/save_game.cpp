/*
 * Writes, checks, converts and loads save files made of a fixed-size header, an optional preview
 * picture of picture_size bytes and a block of variable entries. save builds the header and writes
 * all three parts through an AtomicFile. read_save_header checks a file for the save list and, on
 * finding the old layout, rewrites it once in place with convert_save and checks it again. load
 * checks the header again, copies the variable block into memory, and merge later feeds that block
 * to Variables. check is the gate that both listing and loading pass through, and log_refusal
 * words its verdicts.
 */
#include "core/save_game.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "core/memory_manager.h"
#include "core/utils.h"
#include "render/opengl.h"
#include "render/texture_loader.h"
#include "routes/routes_tree.h"
#include "routes/variables.h"
#include "storage/atomic_file.h"
#include "storage/stream.h"

namespace {

// Names the file and the fault that keeps a save from being listed or
// loaded; `size` is the file's length.
void log_refusal(const std::string& path, SaveCheck result, const SaveHeader& header, int64_t size) {
  // Valid and OldLayout print nothing here: callers report the old layout themselves.
  switch (result) {
    case SaveCheck::Valid:
    case SaveCheck::OldLayout:
      return;
    case SaveCheck::BadMagic:
      Log::error(nullptr, L"Game: Invalid savefile signature [%s]", path.c_str());
      return;
    case SaveCheck::ShortHeader:
      Log::error(nullptr, L"Game: Savefile [%s] is cut short: %lld bytes, its header needs %zu",
                 path.c_str(), static_cast<long long>(size), SaveGame::kHeaderSize);
      return;
    case SaveCheck::PictureTooLong:
      Log::error(nullptr,
                 L"Game: Savefile [%s]: the preview of %u bytes at byte %zu runs past the end of "
                 L"the file (%lld bytes)",
                 path.c_str(), header.picture_size(), SaveGame::kHeaderSize,
                 static_cast<long long>(size));
      return;
  }
}

// Reads exactly `length` bytes; false when the stream holds fewer.
bool read_exact(Stream* stream, void* buffer, int64_t length) {
  // Any short read, such as one stopped by the end of the file, answers false.
  return stream->read(buffer, length) == length;
}

}  // namespace

bool SaveHeader::is_current() const { return std::memcmp(magic, kSaveMagic, sizeof magic) == 0; }

bool SaveHeader::is_old_layout() const {
  return std::memcmp(magic, kOldSaveMagic, sizeof magic) == 0;
}

SaveHeader SaveHeader::make(int64_t time, std::string_view scene_name, uint16_t node,
                            int64_t position, uint32_t picture_size) {
  SaveHeader header{};
  std::memcpy(header.magic, kSaveMagic, sizeof header.magic);
  packed::store(header.time_bytes, time);
  // The name is cut at its first NUL and then at kMaxNameLength bytes; "intro\0x" stores "intro",
  // and the rest of the field stays zero from the {} initialiser.
  const std::string_view name = scene_name.substr(0, scene_name.find('\0'));
  std::memcpy(header.name_field, name.data(), std::min(name.size(), kMaxNameLength));
  packed::store(header.node_bytes, node);
  packed::store(header.position_bytes, position);
  packed::store(header.picture_size_bytes, picture_size);
  return header;
}

int64_t SaveGame::position_of(int64_t current_time, bool choice_running, int64_t choice_time) {
  // While a choice runs, the saved position is one before the choice's time: choice_time 5000
  // gives 4999.
  return choice_running ? choice_time - 1 : current_time;
}

std::string SaveGame::file_name(int64_t time) {
  char name[64];
  std::snprintf(name, sizeof name, "%s/SAVE_%ld%s", kDirectory, static_cast<long>(time), kExtension);
  return name;
}

// ---- writing ----------------------------------------------------------------

bool SaveGame::write(const std::string& path, const SaveHeader& header, const uint8_t* picture,
                     const Variables& variables) {
  AtomicFile file(path);
  if (!file.is_open()) {
    Log::error(nullptr, L"Game: Unable to create savefile [%s]", path.c_str());
    return false;
  }
  const int64_t picture_size = header.picture_size();
  // The order here is the file layout: header, then picture, then variable block.
  file.write(&header, static_cast<int64_t>(kHeaderSize));
  if (picture_size > 0) file.write(picture, picture_size);
  variables.write_block(file.stream());
  // Header size plus picture plus one VarEntry per variable: with a 1000-byte picture and 10
  // variables, kHeaderSize + 1000 + 10 * sizeof(VarEntry). A short write of any part leaves tell
  // below this and marks the file failed.
  const int64_t expected = static_cast<int64_t>(kHeaderSize) + picture_size +
                           static_cast<int64_t>(variables.count()) * static_cast<int64_t>(sizeof(VarEntry));
  if (file.stream()->tell() != expected) file.mark_failed();
  if (!file.commit()) {
    Log::error(nullptr, L"Game: Unable to write savefile [%s]", path.c_str());
    return false;
  }
  return true;
}

std::string SaveGame::save(const Scene& scene, const uint8_t* screenshot, int width, int height,
                           const Variables& variables) {
  // The global flags file is written first, even when the save itself fails later.
  variables.save_file(kGlobalFlagsPath);

  // A save without its preview still keeps the game: a picture that cannot
  // be encoded is left out (P = 0) rather than losing the save.
  const ScopedStream picture(new Stream());
  if (screenshot == nullptr || !TextureLoader::make_image(screenshot, picture.get(), width, height)) {
    Log::error(nullptr, L"Game: No picture of the scene; the save has no preview");
    // Discards whatever a failed encoding left, so the header gets picture_size 0 and no picture
    // bytes are written.
    picture->resize(0);
  }

  Utils::make_dir(kDirectory, 0777);
  const int64_t time = static_cast<int64_t>(Utils::time_ms());
  // A node below 0 or at or above kNoSaveNode, such as -1, is stored as kNoSaveNode.
  const uint16_t node =
      scene.node >= 0 && scene.node < kNoSaveNode ? static_cast<uint16_t>(scene.node) : kNoSaveNode;
  const SaveHeader header = SaveHeader::make(time, scene.name, node, scene.position,
                                             static_cast<uint32_t>(picture->size()));
  const std::string path = file_name(time);
  // An empty path tells the caller that the save failed.
  if (!write(path, header, picture->data(), variables)) return {};
  return path;
}

std::string SaveGame::save(const Scene& scene, OpenGL& renderer, const Variables& variables) {
  // When no pixels come back, the save is still made without a preview, and tracked_free ignores
  // the null pointer.
  uint8_t* pixels = renderer.take_screenshot(nullptr);
  const std::string path = save(scene, pixels, renderer.base_width(), renderer.base_height(), variables);
  tracked_free(&pixels);
  return path;
}

// ---- reading ----------------------------------------------------------------

SaveCheck SaveGame::check(Stream* stream, SaveHeader* header) {
  *header = SaveHeader{};
  // The header is zeroed first, so fields beyond a short read stay zero for log_refusal.
  stream->seek(0, kSeekSet);
  const int64_t got = stream->read(header, static_cast<int64_t>(kHeaderSize));
  // Only the magic is needed to tell the layouts apart, so an old-layout file shorter than the
  // current header is still recognised before the full-length test.
  if (got < static_cast<int64_t>(sizeof header->magic)) return SaveCheck::ShortHeader;
  if (header->is_old_layout()) return SaveCheck::OldLayout;
  if (!header->is_current()) return SaveCheck::BadMagic;
  if (got < static_cast<int64_t>(kHeaderSize)) return SaveCheck::ShortHeader;
  const int64_t after_header = stream->size() - static_cast<int64_t>(kHeaderSize);
  // The preview must fit in the bytes after the header: a file of kHeaderSize + 100 bytes with
  // picture_size 200 gives PictureTooLong.
  if (static_cast<int64_t>(header->picture_size()) > after_header) return SaveCheck::PictureTooLong;
  return SaveCheck::Valid;
}

// Old layout: magic, time, a line-terminated scene name, a 32-bit picture size, the picture, an
// 8-byte position, then the remaining bytes, kept unparsed in rest.
bool SaveGame::read_old(Stream* stream, OldSave* save, std::string* problem) {
  *save = OldSave{};
  stream->seek(0, kSeekSet);
  char magic[4] = {};
  if (!read_exact(stream, magic, sizeof magic) || std::memcmp(magic, kOldSaveMagic, sizeof magic) != 0) {
    *problem = "not the old layout";
    return false;
  }
  if (!read_exact(stream, &save->time, sizeof save->time)) {
    *problem = "cut short in its save time";
    return false;
  }
  save->scene_name = stream->read_line();
  uint32_t picture_size = 0;
  // Remembered before the size read, so the messages can give the byte offset where the trouble
  // starts.
  const int64_t name_end = stream->tell();
  if (!read_exact(stream, &picture_size, sizeof picture_size)) {
    *problem = "cut short after the scene name at byte " + std::to_string(name_end);
    return false;
  }
  // The picture and the 8-byte position must both be there.
  const int64_t remaining = stream->size() - stream->tell();
  // Widened to 64 bits first, so adding 8 cannot wrap even for the largest 32-bit size.
  if (static_cast<int64_t>(picture_size) + 8 > remaining) {
    *problem = "the preview of " + std::to_string(picture_size) + " bytes at byte " +
               std::to_string(name_end + 4) + " and the position run past the end of the file";
    return false;
  }
  save->picture.resize(picture_size);
  if (!read_exact(stream, save->picture.data(), picture_size) ||
      !read_exact(stream, &save->position, sizeof save->position)) {
    *problem = "unreadable";
    return false;
  }
  // Everything after the position is copied unchanged into the converted file.
  save->rest.resize(static_cast<size_t>(stream->size() - stream->tell()));
  if (!read_exact(stream, save->rest.data(), static_cast<int64_t>(save->rest.size()))) {
    *problem = "unreadable";
    return false;
  }
  return true;
}

bool SaveGame::read_save_header(const std::string& path, SaveHeader* header) {
  // At most two passes: the first may convert the file in place, the second checks the rewritten
  // file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ScopedStream file(new Stream(path, O_RDONLY));
    if (!file.is_open()) {
      Log::error(nullptr, L"Game: Unable to open savefile [%s]", path.c_str());
      return false;
    }
    const SaveCheck result = check(file.get(), header);
    if (result == SaveCheck::Valid) return true;
    if (result != SaveCheck::OldLayout) {
      log_refusal(path, result, *header, file->size());
      return false;
    }
    // Conversion is tried only on the first pass; a failure here, or an old layout still found on
    // the second pass, falls through to the message below.
    if (attempt == 0 && !convert_save(path)) break;
  }
  Log::error(nullptr, L"Game: Savefile [%s] keeps its old layout and is not listed", path.c_str());
  return false;
}

bool SaveGame::convert_save(const std::string& path) {
  OldSave old;
  {
    const ScopedStream file(new Stream(path, O_RDONLY));
    if (!file.is_open()) return false;
    char magic[4] = {};
    // A file that is not in the old layout is refused here without a message; read_old seeks back
    // to 0 and reads the magic again.
    if (!read_exact(file.get(), magic, sizeof magic) || std::memcmp(magic, kOldSaveMagic, sizeof magic) != 0) {
      return false;
    }
    std::string problem;
    if (!read_old(file.get(), &old, &problem)) {
      Log::error(nullptr, L"Game: Unable to convert savefile [%s]: %s", path.c_str(), problem.c_str());
      return false;
    }
  }
  // The node is looked up by scene name; with no routes or an unknown name the header gets
  // kNoSaveNode.
  const int node = g_routes != nullptr ? g_routes->find_node(old.scene_name) : -1;
  const SaveHeader header =
      SaveHeader::make(old.time, old.scene_name, node >= 0 ? static_cast<uint16_t>(node) : kNoSaveNode,
                       old.position, static_cast<uint32_t>(old.picture.size()));
  // Rewrites the same path; the reading stream was closed when the block above ended.
  AtomicFile file(path);
  if (file.is_open()) {
    file.write(&header, static_cast<int64_t>(kHeaderSize));
    file.write(old.picture.data(), static_cast<int64_t>(old.picture.size()));
    file.write(old.rest.data(), static_cast<int64_t>(old.rest.size()));
  }
  if (!file.commit()) {
    Log::error(nullptr, L"Game: Unable to convert savefile [%s]: it cannot be rewritten", path.c_str());
    return false;
  }
  Log::info(nullptr, L"Game: Converted savefile [%s] to the current layout", path.c_str());
  return true;
}

// ---- loading ----------------------------------------------------------------

bool SaveGame::load(const std::string& path, const Variables& variables, Loaded* loaded) {
  // The global flags file is written before loading, as it is before saving.
  variables.save_file(kGlobalFlagsPath);
  const ScopedStream file(new Stream(path, O_RDONLY));
  if (!file.is_open()) {
    Log::error(nullptr, L"Game: Unable to open savefile [%s]", path.c_str());
    return false;
  }
  // The file's own header, not a copy taken when the list was built: the
  // file may have been replaced since.
  SaveHeader header{};
  const SaveCheck result = check(file.get(), &header);
  if (result != SaveCheck::Valid) {
    if (result == SaveCheck::OldLayout) {
      Log::error(nullptr, L"Game: Savefile [%s] has the old layout and is not loaded", path.c_str());
    }
    log_refusal(path, result, header, file->size());
    return false;
  }
  // check() saw the preview inside the file, so the block starts in it.
  const int64_t block_start = static_cast<int64_t>(kHeaderSize) + header.picture_size();
  const int64_t block_size = file->size() - block_start;
  std::string block(static_cast<size_t>(block_size), '\0');
  file->seek(block_start, kSeekSet);
  // An empty block skips the read and loads as an empty string.
  if (block_size > 0 && file->read(block.data(), block_size) != block_size) {
    Log::error(nullptr, L"Game: Unable to read the variables of savefile [%s] at byte %lld", path.c_str(),
               static_cast<long long>(block_start));
    return false;
  }
  // loaded is filled only after every step has succeeded.
  loaded->header = header;
  loaded->scene_name = std::string(header.scene_name());
  loaded->position = header.position();
  loaded->block = std::move(block);
  return true;
}

void SaveGame::merge(const Loaded& loaded, Variables& variables) {
  // The block is copied into a memory stream and rewound, so merge_block reads it from its first
  // byte.
  const ScopedStream block(new Stream());
  block->write(loaded.block.data(), static_cast<int64_t>(loaded.block.size()));
  block->seek(0, kSeekSet);
  variables.merge_block(block.get());
}
