/*
 * Shows a two-option choice screen: a background picture or looping movie, with a left and a right
 * option cut from a choice sheet, and writes the chosen side into a story flag. The constructor
 * loads the textures and opens the movie over its own stream, and init starts playback. draw waits
 * briefly for the first frame, uploads newer frames and replays a display list of the two options,
 * which is rebuilt when hover_side changes. process_mouse tracks the half under the pointer, and
 * on_click sets the flag and then calls the callback with 0.
 */
#include "gui/gui_select.h"

#include <chrono>
#include <thread>

#include "core/log.h"
#include "core/memory_manager.h"
#include "media/video_stream.h"
#include "render/opengl.h"
#include "routes/variables.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace {

// Polling step while draw waits for the movie's first frame; with a 2000 ms limit that is at most
// 200 sleeps.
constexpr auto kFramePoll = std::chrono::milliseconds(10);
// The pointer's x beyond which the right option is meant.
constexpr float kMiddle = 0.5f;

}  // namespace

GUISelect::GUISelect(float x, float y, float w, float h, int sheet_id, int picture_id, int movie_id,
                     int16_t flag_number, const GUICallback& callback)
    : GUIElement(x, y, w, h), flag_number(flag_number) {
  element_type = kSelectElement;
  this->callback = callback;
  interactive = true;
  if (sheet_id != -1 && !TextureLoader::load_texture_by_id(static_cast<uint32_t>(sheet_id), sheet_texture.id())) {
    Log::error(this, L"GUISelect: the choice sheet #%d does not load; the options are not drawn", sheet_id);
  }
  if (picture_id != -1 &&
      !TextureLoader::load_texture_by_id(static_cast<uint32_t>(picture_id), picture_texture.id())) {
    Log::error(this, L"GUISelect: the picture #%d does not load; the screen has no picture", picture_id);
  }
  // Without a movie id or a file system, the picture alone is the background.
  if (movie_id == -1 || g_fs == nullptr) return;
  movie_stream_ = g_fs->open_id(movie_id);
  if (movie_stream_ == nullptr || movie_stream_->handle() == -1) {
    Log::error(this, L"GUISelect: the movie #%d does not open; the screen has no movie", movie_id);
    // The stream may exist with handle -1, so it is deleted here as well.
    tracked_delete(&movie_stream_);
    return;
  }
  movie_ = new VideoStream();
  movie_->loop = true;
  // The VideoStream reads movie_stream_, so on failure the movie is deleted before the stream.
  if (!movie_->open_stream(movie_stream_)) {
    tracked_delete(&movie_);
    tracked_delete(&movie_stream_);
  }
}

GUISelect::~GUISelect() {
  if (movie_ != nullptr) {
    movie_->stop_playback();
    tracked_delete(&movie_);
  }
  tracked_delete(&movie_stream_);
}

bool GUISelect::init() {
  if (movie_ != nullptr) movie_->start_playback();
  return true;
}

void GUISelect::draw() {
  if (g_opengl == nullptr) return;
  if (movie_ == nullptr) {
    g_opengl->draw_texture_checked(picture_texture.get());
  } else {
    // Blocks the main thread in 10 ms steps until a frame arrives or the limit passes.
    for (int waited = 0; !movie_->has_frame && waited < kFirstFrameWaitMs;
         waited += static_cast<int>(kFramePoll.count())) {
      std::this_thread::sleep_for(kFramePoll);
    }
    if (movie_->new_frame) movie_->update_texture(movie_texture.id());
    g_opengl->draw_texture_checked(movie_texture.get());
  }
  if (!list_valid && visible) {
    // The sheet's top row is the normal look, its bottom row the
    // highlighted one; its left column the left option.
    const int sheet = sheet_texture.get();
    // A v offset of 0.5 picks the sheet's bottom row for the hovered side; each option is one
    // quarter of the sheet, 0.5 by 0.5 in texture units.
    const float left_t = hover_side == 0 ? 0.5f : 0.0f;
    const float right_t = hover_side == 1 ? 0.5f : 0.0f;
    g_opengl->list_begin(display_list.id());
    g_opengl->draw_quad_checked(sheet, 0, 0, kMiddle, 1, 0, left_t, 0.5f, left_t + 0.5f);
    g_opengl->draw_quad_checked(sheet, kMiddle, 0, 1, 1, 0.5f, right_t, 1, right_t + 0.5f);
    g_opengl->list_end();
    list_valid = true;
  }
  if (display_list.exists() && visible) g_opengl->list_call(display_list.get());
}

void GUISelect::resize(int new_w, int new_h) {
  screen_w = new_w;
  screen_h = new_h;
  update_pixel_rect();
  list_valid = false;
}

void GUISelect::process_mouse(const MouseState& m) {
  GUIElement::process_mouse(m);
  if (!enabled) return;
  // x exactly 0.5 counts as the left half, the same as in on_click.
  const int side = m.x > kMiddle ? 1 : 0;
  if (side != hover_side) {
    hover_side = side;
    list_valid = false;
  }
}

void GUISelect::on_click(const MouseState& m) {
  if (!enabled) return;
  if (g_variables != nullptr) {
    // The flag number is cast to uint16_t, so it is used as an unsigned id.
    g_variables->set_flag(static_cast<uint16_t>(flag_number), m.x > kMiddle ? 0 : 1);
  }
  callback(0);
}

void GUISelect::set_enabled(bool on) {
  enabled = on;
  hover_side = -1;
  list_valid = false;
}
