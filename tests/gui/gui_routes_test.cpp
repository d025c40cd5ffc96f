// The route chart: its colours for seen, unseen, taken, walked and saved
// nodes and jumps read back as pixels, the "E" rules, the current node's
// cross, the magnifier through a "FISH" shader the test writes (and without
// one), the nearest-node rule of clicks, travel, and the controller seam.
#include "gui/gui_routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "core/save_game.h"
#include "gui/gui.h"
#include "gui/gui_saves_list.h"
#include "render/opengl.h"
#include "routes/route_fixture.h"
#include "routes/variables.h"
#include "routes_view_fixture.h"

namespace {

using guitest::describe;
using guitest::near;
using guitest::Pixel;
using rendertest::put_file;

constexpr Pixel kBlack = {0, 0, 0, 255};
constexpr Pixel kBlue = {0, 0, 255, 255};
constexpr Pixel kGreen = {0, 255, 0, 255};
constexpr Pixel kCyan = {0, 255, 255, 255};
constexpr Pixel kMagenta = {255, 0, 255, 255};
constexpr Pixel kYellow = {255, 255, 0, 255};
constexpr Pixel kRed = {255, 0, 0, 255};
constexpr Pixel kWhite = {255, 255, 255, 255};
// White at 0.2 over black: 51 for lines. Mesa's software renderer lets a
// smoothed translucent point cover more than its alpha, so points at 0.2
// are only told apart as grey, well below white.
constexpr Pixel kDim = {51, 51, 51, 255};
constexpr Pixel kDimPoint = {0, 0, 0, 0};
// Blue at 0.5 over black.
constexpr Pixel kHalfBlue = {0, 0, 128, 255};

// "node NAME kind K at X Y" with the node at the centre of view pixel
// (px, py) of the fixture's 128-pixel view.
std::string node(const std::string& name, int kind, int px, int py) {
  char text[128];
  std::snprintf(text, sizeof text, "node %s kind %d at %.9g %.9g\n", name.c_str(), kind, (px + 0.5) / 128,
                (py + 0.5) / 128);
  return text;
}

// A HISTORY.DAT without entries: the visited bytes of the nodes and jumps.
std::string history(const std::vector<uint8_t>& nodes, const std::vector<uint8_t>& jumps) {
  std::string bytes("LHH\0\1\0\0\0\0\0\0\0", 12);
  bytes.append(nodes.begin(), nodes.end());
  bytes.append(jumps.begin(), jumps.end());
  return bytes;
}

void put_save(int64_t time, const std::string& scene, uint16_t node) {
  mkdir("SAVES", 0755);
  Variables vars;
  const SaveHeader header = SaveHeader::make(time, scene, node, 0, 0);
  ASSERT_TRUE(SaveGame::write(SaveGame::file_name(time), header, nullptr, vars));
}

// Records the actions the chart reports.
std::vector<int> callbacks;
bool record_action(int action, const GUICallbackContext* context) {
  (void)context;
  callbacks.push_back(action);
  return true;
}

MouseState pointer(float x, float y, bool down) { return guitest::pointer_at(x, y, down, down); }

class GUIRoutesTest : public routesview::RoutesViewTest {
 protected:
  void SetUp() override {
    RoutesViewTest::SetUp();
    callbacks.clear();
    // An opaque black background: every colour below is drawn over it.
    put_file("SYSTEM/SCREEN/ROUTE_MAP_BG.PNG", rendertest::solid_png(4, 4, kBlack));
  }
  void TearDown() override {
    tracked_delete(&chart_);
    tracked_delete(&saves_);
    story_.reset();
    RoutesViewTest::TearDown();
  }

  void load(const std::string& text) { story_ = std::make_unique<routes_fixture::Story>(text); }
  RoutesTree& tree() { return *story_->tree; }
  // Made as the menu loader makes it.
  GUIRoutes* make_chart(bool active = false) {
    const MenuElementBuilders builders{nullptr, &GUIRoutes::make, nullptr};
    chart_ = static_cast<GUIRoutes*>(builders.route_chart(77, GUICallback(&record_action, this)));
    chart_->set_active(active);
    return chart_;
  }
  void make_saves_list() {
    saves_ = new GUISavesList(0, 0, 1, 1, 0, nullptr, -1);
    saves_->init();
  }
  void draw() {
    draw_view([&] { chart_->draw(); });
  }
  void click(float x, float y) {
    g_gui->process_mouse(pointer(x, y, true));
    g_gui->process_mouse(pointer(x, y, false));
  }
  // kDimPoint wants a grey that is clearly neither black nor white.
  void expect_pixel(int px, int py, const Pixel& want, const char* what, int tolerance = 14) {
    const Pixel got = pixel(px, py);
    const bool ok = want == kDimPoint ? near(got, {got[0], got[0], got[0], 255}, 3) && got[0] > 30 && got[0] < 200
                                      : near(got, want, tolerance);
    EXPECT_TRUE(ok) << what << " at (" << px << ", " << py << "): " << describe(got);
  }

