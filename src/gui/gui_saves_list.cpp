/*
 * Shows the save files found in the save directory as a paged grid of cells, each with a preview
 * picture, a date line and a story-day line. update_saves_list keeps the owned SaveEntry list in
 * step with the directory, sorted oldest first. init builds one SaveRec row per entry. draw bakes
 * the visible page into a display list and loads each shown entry's texts and picture the first
 * time it is shown. The pointer handlers find the cell under the pointer from the rectangles draw
 * stored in the rows: a left click loads that save through the attached client, and a right click
 * leads to a delete question that delete_hovered answers. Rows hold pointers to entries, so a row
 * is always deleted before or together with its entry. list_valid is cleared whenever something
 * that changes the page's look changes.
 */
#include "gui/gui_saves_list.h"

#include <GL/gl.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <set>
#include <string>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "core/save_game.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "gui/gui.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "gui/save_rec.h"
#include "render/opengl.h"
#include "render/opengl_font.h"
#include "routes/routes_tree.h"
#include "storage/fs.h"
#include "storage/stream.h"

GUISavesList* g_saves_list = nullptr;
// Shared by every list and set through attach_client; it is null until then, and every use checks
// it for null.
SavesListClient* GUISavesList::client_ = nullptr;

namespace {

// The save time as local time, "%Y-%m-%d %H:%M:%S".
std::wstring date_text(int64_t time_ms) {
  // Integer division drops the milliseconds and truncates toward zero: 5500 ms becomes 5 s, and
  // -1500 ms becomes -1 s.
  const time_t seconds = static_cast<time_t>(time_ms / 1000);
  tm local{};
  // A time that localtime_r cannot convert yields an empty text rather than a wrong date.
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[64];
  // strftime returns 0 when the result does not fit the 64-byte buffer, which again gives an empty
  // text.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return utf8_to_wide(text);
}

// The story day of a scene: the route tree's rule, or without a tree the
// number its first two characters spell.
int story_day(std::string_view scene_name) {
  if (g_routes != nullptr) return g_routes->day_of_name(scene_name);
  int32_t day = 0;
  // substr takes fewer characters when the name is shorter than two. day starts at 0 and keeps
  // that value unless parse_int writes one; for a name starting "03" the day is 3.
  Utils::parse_int(std::string(scene_name.substr(0, 2)), &day);
  return day;
}

// A one-line text drawn by the list, not by the manager.
GUIText* make_text(OpenGLFont* font, int align, const std::wstring& text) {
  auto* label = new GUIText(0, 0, 0, 0, 1, 0, align, kAnchorTop);
  // Taken out of the manager so that only this list draws it, after the display list in draw. The
  // entry owns it, and ~SaveEntry frees it.
  if (g_gui != nullptr) g_gui->remove_element(label);
  label->set_font(font);
  label->set_text(text);
  label->set_visible(false);
  return label;
}

}  // namespace

// ---- entries and rows -------------------------------------------------------

SaveEntry::~SaveEntry() {
  // These are the two texts made by load_preview; both stay null until it has run for this entry.
  tracked_delete(&date_text);
  tracked_delete(&day_text);
}

// The row only borrows entry, and the list owns both, so the row must be deleted before the entry
// is destroyed.
SaveRec::SaveRec(SaveEntry* entry) : UniObj(0, ObjectKind::Save), entry(entry) {}

SaveRec::~SaveRec() = default;

bool SaveRec::contains(float px, float py) const {
  // cell[1] is the cell's top in GL's upward coordinates, as draw stores it, and 1 - cell[1] turns
  // it back into the pointer's downward coordinate. With y 0.1, ch 0.2 and grid row 1, the stored
  // top 0.7 gives a hit band from 0.3 to 0.5. The edges are inclusive, so neighbouring cells share
  // a border.
  const float top = 1 - cell[1];
  return px >= cell[0] && px <= cell[0] + cell[2] && py >= top && py <= top + cell[3];
}

// ---- the element ------------------------------------------------------------

GUISavesList::GUISavesList(float x, float y, float w, float h, int action, const StyleEntry* entry,
                           int atlas)
    : GUIListMeta(x, y, w, h), atlas_texture(atlas), action(action) {
  element_type = kSavesListElement;
  // The copy lives in a tracked block built with placement new and is released by tracked_free in
  // the destructor. A null entry gives a default StyleEntry.
  style_entry = new (MemoryManager::alloc(sizeof(StyleEntry), "GUISavesList::GUISavesList"))
      StyleEntry(entry != nullptr ? *entry : StyleEntry{});
  if (g_game != nullptr) {
    try {
      // A third of the interface font size, but at least 1: a size of 2 gives 0, which becomes 1.
      font = new OpenGLFont(g_game->gui_font, std::max(1, g_game->gui_font_size / 3), 0xFFFFFFFF, true);
    } catch (const std::exception& e) {
      Log::error(this, L"GUISavesList: %s; dates and days are not shown", e.what());
    }
  }
  g_saves_list = this;
}

