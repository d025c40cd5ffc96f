// Shared pieces of the route chart and replays list tests: a game
// controller stand-in that records what the elements ask of it, and a view
// over a black background whose pixels are read back by pixel position.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gui/routes_view_client.h"
#include "gui_fixture.h"

namespace routesview {

using guitest::Pixel;

struct Client : RoutesViewClient {
  bool scene_loaded() const override { return scene; }
  bool dialog_open() const override { return dialog; }
  void set_paused(bool paused) override { pauses.push_back(paused); }
  void start_game(int mode, int replay) override { starts.emplace_back(mode, replay); }

  bool scene = false;
  bool dialog = false;
  std::vector<bool> pauses;
  std::vector<std::pair<int, int>> starts;
};

class RoutesViewTest : public guitest::GUITest {
 protected:
  static constexpr int kSize = 128;

  void SetUp() override {
    GUITest::SetUp();
    open_gui(kSize);
    RoutesViewClient::attach(&client_);
  }
  void TearDown() override {
    RoutesViewClient::attach(nullptr);
    GUITest::TearDown();
  }
  // The view units of the centre of pixel (px, py), y down.
  static float at(int pixel) { return (static_cast<float>(pixel) + 0.5f) / kSize; }
  // The view target's pixel in column px and row py counted from the top.
  Pixel pixel(int px, int py) { return target_pixel(1, px, kSize - 1 - py); }

  Client client_;
};

}  // namespace routesview
