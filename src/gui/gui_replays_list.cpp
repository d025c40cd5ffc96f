// The replays grid: cells cut from the two atlases by replay index, paging,
// the pointer's cell, and starting a replay.
#include "gui/gui_replays_list.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "gui/routes_view_client.h"
#include "render/opengl.h"
#include "routes/routes_tree.h"

namespace {

// A list too small for one row of cells still shows one; the cap keeps a
// huge rectangle from making a page count that overflows.
constexpr int32_t kMaxRows = 4096;

// x + 0.5 rounded half away from zero, for non-negative x.
int32_t round_up_half(double x) { return static_cast<int32_t>(std::round(x + 0.5)); }

}  // namespace

GUIReplaysList::GUIReplaysList(float x, float y, float w, float h, const GUICallback& callback, int action)
    : GUIListMeta(x, y, w, h), action(action) {
  element_type = kReplaysListElement;
  this->callback = callback;
  cell_w = (w - 0.15f) * 0.25f;
  cell_h = cell_w;
  // Rows that fit, with a little slack so that a height of exactly n rows
  // is not lost to rounding.
  const double rows = std::trunc(static_cast<double>(h) / (static_cast<double>(cell_h) + kGap) + 1e-5);
  rows_visible = std::isfinite(rows) && rows >= 1 ? static_cast<int32_t>(std::min<double>(rows, kMaxRows)) : 1;
  per_page = kColumns * rows_visible;
}

GUIElement* GUIReplaysList::make(float x, float y, float w, float h, int action, const GUICallback& callback) {
  return new GUIReplaysList(x, y, w, h, callback, action);
}

bool GUIReplaysList::init() {
  // The menu runs init every time it shows the page: pictures that loaded
  // once are kept. A missing picture is logged by the loader.
  const std::pair<OwnedTexture*, const char*> pictures[] = {
      {&on_atlas, kOnAtlas}, {&off_atlas, kOffAtlas}, {&frame, kFrame}, {&hover_frame, kHoverFrame}};
  for (const auto& [texture, path] : pictures) {
    if (texture->get() == -1) TextureLoader::load_texture(path, texture->id());
  }
  replay_count = g_routes != nullptr ? g_routes->replay_count() : 0;
  // The atlases are authored with R / 4 + 0.5 rows, rounded half up: eight
  // replays take three rows like nine.
  atlas_rows = round_up_half(replay_count * 0.25);
  atlas_row_step = 1.0f / static_cast<float>(atlas_rows);
  if (first_visible >= replay_count) first_visible = 0;
  list_valid = false;
  return true;
}

void GUIReplaysList::draw() {
  if (!list_valid && g_opengl != nullptr) {
    OpenGL& gl = *g_opengl;
    gl.list_begin(display_list.id());
    glColor4f(1, 1, 1, 1);
    const uint64_t end = std::min<uint64_t>(replay_count, first_visible + static_cast<uint64_t>(per_page));
    for (uint64_t i = first_visible; i < end; ++i) {
      const uint64_t k = i - first_visible;
      const float column = static_cast<float>(k % kColumns);
      const float row = static_cast<float>(k / kColumns);
      const float left = x + column * (cell_w + kGap);
      const float top = 1 - y - row * (cell_h + kGap);
      const float right = left + cell_w;
      const float bottom = top - cell_h;
      const UVRect cell{static_cast<float>(i % kColumns) / kColumns,
                        static_cast<float>(i / kColumns) * atlas_row_step, 1.0f / kColumns, atlas_row_step};
      const auto replay = static_cast<uint16_t>(i);
      const bool unlocked = g_routes != nullptr && g_routes->replay_unlocked(replay);
      gl.draw_atlas_quad(unlocked ? on_atlas.get() : off_atlas.get(), cell, left, bottom, right, top);
      gl.draw_atlas_quad(static_cast<int64_t>(i) == hovered ? hover_frame.get() : frame.get(), UVRect{}, left,
                         bottom, right, top);
    }
    gl.list_end();
    list_valid = true;
  }
  if (visible && display_list.exists()) g_opengl->list_call(display_list.get());
}

