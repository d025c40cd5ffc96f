// The route chart: the whole story graph drawn as points and lines over a
// background picture, coloured by what the player has seen, saved and
// chosen, with an optional magnifying lens that follows the pointer. A click
// on a node shows the saves made there or, in travel mode, walks the graph
// along a jump. Main thread only.
#pragma once

#include <cstdint>

#include "gui/gui_element.h"
#include "gui/gui_menu.h"
#include "render/texture_loader.h"

class GLFBO;
class Shader;

class GUIRoutes : public GUIElement, public MenuRouteChart {
 public:
  // The background picture and the magnifier's shader and target.
  static constexpr const char* kBackground = "SYSTEM/SCREEN/ROUTE_MAP_BG";
  static constexpr const char* kShaderName = "FISH";
  // How far from a node (view units) a click still selects it.
  static constexpr float kPickRadius = 0.007f;
  // Point sizes of the chart in the view and in the four times larger
  // magnifier target.
  static constexpr float kPointSize = 5;
  static constexpr float kMagnifiedPointSize = 12;
  static constexpr int kMagnification = 4;

  // Covers the whole view. Loads the background; with shader support the
  // shader "FISH" (a failure is logged and leaves no magnifier) and the
  // target of four times the base resolution.
  GUIRoutes(int action, const GUICallback& callback);
  // Releases the user's pause; the list, textures, target and shader go
  // with their holders.
  ~GUIRoutes() override;
  // The menu loader's maker (MenuElementBuilders::route_chart).
  static GUIElement* make(int action, const GUICallback& callback);

  // When active: travel mode off and a fresh path from node 0.
  bool init() override;
  void draw() override;
  void resize(int screen_w, int screen_h) override;
  // The shared logic, then the lens follows the pointer.
  void process_mouse(const MouseState& m) override;
  // The nearest node within kPickRadius: travel to it, or show its saves.
  void on_click(const MouseState& m) override;

  // MenuRouteChart.
  bool travel_mode() const override { return travel_mode_; }
  // Ignored unless active. Starts a fresh path; travel starts at the end of
  // the automatic run from node 0.
  void set_travel_mode(bool on) override;
  void set_active(bool on) override { active_ = on; }

  bool active() const { return active_; }
  bool has_magnifier() const { return magnifier_ != nullptr; }
  bool has_shader() const { return shader_ != nullptr; }
  // The node a click at (x, y) (view units, y down) picks, -1 for none.
  static int node_at(float x, float y);

  int32_t action;

 private:
  // The chart itself at point size `s`, into whatever is current (a list
  // being compiled or the magnifier target).
  void draw_chart(float s) const;
  // The chart at kMagnifiedPointSize into the magnifier target, keeping
  // the caller's framebuffer, viewport and matrices.
  void draw_magnified();
  // Sets a uniform the shader's variables list names; nothing otherwise
  // (the constructor has said which are missing).
  void set_uniform(const char* name, float x, float y);

  bool active_ = false;
  bool travel_mode_ = false;
  OwnedTexture background_;
  GLFBO* magnifier_ = nullptr;  // owned
  Shader* shader_ = nullptr;    // owned
};