  std::unique_ptr<routes_fixture::Story> story_;
  GUIRoutes* chart_ = nullptr;
  GUISavesList* saves_ = nullptr;
};

TEST_F(GUIRoutesTest, ColoursTellSeenTakenWalkedAndSavedByDay) {
  load(node("00_START", 2, 16, 16) + node("00_NEXT", 1, 48, 16) + node("01_SEEN", 2, 80, 16) +
       node("01_DIM", 2, 112, 16) + node("00_SAVE1", 2, 16, 48) + node("01_SAVE2", 2, 48, 48) +
       node("02_SAVE3", 2, 80, 48) + node("03_SAVE4", 2, 112, 48) + node("04_SAVE5", 2, 16, 80) +
       node("05_SAVE6", 2, 48, 80) + node("e_BIG", 2, 80, 80) + node("END", 2, 112, 80) +
       node("Ering", 1, 16, 112) +
       "jump 00_START -> 00_NEXT\n"
       "jump 00_NEXT -> 01_SEEN\n"
       "jump 01_SEEN -> 01_DIM\n"
       "jump e_BIG -> END\n");
  ASSERT_TRUE(routes_fixture::read_history(&tree(), history({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {0, 1, 0, 0})));
  // Walk the first jump as the chart's travel does: it is taken and both
  // of its nodes are on the path.
  tree().reset_path(true);
  tree().travel_to(1);
  ASSERT_EQ(tree().path().size(), 2u);
  for (uint16_t n = 4; n <= 9; ++n) put_save(1000 + n, std::string(tree().node(n).name()), n);
  make_saves_list();
  make_chart();
  draw();

  const struct {
    int px, py;
    Pixel colour;
    const char* what;
  } cases[] = {
      {16, 16, kBlue, "first node, on the path"},
      {48, 16, kBlue, "second node, on the path"},
      {48, 19, kRed, "the red ring of a node whose kind is not 2"},
      {80, 16, kWhite, "visited node"},
      {112, 16, kDimPoint, "unseen node"},
      {16, 20, kBlack, "a node of point size 5 ends within 3 pixels"},
      {16, 48, kBlue, "save on day 1"},
      {48, 48, kGreen, "save on day 2"},
      {80, 48, kCyan, "save on day 3"},
      {112, 48, kMagenta, "save on day 4"},
      {16, 80, kYellow, "save on day 5"},
      {48, 80, kYellow, "save on day 6 keeps the colour drawn before"},
      {80, 80, kWhite, "node named e..."},
      {84, 80, kWhite, "a node named e... is twice as large"},
      {112, 80, kBlack, "END is not drawn"},
      {96, 80, kBlack, "no jump into END"},
      {16, 112, kRed, "a node named E... only gets its red ring"},
      {32, 16, kBlue, "taken jump"},
      {64, 16, kWhite, "visited jump"},
      {96, 16, kDim, "jump not taken yet"},
  };
  for (const auto& c : cases) expect_pixel(c.px, c.py, c.colour, c.what);
}

TEST_F(GUIRoutesTest, TheCurrentNodeHasACrossAndALargeRedPoint) {
  load(node("00_A", 2, 40, 40) + node("00_B", 2, 100, 100));
  ASSERT_TRUE(tree().select_node("00_A"));
  make_chart();
  draw();
  expect_pixel(40, 100, kHalfBlue, "vertical line through the current node");
  expect_pixel(100, 40, kHalfBlue, "horizontal line through the current node");
  expect_pixel(40, 44, kRed, "the red point of twice the size");
  const Pixel centre = pixel(40, 40);
  EXPECT_TRUE(centre[0] == 255 && centre[1] == centre[2] && centre[1] > 30 && centre[1] < 200)
      << "the unseen node over it: " << describe(centre);
  expect_pixel(70, 70, kBlack, "away from the cross");

  // The list is kept until something clears it.
  tree().reset();
  draw();
  expect_pixel(40, 100, kHalfBlue, "cached drawing");
  chart_->list_valid = false;
  draw();
  expect_pixel(40, 100, kBlack, "redrawn without a current node");
}

// A lens of 6 pixels around the pointer that shows the magnifier target's
// blue in red and the two uniforms in green and blue.
constexpr const char* kLensVertex =
    "#version 120\n"
    "varying vec2 uv;\n"
    "void main() { uv = gl_MultiTexCoord0.xy; gl_Position = ftransform(); }\n";
constexpr const char* kLensFragment =
    "#version 120\n"
    "uniform sampler2D chart;\n"
    "uniform vec2 scrRes;\n"
    "uniform vec2 mouse;\n"
    "varying vec2 uv;\n"
    "void main() {\n"
    "  if (length((uv - mouse) * scrRes) > 6.0) discard;\n"
    "  gl_FragColor = vec4(texture2D(chart, uv).b, scrRes.x / 255.0, mouse.y, 1.0);\n"
    "}\n";
constexpr const char* kLensVariables = "chart\nint\n0\nscrRes\nvec2\n1\n1\nmouse\nvec2\n0\n0\n";

void put_lens(const std::string& fragment, const std::string& variables = kLensVariables) {
  put_file("SYSTEM/SHADERS/FISH.VERT.GLSL", kLensVertex);
  put_file("SYSTEM/SHADERS/FISH.FRAG.GLSL", fragment);
  put_file("SYSTEM/SHADERS/FISH.VARS.GLSL", variables);
}

TEST_F(GUIRoutesTest, TheMagnifierFollowsThePointerThroughFish) {
  ASSERT_TRUE(gl_->shaders_available());
  load(node("00_A", 2, 40, 40));
  tree().reset_path(true);
  put_lens(kLensFragment);
  rendertest::LogCapture log;
  make_chart();
  EXPECT_EQ(log.text().find("Unable to load shader."), std::string::npos);
  ASSERT_TRUE(chart_->has_shader());
  ASSERT_TRUE(chart_->has_magnifier());

  g_gui->process_mouse(pointer(at(40), at(40), false));
  draw();
  // mouse.y is 1 - 40.5 / 128 with y upward.
  const Pixel lens = pixel(40, 40);
  EXPECT_TRUE(near(lens, {255, 128, 174, 255}, 3)) << "the node's blue from the target, scrRes 128: "
                                                   << describe(lens);
  expect_pixel(44, 40, {0, 128, 174, 255}, "inside the lens, beside the magnified node", 3);
  expect_pixel(40, 50, kBlack, "outside the lens the chart shows");

  // The lens moves with the pointer without a new chart.
  g_gui->process_mouse(pointer(at(90), at(90), false));
  draw();
  expect_pixel(40, 40, kBlue, "the node alone again");
  expect_pixel(90, 90, {0, 128, 75, 255}, "the lens at the pointer", 3);
}

TEST_F(GUIRoutesTest, AShaderThatDoesNotBuildOrFitIsSaidSo) {
  load(node("00_A", 2, 40, 40));
  tree().reset_path(true);
  put_lens("#version 120\nvoid main() { gl_FragColor = nonsense; }\n");
  rendertest::LogCapture log;
  make_chart();
  EXPECT_NE(log.text().find("Unable to load shader."), std::string::npos);
  EXPECT_FALSE(chart_->has_shader());
  g_gui->process_mouse(pointer(at(40), at(40), false));
  draw();
  expect_pixel(40, 40, kBlue, "the chart without a lens");
  expect_pixel(44, 40, kBlack, "nothing around the node");
  tracked_delete(&chart_);

  // A variables list without the pointer's uniform: said once, not at every
  // move.
  put_lens(kLensFragment, "chart\nint\n0\nscrRes\nvec2\n1\n1\n");
  rendertest::LogCapture quiet;
  make_chart();
  EXPECT_TRUE(chart_->has_shader());
  for (int i = 0; i < 3; ++i) g_gui->process_mouse(pointer(at(40 + i), at(40), false));
  const std::string logged = quiet.text();
  const std::string missing = "GUIRoutes: Shader FISH lists no variable mouse";
  EXPECT_NE(logged.find(missing), std::string::npos) << logged;
  EXPECT_EQ(logged.find(missing), logged.rfind(missing)) << "once";
  EXPECT_EQ(logged.find("Invalid variable name"), std::string::npos) << logged;
}

TEST_F(GUIRoutesTest, AClickPicksTheNearestNodeWithin0007) {
  // B and C lie 1/256 apart, so a click between them is equally near both.
  load("node 00_A kind 2 at 0.5 0.5\nnode 00_B kind 2 at 0.25 0.25\nnode 00_C kind 2 at 0.25390625 0.25\n");
  const struct {
    float x, y;
    int node;
    const char* what;
  } cases[] = {
      {0.5f, 0.5f, 0, "on the node"},
      {0.505f, 0.5f, 0, "0.005 to the right"},
      {0.508f, 0.5f, -1, "0.008 to the right"},
      {0.5f, 0.508f, -1, "0.008 below, though right above in x"},
      {0.505f, 0.505f, -1, "0.005 both ways is 0.00707 away"},
      {0.251953125f, 0.25f, 1, "equally near B and C: the first"},
      {0.2532f, 0.25f, 2, "nearer C"},
      {0.9f, 0.9f, -1, "far from everything"},
  };
  for (const auto& c : cases) EXPECT_EQ(GUIRoutes::node_at(c.x, c.y), c.node) << c.what;
}

TEST_F(GUIRoutesTest, AClickOnANodeWithSavesNarrowsTheSavesList) {
  load("node 00_A kind 2 at 0.5 0.5\nnode 00_B kind 2 at 0.25 0.25\n");
  put_save(1000, "00_A", 0);
  make_saves_list();
  make_chart();

  click(0.508f, 0.5f);
  click(0.25f, 0.25f);  // a node without saves
  EXPECT_TRUE(callbacks.empty());
  EXPECT_EQ(saves_->node_filter, -1);

  client_.scene = true;
  click(0.505f, 0.5f);
  EXPECT_TRUE(callbacks.empty()) << "ignored while a scene is loaded";
  EXPECT_EQ(saves_->node_filter, -1);

  client_.scene = false;
  click(0.505f, 0.5f);
  EXPECT_EQ(callbacks, std::vector<int>{77});
  EXPECT_EQ(saves_->node_filter, 0);

  tracked_delete(&chart_);
  EXPECT_EQ(client_.pauses, std::vector<bool>{false}) << "the chart releases the pause";
}

TEST_F(GUIRoutesTest, TravelWalksAlongJumpsFromTheEndOfThePath) {
  load("node 00_S kind 2 at 0.1 0.5\nnode 00_A kind 1 at 0.3 0.5\nnode 00_B kind 1 at 0.5 0.5\n"
       "node 00_C kind 2 at 0.7 0.5\nnode 00_D kind 2 at 0.9 0.5\n"
       "jump 00_S -> 00_A\njump 00_A -> 00_B\njump 00_B -> 00_C\njump 00_C -> 00_D\n");
  using Path = std::deque<uint16_t>;
  put_save(1000, "00_B", 2);
  make_saves_list();

  make_chart(false);
  chart_->set_travel_mode(true);
  EXPECT_FALSE(chart_->travel_mode()) << "an inactive chart never travels";
  tracked_delete(&chart_);

  make_chart(true);
  chart_->set_travel_mode(true);
  EXPECT_TRUE(chart_->travel_mode());
  // From node 0 the automatic run passes S and stops after the first node
  // whose kind is not 2.
  EXPECT_EQ(tree().path(), (Path{0, 1}));

  click(0.9f, 0.5f);
  EXPECT_EQ(tree().path(), (Path{0, 1})) << "no jump from A reaches D";
  click(0.5f, 0.5f);
  EXPECT_EQ(tree().path(), (Path{0, 1, 2}));
  EXPECT_TRUE(callbacks.empty()) << "travel does not show saves";
  click(0.7f, 0.5f);
  EXPECT_EQ(tree().path(), (Path{0, 1, 2, 3, 4})) << "C is of kind 2: the run goes on to D";
  EXPECT_EQ(tree().taken_jumps(), (std::deque<uint16_t>{0, 1, 2, 3}));

  EXPECT_TRUE(chart_->init());
  EXPECT_FALSE(chart_->travel_mode()) << "showing the chart again starts over";
  EXPECT_EQ(tree().path(), (Path{0}));
}

}  // namespace