void GUIReplaysList::resize(int new_w, int new_h) {
  screen_w = new_w;
  screen_h = new_h;
  update_pixel_rect();
  list_valid = false;
}

int32_t GUIReplaysList::replay_at(float px, float py) const {
  if (px < 0 || py < 0) return -1;
  const float pitch_x = cell_w + kGap;
  const float pitch_y = cell_h + kGap;
  if (pitch_x <= 0 || pitch_y <= 0) return -1;
  const float column = std::trunc(px / pitch_x);
  const float row = std::trunc(py / pitch_y);
  if (column >= kColumns || row >= static_cast<float>(rows_visible)) return -1;
  // Inside the cell, not in the gap after it.
  if (column * pitch_x + cell_w < px || row * pitch_y + cell_h < py) return -1;
  const uint64_t index = first_visible + static_cast<uint64_t>(column) + kColumns * static_cast<uint64_t>(row);
  return index < replay_count ? static_cast<int32_t>(index) : -1;
}

void GUIReplaysList::set_hovered(int32_t replay) {
  if (replay == hovered) return;
  hovered = replay;
  list_valid = false;
}

// The shared logic clicks a press and release over the list. The list's
// own press also catches a press that began elsewhere and was released over
// a replay, unless another element holds the press. Both stop while the
// list is hidden, so that a stale press or hover cannot start a replay from
// another page.
void GUIReplaysList::process_mouse(const MouseState& m) {
  RoutesViewClient* client = RoutesViewClient::attached();
  if (client != nullptr && client->dialog_open()) return;
  const LifeToken life = life_token();
  clicked_ = false;
  GUIElement::process_mouse(m);
  if (!life.alive()) return;
  if (!visible || !interactive) {
    pressed = false;
    set_hovered(-1);
    return;
  }
  if (mouse_over) set_hovered(clicked_ ? -1 : replay_at(rel_x, rel_y));

  if (pressed && m.left == 0) {
    pressed = false;
    list_valid = false;
    on_click(m);
    if (!life.alive()) return;
    set_hovered(-1);
  } else if (!pressed && m.left != 0 && mouse_over && (capture == -1 || capture == id)) {
    pressed = true;
    list_valid = false;
  }
}

void GUIReplaysList::on_hover_changed() {
  if (mouse_over) return;
  hovered = -1;
  list_valid = false;
}

void GUIReplaysList::on_click(const MouseState& m) {
  if (!mouse_over) return;
  clicked_ = true;
  // The cell under the pointer at the release, which is the one shown
  // framed.
  set_hovered(replay_at(m.x - x, m.y - y));
  if (hovered < 0 || g_routes == nullptr || !g_routes->replay_unlocked(static_cast<uint16_t>(hovered))) return;
  if (RoutesViewClient* client = RoutesViewClient::attached()) client->start_game(RoutesTree::kPlayReplay, hovered);
}

int64_t GUIReplaysList::scroll_up() {
  const auto page = static_cast<uint64_t>(per_page);
  first_visible = first_visible > page ? first_visible - page : 0;
  list_valid = false;
  return static_cast<int64_t>(first_visible);
}

int64_t GUIReplaysList::scroll_down() {
  const uint64_t next = first_visible + static_cast<uint64_t>(per_page);
  if (next < replay_count) {
    first_visible = next;
    list_valid = false;
  }
  return static_cast<int64_t>(next);
}

int64_t GUIReplaysList::get_selected() { return static_cast<int64_t>(first_visible / static_cast<uint64_t>(per_page)); }

// Whole pages, so that the scroll-down button is never offered on the last
// reachable page; an empty list still has its one empty page.
int64_t GUIReplaysList::get_count() {
  const auto page = static_cast<int64_t>(per_page);
  return std::max<int64_t>(1, (replay_count + page - 1) / page);
}
