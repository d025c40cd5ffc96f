// What the saves list keeps per save game: the entry (the file's path, its
// header, and the preview and texts made the first time it is shown) and the
// row that places an entry in a cell of the grid. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/save_game.h"
#include "core/uniobj.h"
#include "render/render_handles.h"
#include "render/texture_loader.h"

class GUIText;

// One save file. Lives in a tracked block ("GUISavesList::update_saves_list")
// owned by the saves list; the texts are owned too and drawn by the list.
struct SaveEntry {
  SaveEntry() = default;
  // Destroys the texts; the texture and the picture go with their holders.
  ~SaveEntry();
  SaveEntry(const SaveEntry&) = delete;
  SaveEntry& operator=(const SaveEntry&) = delete;

  // The preview's JPEG bytes ("GUISavesList::load_preview"); empty before the
  // entry is first shown.
  render_handles::TrackedBlock picture;
  OwnedTexture picture_texture;
  GUIText* date_text = nullptr;
  GUIText* day_text = nullptr;
  SaveHeader header{};
  // As listed: "./SAVES/" and the file's name.
  std::string path;
};

// One row of the list: an entry and, while it is on the shown page, its cell.
class SaveRec : public UniObj {
 public:
  explicit SaveRec(SaveEntry* entry);
  ~SaveRec() override;
  bool init() override { return true; }

  bool hover = false;
  bool shown = false;
  SaveEntry* entry;  // not owned
  // x, y, w, h: the left edge, the top edge measured upward from the bottom
  // of the view (1 minus the view-unit top), the width and the height.
  float cell[4] = {};

  // The cell holds the pointer at (x, y) in view units, y down; bounds are
  // inside.
  bool contains(float x, float y) const;
};