GUIElement* GUISavesList::make(float x, float y, float w, float h, int action, const StyleEntry* entry,
                               int atlas, const GUICallback& callback) {
  auto* list = new GUISavesList(x, y, w, h, action, entry, atlas);
  list->callback = callback;
  return list;
}

GUISavesList::~GUISavesList() {
  // Rows go first because each one points at an entry that the next line frees.
  for (SaveRec*& row : rows) tracked_delete(&row);
  for (SaveEntry*& entry : entries) destroy_entry(entry);
  display_list.reset();
  tracked_delete(&font);
  tracked_free(&style_entry);
  // Cleared only while it still points here, so a newer list stays registered.
  if (g_saves_list == this) g_saves_list = nullptr;
}

void GUISavesList::destroy_entry(SaveEntry*& entry) {
  if (entry == nullptr) return;
  // Entries are built with placement new in tracked blocks, so the destructor is run by hand
  // before the block is freed. The caller's slot is passed by reference so that tracked_free can
  // reset it; update_saves_list then erases the null slots.
  entry->~SaveEntry();
  tracked_free(&entry);
}

bool GUISavesList::init() {
  // Old rows are deleted before the scan, so update_saves_list finds none to drop, and every row
  // is rebuilt, one per entry, in sorted order.
  for (SaveRec*& row : rows) tracked_delete(&row);
  rows.clear();
  update_saves_list();
  for (SaveEntry* entry : entries) rows.push_back(new SaveRec(entry));
  // Starts on the first page with nothing hovered; clearing list_valid makes the next draw rebuild
  // the display list.
  offset = 0;
  hovered = -1;
  list_valid = false;
  return true;
}

void GUISavesList::update_saves_list() {
  std::vector<std::string> listed;
  if (g_fs != nullptr) {
    listed = g_fs->list_files(SaveGame::kDirectory, SaveGame::kListPattern);
  } else {
    Log::error(this, L"GUISavesList: No file system to list %s", SaveGame::kDirectory);
  }
  // A set makes each entry's presence test a lookup; duplicate names in the listing collapse into
  // one.
  const std::set<std::string> present(listed.begin(), listed.end());

  // An entry whose file is gone takes its row with it: a row never points
  // at a destroyed entry.
  std::set<std::string> known;
  // Gone entries are destroyed in place, and their slots become null. The null slots are erased
  // only after the loop, so the iteration stays valid.
  for (SaveEntry*& entry : entries) {
    if (present.count(entry->path) != 0) {
      known.insert(entry->path);
      continue;
    }
    for (SaveRec*& row : rows) {
      // Every row that points at this entry is deleted, which leaves a null slot for the erase
      // below.
      if (row->entry == entry) tracked_delete(&row);
    }
    destroy_entry(entry);
    // hovered counts shown cells, and that numbering can shift once a row goes, so it is reset.
    hovered = -1;
    list_valid = false;
  }
  std::erase(rows, nullptr);
  std::erase(entries, nullptr);

  for (const std::string& path : listed) {
    // The listing ignores case; the extension must be exactly ".LHSV".
    const size_t dot = path.rfind('.');
    // The compare runs from the last dot to the end: "A.LHSV" matches, while "A.lhsv" and
    // "A.LHSV.BAK" do not.
    if (dot == std::string::npos || path.compare(dot, std::string::npos, SaveGame::kExtension) != 0) continue;
    // A file that is already known keeps its entry, and with it any preview already loaded.
    if (known.count(path) != 0) continue;
    auto* entry = new (MemoryManager::alloc(sizeof(SaveEntry), "GUISavesList::update_saves_list")) SaveEntry();
    // Only a readable header makes an entry; otherwise the block is destroyed and the file is left
    // out.
    if (SaveGame::read_save_header(path, &entry->header)) {
      entry->path = path;
      entries.push_back(entry);
    } else {
      destroy_entry(entry);
    }
  }
  // stable_sort keeps the listing order for equal save times. Entries then run oldest first, which
  // is why latest returns back().
  std::stable_sort(entries.begin(), entries.end(), [](const SaveEntry* a, const SaveEntry* b) {
    return a->header.time() < b->header.time();
  });
}

SaveEntry* GUISavesList::latest() {
  update_saves_list();
  // Null when the directory has no readable saves or there is no file system.
  return entries.empty() ? nullptr : entries.back();
}

