// What the scene draws for one visual action: the record that a script's
// render list points to. Owned by its action (or by the choice screen for its
// background).
#pragma once

#include <atomic>
#include <cstdint>

#include "render/opengl.h"
#include "render/texture_loader.h"

class ScriptAction;

// Threads: the preload thread fills the rectangle and the picture before the
// action turns ready (which publishes them); the clock thread switches
// visible and the frame; the main thread uploads the picture into texture
// and draws.
struct RenderItem {
  std::atomic<bool> visible{false};
  // Cleared by LipSync, whose strip is drawn after the list pass.
  std::atomic<bool> drawable{true};
  std::atomic<uint32_t> frame{0};
  // View units, y upward.
  float x = 0;
  float y = 0;
  float w = 1;
  float h = 1;
  UVRect atlas;
  // GL texture name, -1 = none; main thread only.
  int texture = -1;
  ScriptAction* action = nullptr;
  // A decoded picture waiting for its upload.
  ImageData picture;
};
