// The full-view choice screen of a scene's UserSelect action: the view split
// into a left and a right option cut from a two-by-two choice sheet (normal
// and highlighted looks) over a still picture or a looping movie; a click on
// a half writes the answer into a story flag and calls the callback.
#pragma once

#include <cstdint>

#include "gui/gui_element.h"
#include "render/texture_loader.h"

class Stream;
class VideoStream;

class GUISelect : public GUIElement {
 public:
  // The longest draw waits for the movie's first frame: a movie that never
  // decodes one must not freeze the game.
  static constexpr int kFirstFrameWaitMs = 2000;

  // Ids are archive entry ids, -1 for none. The sheet and the picture are
  // loaded now (main thread, GL); the movie is opened over its own entry
  // stream and set to loop, and dropped when it does not open.
  GUISelect(float x, float y, float w, float h, int sheet_id, int picture_id, int movie_id,
            int16_t flag_number, const GUICallback& callback);
  // Stops and deletes the movie before the stream it reads, then frees the
  // textures.
  ~GUISelect() override;

  // Starts the movie, when there is one.
  bool init() override;
  // The background (picture, or the movie's newest frame), then both
  // options from the display list.
  void draw() override;
  void resize(int screen_w, int screen_h) override;
  // The shared pointer logic; then, while enabled, the half under the
  // pointer (its x alone decides) is highlighted.
  void process_mouse(const MouseState& m) override;
  void on_hover_changed() override { list_valid = false; }
  // Right half: the flag becomes 0; left half (x up to 0.5): 1. Then the
  // callback gets action 0. Only while enabled.
  void on_click(const MouseState& m) override;
  // Forgets the highlight either way: it returns when the pointer moves.
  void set_enabled(bool on) override;

  // The background movie, null without one.
  const VideoStream* movie() const { return movie_; }

  // -1 none, 0 the left half, 1 the right half.
  int hover_side = -1;
  int16_t flag_number;
  OwnedTexture sheet_texture;
  OwnedTexture picture_texture;
  OwnedTexture movie_texture;

 private:
  VideoStream* movie_ = nullptr;   // owned
  Stream* movie_stream_ = nullptr;  // owned; read by movie_ until it goes
};
