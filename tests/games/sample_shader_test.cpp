// The sample game's route-chart magnifier ("FISH") compiled and run by the
// engine's Shader on a real GL context, drawn the way the route chart draws
// its enlarged chart over the view.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "render/opengl.h"
#include "render/shader.h"
#include "support/render_fixture.h"

namespace {

using rendertest::Pixel;
using rendertest::RenderTest;

std::string source_file(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/games/lunhaven/addon/System/Shaders/" + name,
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

constexpr int kWidth = 400;
constexpr int kHeight = 224;
constexpr Pixel kBelow{0, 0, 255, 255};
constexpr Pixel kLeft{255, 0, 0, 255};
constexpr Pixel kRight{0, 255, 0, 255};

using SampleShader = RenderTest;

TEST_F(SampleShader, FishMagnifiesTheChartInALensAroundThePointer) {
  open(kWidth, kHeight, kWidth, kHeight);
  if (!gl_->shaders_available()) GTEST_SKIP() << "no GLSL";
  for (const char* stage : {"vert", "frag", "vars"}) {
    const std::string text = source_file(std::string("FISH.") + stage + ".glsl");
    ASSERT_FALSE(text.empty()) << stage;
    std::string upper = stage;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    rendertest::put_file("SYSTEM/SHADERS/FISH." + upper + ".GLSL", text);
  }
  Shader* shader = new Shader();
  ASSERT_TRUE(shader->load("FISH"));
  std::vector<std::string> names;
  for (const ShaderVariable& v : shader->variables()) {
    names.push_back(v.name);
    EXPECT_NE(v.location, -1) << v.name << " is listed but the program does not use it";
  }
  EXPECT_EQ(names, (std::vector<std::string>{"chart", "scrRes", "mouse"}));

  // The chart, one texel per view pixel: red on the left half, green on the
  // right half.
  std::vector<uint8_t> chart;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Pixel& colour = x < kWidth / 2 ? kLeft : kRight;
      chart.insert(chart.end(), colour.begin(), colour.end());
    }
  }
  const int tex = make_texture(kWidth, 2, chart);
  const int below = make_texture(1, 1, {kBelow.begin(), kBelow.end()});
  // The pointer 20 pixels left of the chart's middle, half-way up.
  const int px = kWidth / 2 - 20;
  const int py = kHeight / 2;
  shader->set_vec2("scrRes", gl_->view_width(), gl_->view_height());
  shader->set_vec2("mouse", (px + 0.5f) / kWidth, (py + 0.5f) / kHeight);
  // As the route chart draws: its own chart first, then the enlarged one
  // through the shader.
  gl_->begin_target(1);
  gl_->draw_texture(below);
  shader->use();
  gl_->draw_quad(tex, 0, 0, 1, 1, 0, 1, 1, 0);
  shader->unuse();
  gl_->end_target(1);

  EXPECT_EQ(target_pixel(1, px, py), kLeft) << "the chart under the pointer";
  EXPECT_EQ(target_pixel(1, px + 30, py), kLeft) << "10 pixels right of the middle, enlarged from its left";
  EXPECT_EQ(target_pixel(1, px + 75, py), kRight) << "far enough out, the right half shows";
  EXPECT_EQ(target_pixel(1, px - 30, py + 40), kLeft);
  EXPECT_EQ(target_pixel(1, px + 120, py), kBelow) << "outside the lens the view shows through";
  EXPECT_EQ(target_pixel(1, px, py + 100), kBelow);
  const Pixel rim = target_pixel(1, px - 89, py);
  EXPECT_GT(rim[0], 200) << "a golden rim";
  EXPECT_GT(rim[1], 100);
  EXPECT_LT(rim[1], 200);
  tracked_delete(&shader);
}

}  // namespace