bool GUISavesList::admits(const SaveEntry& entry) const {
  // The -1 test comes first, so a stored -1 never matches node 65535 through the uint16_t cast.
  return node_filter == -1 || entry.header.node() == static_cast<uint16_t>(node_filter);
}

uint64_t GUISavesList::admitted_count() const {
  return static_cast<uint64_t>(
      std::count_if(entries.begin(), entries.end(), [this](const SaveEntry* e) { return admits(*e); }));
}

int GUISavesList::count_at(int node) const {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [node](const SaveEntry* e) {
    // Ignores node_filter. The node is cast to uint16_t, so an argument of -1 would count node
    // 65535.
    return e->header.node() == static_cast<uint16_t>(node);
  }));
}

bool GUISavesList::has_saves_at(int node) const { return count_at(node) > 0; }

void GUISavesList::set_node_filter(int node) {
  // Stored as int16_t. The view returns to the first page, because offset counted admitted entries
  // under the old filter.
  node_filter = static_cast<int16_t>(node);
  offset = 0;
  hovered = -1;
  list_valid = false;
}

// ---- paging -----------------------------------------------------------------

int64_t GUISavesList::scroll_up() {
  // Already on the first page: offset only moves in steps of page_size, so nothing changes and
  // list_valid stays set.
  if (offset < page_size) return static_cast<int64_t>(offset);
  offset -= page_size;
  list_valid = false;
  return static_cast<int64_t>(offset);
}

int64_t GUISavesList::scroll_down() {
  // Moves only when saves remain beyond this page. With 10 admitted saves and page size 9, offset
  // goes from 0 to 9, and from 9 it stays, since 10 > 18 is false. The display list is rebuilt
  // either way.
  if (admitted_count() > offset + page_size) offset += page_size;
  list_valid = false;
  return static_cast<int64_t>(offset);
}

// Pages count from 0: offset 18 with page size 9 is page 2.
int64_t GUISavesList::get_selected() { return static_cast<int64_t>(offset / page_size); }

int64_t GUISavesList::get_count() {
  // Rounds up: 10 saves give 2 pages, 9 give 1, and none give 0.
  return static_cast<int64_t>((admitted_count() + page_size - 1) / page_size);
}

// ---- previews ---------------------------------------------------------------

void GUISavesList::load_preview(SaveEntry& entry) {
  const ScopedStream file(new Stream(entry.path, O_RDONLY));
  // A file that does not open now is tried again at the next rebuild.
  if (!file.is_open()) return;

  // The texts are made before the header check, so a save whose picture fails still shows its date
  // and day. A non-null date_text also tells draw that this entry needs no further load.
  entry.date_text = make_text(font, kAlignLeft, date_text(entry.header.time()));
  entry.day_text = make_text(font, kAlignRight,
                             localized_text(kDayText) + L" " +
                                 std::to_wstring(story_day(entry.header.scene_name())));

  // The file's own header: the preview must lie inside the file as it is now.
  SaveHeader header{};
  // The header is read again from the open file instead of using entry.header, so the picture size
  // matches the file's current contents.
  if (SaveGame::check(file.get(), &header) != SaveCheck::Valid) {
    Log::error(this, L"GUISavesList: Savefile [%s] changed and is shown without its preview",
               entry.path.c_str());
    return;
  }
  const uint32_t size = header.picture_size();
  // A save without a picture gets no block and no texture upload.
  if (size == 0) return;
  entry.picture = render_handles::TrackedBlock(size, "GUISavesList::load_preview");
  // The picture bytes follow the fixed-size header directly.
  file->seek(static_cast<int64_t>(SaveGame::kHeaderSize), kSeekSet);
  if (file->read(entry.picture.data(), size) != static_cast<int64_t>(size)) {
    // A short read drops the partial block, leaving the cell without a picture while its texts
    // stay.
    entry.picture = render_handles::TrackedBlock();
    return;
  }
  // The loader names what it could not decode; the cell then shows no
  // picture.
  ImageData image;
  if (TextureLoader::load_image_memory(entry.picture.data(), size, image)) {
    TextureLoader::upload_image(image, entry.picture_texture.id());
  }
}

// ---- drawing ----------------------------------------------------------------

void GUISavesList::draw() {
  // Rebuilds the display list only after something has invalidated it; the text drawing below runs
  // every frame.
  if (!list_valid && g_opengl != nullptr) {
    OpenGL& gl = *g_opengl;
    // Rectangles 0 to 3 of block 0 are the frame, picture, text area and highlight, in atlas UV
    // units.
    const UVRect frame = style_entry->rect(0, 0);
    const UVRect picture = style_entry->rect(0, 1);
    const UVRect text = style_entry->rect(0, 2);
    const UVRect highlight = style_entry->rect(0, 3);
    const float cw = w / kColumns;
    const float ch = h / kRows;
    // The style reports a frame without size when it loads.
    const float sx = frame.w != 0 ? cw / frame.w : 0;
    const float sy = frame.h != 0 ? ch / frame.h : 0;
    picture_rect[0] = (picture.s - frame.s) * sx;
    picture_rect[1] = (picture.t - frame.t) * sy;
    picture_rect[2] = picture.w * sx;
    picture_rect[3] = picture.h * sy;

    std::vector<SaveRec*> page;
    uint64_t index = 0;
    for (SaveRec* row : rows) {
      row->shown = false;
      if (row->entry->date_text != nullptr) row->entry->date_text->set_visible(false);
      if (row->entry->day_text != nullptr) row->entry->day_text->set_visible(false);
      // Every label is hidden and every shown flag cleared first. index counts admitted rows only,
      // so the page holds the admitted rows numbered offset to offset + page_size - 1, matching
      // admitted_count.
      if (!admits(*row->entry) || index >= offset + page_size) continue;
      if (index >= offset) page.push_back(row);
      ++index;
    }
    // Previews upload textures, which must not happen while a display list
    // is being compiled.
    for (SaveRec* row : page) {
      // A null date_text means load_preview has not run yet for this entry or its file did not
      // open last time.
      if (row->entry->date_text == nullptr) load_preview(*row->entry);
    }

    gl.list_begin(display_list.id());
    glColor4f(1, 1, 1, 1);
    for (size_t j = 0; j < page.size(); ++j) {
      SaveRec& row = *page[j];
      // Cells fill left to right, then top to bottom: page position 4 is column 1, row 1.
      const int column = static_cast<int>(j % kColumns);
      const int grid_row = static_cast<int>(j / kColumns);
      const float cx = x + static_cast<float>(column) * cw;
      // top turns the downward y into GL's upward coordinates; the row keeps it in cell for
      // contains.
      const float top = 1 - y - static_cast<float>(grid_row) * ch;
      row.cell[0] = cx;
      row.cell[1] = top;
      row.cell[2] = cw;
      row.cell[3] = ch;
      gl.draw_atlas_quad(atlas_texture, frame, cx, top - ch, cx + cw, top);

      const float text_x = cx + (text.s - frame.s) * sx;
      // Labels take downward coordinates, so text_y is added to y instead of being subtracted from
      // top.
      const float text_y = y + static_cast<float>(grid_row) * ch + (text.t - frame.t) * sy;
      for (GUIText* label : {row.entry->date_text, row.entry->day_text}) {
        if (label == nullptr) continue;
        label->set_visible(true);
        label->set_rect(text_x, text_y, text.w * sx, text.h * sy);
      }
      row.shown = true;
      const float x0 = cx + picture_rect[0];
      const float x1 = x0 + picture_rect[2];
      // picture_rect[1] is measured down from the cell's top, so y1 is the picture's upper edge.
      const float y1 = top - picture_rect[1];
      const float y0 = y1 - picture_rect[3];
      gl.draw_quad_checked(row.entry->picture_texture.get(), x0, y0, x1, y1, 0, 0, 1, 1);
      // The highlight over the hovered cell's picture is baked into the display list; update_hover
      // invalidates the list when the hover moves.
      if (row.hover) gl.draw_atlas_quad(atlas_texture, highlight, x0, y0, x1, y1);
    }
    gl.list_end();
    list_valid = true;
  }
  // The texts are drawn outside the display list, each frame, for the rows that the last rebuild
  // flagged as shown.
  if (display_list.exists() && visible) {
    g_opengl->list_call(display_list.get());
    for (SaveRec* row : rows) {
      if (!row->shown) continue;
      if (row->entry->date_text != nullptr) row->entry->date_text->draw();
      if (row->entry->day_text != nullptr) row->entry->day_text->draw();
    }
  }
}

void GUISavesList::resize(int new_w, int new_h) {
  for (SaveRec* row : rows) {
    // The labels sit outside the manager, so the list passes the new size on to each one itself.
    if (row->entry->date_text != nullptr) row->entry->date_text->resize(new_w, new_h);
    if (row->entry->day_text != nullptr) row->entry->day_text->resize(new_w, new_h);
  }
  screen_w = new_w;
  screen_h = new_h;
  update_pixel_rect();
  page_size = kColumns * kRows;
  // offset is kept; the next draw recomputes every cell and the picture area for the new size.
  list_valid = false;
}

// ---- the pointer ------------------------------------------------------------

SaveRec* GUISavesList::shown_row(int64_t number) const {
  // number counts only shown rows, in row order, the same numbering update_hover uses.
  if (number < 0) return nullptr;
  int64_t k = 0;
  for (SaveRec* row : rows) {
    if (!row->shown) continue;
    if (k == number) return row;
    ++k;
  }
  return nullptr;
}

void GUISavesList::update_hover(const MouseState& m) {
  // Only the first shown cell that contains the pointer is hovered, since neighbouring cells share
  // their inclusive edges.
  hovered = -1;
  bool changed = false;
  int64_t k = 0;
  for (SaveRec* row : rows) {
    const bool was = row->hover;
    row->hover = false;
    if (row->shown) {
      if (hovered < 0 && row->contains(m.x, m.y)) {
        hovered = k;
        row->hover = true;
      }
      ++k;
    }
    // changed records any row whose flag flipped, including a row that is no longer shown but was
    // left highlighted.
    changed = changed || row->hover != was;
  }
  // The grid is drawn again only when the highlight moves.
  if (changed) list_valid = false;
}

// The shared logic presses and clicks (on_click loads); then the hover
// follows the pointer and a right press and release over a cell asks to
// delete its save.
void GUISavesList::process_mouse(const MouseState& m) {
  // While the client's dialog is open, the pointer is ignored completely, and right_pressed keeps
  // its value.
  if (client_ != nullptr && client_->dialog_open()) return;
  clicked_ = false;
  // The base handler may run on_click, which calls the client's load_save. The token tells whether
  // this list still exists before any member is touched.
  const LifeToken life = life_token();
  GUIElement::process_mouse(m);
  if (!life.alive()) return;
  // hovered is set again below only while the pointer is over the element.
  hovered = -1;
  if (!visible || !interactive || !enabled) {
    right_pressed = false;
    return;
  }
  if (mouse_over) update_hover(m);
  // After a click that loaded a save, no cell counts as hovered, so a right release in the same
  // pass asks nothing.
  if (clicked_) hovered = -1;

  // A right press must start over the element. The question is asked on the release, for the cell
  // hovered then; if the pointer has left, hovered is -1 and nothing is asked.
  if (m.right != 0) {
    if (mouse_over) right_pressed = true;
  } else if (right_pressed) {
    right_pressed = false;
    if (const SaveRec* row = shown_row(hovered); row != nullptr && client_ != nullptr) {
      // delete_hovered looks the row up by this path, so a rescan in between cannot make it delete
      // a different save.
      delete_path_ = row->entry->path;
      client_->ask_delete_save();
    }
  }
}

void GUISavesList::on_hover_changed() {
  // Only leaving matters: every highlight is cleared and the grid is redrawn.
  if (mouse_over) return;
  for (SaveRec* row : rows) row->hover = false;
  list_valid = false;
}

// The cell under the pointer at the release, which is the one the player
// sees highlighted.
void GUISavesList::on_click(const MouseState& m) {
  if (!mouse_over) return;
  // Runs again so that the hovered cell matches the release position, not the one from the last
  // pass.
  update_hover(m);
  const SaveRec* row = shown_row(hovered);
  if (row == nullptr) return;
  // Tells process_mouse, once the base call returns, that a load was asked for in this pass.
  clicked_ = true;
  if (client_ != nullptr) client_->load_save(*row->entry);
}

void GUISavesList::delete_hovered() {
  SaveRec* row = nullptr;
  // With no question pending, the cell hovered now is used.
  if (delete_path_.empty()) {
    row = shown_row(hovered);
  } else {
    // A rescan while the question was open may have dropped the save.
    for (SaveRec* candidate : rows) {
      // When no row matches, the save is gone and nothing is deleted; the path is cleared either
      // way.
      if (candidate->entry->path == delete_path_) row = candidate;
    }
    delete_path_.clear();
  }
  if (row == nullptr) return;
  // On failure, errno gives the logged reason, and the row and entry stay.
  if (std::remove(row->entry->path.c_str()) != 0) {
    Log::error(this, L"GUISavesList: Unable to delete %s: %s", row->entry->path.c_str(),
               std::strerror(errno));
    return;
  }
  // The entry goes with its file at once, so that the page count is right
  // before the next scan.
  SaveEntry* entry = row->entry;
  // The entry pointer is saved first because the row is the only way to reach it once the row is
  // deleted.
  std::erase(rows, row);
  tracked_delete(&row);
  std::erase(entries, entry);
  destroy_entry(entry);
  hovered = -1;
  list_valid = false;
}
