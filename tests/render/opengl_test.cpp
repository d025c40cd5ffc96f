/*
 * Tests the OpenGL renderer on an offscreen context. It covers the letterbox geometry that resize
 * derives from the window shape, and how present combines the base target 0, the view target 1,
 * the fade and the black bars. It also covers quad and atlas drawing orientation, the pause
 * overlay and progress bar, stencil masks, display lists, screenshots and their JPEG round trip,
 * init failures and FBO sizing. target_pixel reads a target with GL rows counted from the bottom;
 * window_pixel reads the window after present.
 */
#include "render/opengl.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/memory_manager.h"
#include "render/gl_fbo.h"
#include "render/texture_loader.h"
#include "support/render_fixture.h"
#include "storage/stream.h"

namespace {

using rendertest::Pixel;
using rendertest::RenderTest;

constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kClear{0, 0, 0, 0};

// Channel values after blending may be off by one from the exact result.
void expect_near(Pixel actual, Pixel expected, const std::string& where, int tolerance = 2) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " channel " << c;
  }
}

using OpenGLTest = RenderTest;

TEST_F(OpenGLTest, LetterboxGeometryFollowsTheWindowShape) {
  open(160, 90, 160, 90);
  struct Case {
    int w, h;
    float view_w, view_h, bar_w, bar_h, left, right, bottom, top;
  };
  // For 1000x1000, the 16:9 view is 1000 × 9/16 = 562.5 high with bars (1000 - 562.5)/2 = 218.75,
  // so bottom is -218.75/562.5 ≈ -0.3889. For 400x100, the view is 177.78 wide with side bars of
  // 111.11, so left is -111.11/177.78 = -0.625.
  const Case cases[] = {
      {160, 90, 160, 90, 0, 0, 0, 1, 0, 1},                       // exact aspect: no bars
      {1000, 1000, 1000, 562.5f, 0, 218.75f, 0, 1, -0.3888889f, 1.3888889f},
      {400, 100, 177.77778f, 100, 111.11111f, 0, -0.625f, 1.625f, 0, 1},
      {16, 0, 16, 9, 0, 0, 0, 1, 0, 1},                           // height 0 counts as 1 (16:1 is wider)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    gl_->resize(c.w, c.h);
    // A height of 0 is treated as 1, so the view is 16/9 by 1 and window_height reads 1.
    EXPECT_FLOAT_EQ(gl_->view_width(), c.h == 0 ? 1 * 16.0f / 9.0f : c.view_w);
    EXPECT_FLOAT_EQ(gl_->view_height(), c.h == 0 ? 1 : c.view_h);
    EXPECT_FLOAT_EQ(gl_->bar_height(), c.bar_h);
    if (c.h != 0) {
      EXPECT_FLOAT_EQ(gl_->bar_width(), c.bar_w);
      EXPECT_NEAR(gl_->ortho_left(), c.left, 1e-5);
      EXPECT_NEAR(gl_->ortho_right(), c.right, 1e-5);
    }
    EXPECT_NEAR(gl_->ortho_bottom(), c.bottom, 1e-5);
    EXPECT_NEAR(gl_->ortho_top(), c.top, 1e-5);
    EXPECT_EQ(gl_->window_height(), c.h == 0 ? 1 : c.h);
  }
  gl_->resize(1000, 1000);
  float x = 500;
  float y = 218.75f;
  // x 500 is the window's middle, giving 0.5. y 218.75 is the top of the lower bar, the view's
  // bottom edge, giving 0.
  gl_->window_to_view(x, y);
  EXPECT_FLOAT_EQ(x, 0.5f);
  EXPECT_FLOAT_EQ(y, 0.0f);
  EXPECT_EQ(gl_->view_target()->width(), 1000);
  // The 562.5-high view is built as a 562-pixel target.
  EXPECT_EQ(gl_->view_target()->height(), 562);
}

TEST_F(OpenGLTest, PresentLetterboxesTheSceneBetweenBlackBars) {
  // A 16:9 picture in a square window: bars above and below the view.
  open(32, 18, 64, 64);
  gl_->begin_frame();
  fill_target(0, kWhite);
  // An empty pass clears the view target, so it lets the scene show through.
  gl_->begin_target(1);
  gl_->end_target(1);
  gl_->setup_projection();
  gl_->present();
  // The view spans rows 14..49 (bar height 14).
  expect_near(window_pixel(32, 32), kWhite, "centre of the view");
  expect_near(window_pixel(0, 15), kWhite, "left edge inside the view");
  expect_near(window_pixel(32, 5), kClear, "lower bar");
  expect_near(window_pixel(32, 58), kClear, "upper bar");
}

TEST_F(OpenGLTest, ViewTargetIsDrawnOverTheScene) {
  open(16, 16, 16, 16);
  gl_->begin_frame();
  fill_target(0, kRed);
  // The GUI covers the left half of the view and leaves the rest clear.
  const int blue = make_texture(1, 1, {0, 0, 255, 255});
  gl_->begin_target(1);
  // The blue quad covers x 0 to 0.5 of the view.
  gl_->draw_quad(blue, 0, 0, 0.5f, 1, 0, 0, 1, 1);
  gl_->end_target(1);
  gl_->setup_projection();
  gl_->present();
  expect_near(window_pixel(3, 8), kBlue, "GUI");
  expect_near(window_pixel(12, 8), kRed, "scene through the clear GUI");
}

TEST_F(OpenGLTest, TexturedQuadShowsTheFirstRowAtTheTop) {
  // One target pixel per texel, so that filtering samples texel centres.
  open(2, 2, 16, 16);
  // Top row red, green; bottom row blue, white.
  const int tex = make_texture(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
  // The texture's first row must come out at the top, which is GL row 1.
  gl_->begin_target(0);
  gl_->draw_texture(tex);
  gl_->end_target(0);
  // GL rows count from the bottom.
  expect_near(target_pixel(0, 0, 1), kRed, "top left");
  expect_near(target_pixel(0, 1, 1), kGreen, "top right");
  expect_near(target_pixel(0, 0, 0), kBlue, "bottom left");
  expect_near(target_pixel(0, 1, 0), kWhite, "bottom right");
}

TEST_F(OpenGLTest, AtlasQuadsPickAndShiftTheirRectangle) {
  open(16, 16, 16, 16);
  // A strip of four colours, two texels each, so that filtering inside a
  // cell stays within its colour.
  std::vector<uint8_t> strip_pixels;
  for (const Pixel& p : {kRed, kGreen, kBlue, kWhite}) {
    for (int i = 0; i < 2; ++i) strip_pixels.insert(strip_pixels.end(), p.begin(), p.end());
  }
  const int strip = make_texture(8, 1, strip_pixels);
  // The rectangle starts at u 0.25, the second two-texel cell, which is green.
  const UVRect second{0.25f, 0, 0.25f, 1};
  gl_->begin_target(0);
  gl_->draw_atlas_quad(strip, second, 0, 0, 0.5f, 1);
  // A shift of 0.25 moves the rectangle one cell right, to blue, drawn in the right half.
  gl_->draw_atlas_quad_shifted(strip, second, 0.5f, 0, 1, 1, 0.25f);
  // Texture -1 draws nothing, in the plain atlas call and in both checked calls.
  gl_->draw_atlas_quad(-1, second, 0, 0, 1, 1);
  gl_->draw_texture_checked(-1);
  gl_->draw_quad_checked(-1, 0, 0, 1, 1, 0, 0, 1, 1);
  gl_->end_target(0);
  expect_near(target_pixel(0, 4, 8), kGreen, "second cell");
  expect_near(target_pixel(0, 12, 8), kBlue, "shifted to the third cell");
}

TEST_F(OpenGLTest, FadeCoversTheViewAtItsAlpha) {
  open(16, 16, 16, 16);
  struct Case {
    int colour;
    float alpha;
    Pixel scene;
    Pixel expected;
  };
  // Fade colour 0 is black and 1 is white. Each at alpha 0.5 over the opposite colour gives about
  // 128; -1 means no fade, and black at alpha 1 covers the scene fully.
  const Case cases[] = {
      {0, 0.5f, kWhite, {128, 128, 128, 255}},
      {1, 0.5f, {0, 0, 0, 255}, {128, 128, 128, 255}},
      {-1, 0.7f, kWhite, kWhite},  // no fade, whatever the alpha
      {0, 1.0f, kWhite, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fade colour " + std::to_string(c.colour) + " alpha " + std::to_string(c.alpha));
    gl_->begin_frame();
    fill_target(0, c.scene);
    gl_->begin_target(1);
    gl_->end_target(1);
    gl_->setup_projection();
    gl_->fade_color = c.colour;
    gl_->fade_alpha = c.alpha;
    gl_->present();
    expect_near(window_pixel(8, 8), c.expected, "view");
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[3], 1.0f) << "opaque white restored";
  }
}

TEST_F(OpenGLTest, PauseOverlayDimsToFortyPercent) {
  open(16, 16, 16, 16);
  gl_->begin_target(0);
  gl_->draw_texture(make_texture(1, 1, {255, 255, 255, 255}));
  gl_->draw_pause_overlay();
  gl_->end_target(0);
  // 40% of 255 is 102.
  expect_near(target_pixel(0, 8, 8), {102, 102, 102, 255}, "dimmed");
}

TEST_F(OpenGLTest, ProgressBarIsThreeWindowPixelsHigh) {
  open(40, 20, 40, 20);
  gl_->begin_target(0);
  gl_->draw_progress_bar(1, 2);
  // A total of 0 draws nothing.
  gl_->draw_progress_bar(5, 0);  // no total: nothing
  gl_->end_target(0);
  // With a 40x20 target in a 40x20 window, three window pixels are rows 0 to 2. Progress 1 of 2
  // fills columns 0 to 19.
  for (int row = 0; row < 3; ++row) expect_near(target_pixel(0, 5, row), kGreen, "bar row " + std::to_string(row));
  expect_near(target_pixel(0, 5, 3), kClear, "above the bar");
  expect_near(target_pixel(0, 19, 1), kGreen, "left of the middle");
  expect_near(target_pixel(0, 20, 1), kClear, "right of the middle");
}

TEST_F(OpenGLTest, StencilMaskClipsToTheShapeDrawnFirst) {
  open(16, 16, 16, 16);
  const int white = make_texture(1, 1, {255, 255, 255, 255});
  gl_->begin_target(0);
  // The first quad only writes the mask, over the left half; the full-size draw after
  // stencil_test_begin lands only there.
  gl_->stencil_write_begin();
  gl_->draw_quad(white, 0, 0, 0.5f, 1, 0, 0, 1, 1);
  gl_->stencil_test_begin();
  gl_->draw_texture(white);
  gl_->stencil_end();
  gl_->end_target(0);
  expect_near(target_pixel(0, 3, 8), kWhite, "inside the mask");
  expect_near(target_pixel(0, 12, 8), kClear, "outside the mask");
}

TEST_F(OpenGLTest, DisplayListIsReplayedAndReplaced) {
  open(16, 16, 16, 16);
  const int red = make_texture(1, 1, {255, 0, 0, 255});
  const int green = make_texture(1, 1, {0, 255, 0, 255});
  int list = -1;
  // list is passed by reference and comes back as the new list id.
  gl_->list_begin(list);
  gl_->draw_quad(red, 0, 0, 0.5f, 1, 0, 0, 1, 1);
  gl_->list_end();
  ASSERT_NE(list, -1);
  for (int frame = 0; frame < 2; ++frame) {
    gl_->begin_target(0);
    gl_->list_call(list);
    gl_->end_target(0);
    expect_near(target_pixel(0, 3, 8), kRed, "frame " + std::to_string(frame));
    expect_near(target_pixel(0, 12, 8), kClear, "frame " + std::to_string(frame));
  }
  const int old = list;
  gl_->list_begin(list);
  gl_->draw_quad(green, 0.5f, 0, 1, 1, 0, 0, 1, 1);
  gl_->list_end();
  // Replacing the list either reuses the same id or deletes the old one, so the old id stays a
  // list only when it was reused.
  EXPECT_EQ(glIsList(static_cast<GLuint>(old)), old == list ? GL_TRUE : GL_FALSE);
  gl_->begin_target(0);
  gl_->list_call(list);
  gl_->end_target(0);
  expect_near(target_pixel(0, 3, 8), kClear, "the old drawing is gone");
  expect_near(target_pixel(0, 12, 8), kGreen, "the new one");
  gl_->list_free(list);
  EXPECT_EQ(list, -1);
}

TEST_F(OpenGLTest, ScreenshotIsTheBaseTargetBottomRowFirst) {
  // 5 pixels of 3 bytes: rows are not a multiple of 4 bytes.
  open(5, 4, 64, 48);
  // Red over blue, one texel per target row.
  const int tex = make_texture(1, 4, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255});
  gl_->begin_target(0);
  gl_->draw_texture(tex);
  gl_->end_target(0);
  size_t size = 0;
  uint8_t* shot = gl_->take_screenshot(&size);
  ASSERT_NE(shot, nullptr);
  // 5 × 4 × 3 = 60 bytes.
  EXPECT_EQ(size, 5u * 4u * 3u);
  EXPECT_EQ(shot[0], 0);
  EXPECT_EQ(shot[2], 255) << "first row: the bottom, blue";
  // The top row starts after three 15-byte rows, at byte 45.
  const uint8_t* top = shot + 3 * 5 * 3;
  EXPECT_EQ(top[0], 255);
  EXPECT_EQ(top[2], 0) << "last row: the top, red";
  // Byte 4 × 3 = 12 is the red byte of the fifth pixel.
  EXPECT_EQ(top[4 * 3], 255) << "last pixel of the top row";

  // As a save preview: the JPEG's first row is the picture's top.
  Stream* jpeg = new Stream();
  // The JPEG stores the picture top row first. The JPEG is lossy, so the checks use bounds of 200
  // and 60 instead of exact values.
  ASSERT_TRUE(TextureLoader::make_image(shot, jpeg, 5, 4));
  tracked_free(&shot);
  ImageData image;
  ASSERT_TRUE(TextureLoader::load_tex_jpeg(jpeg->data(), static_cast<size_t>(jpeg->size()), image));
  tracked_delete(&jpeg);
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 4);
  EXPECT_GT(image.pixels[0], 200);
  EXPECT_LT(image.pixels[2], 60);
  tracked_free(&image.pixels);
}

TEST_F(OpenGLTest, InitFailsWithoutTheSystemImages) {
  // The image is removed before the window opens, so init fails at loading the system images.
  std::remove("SYSTEM/SCREEN/WHITE.PNG");
  open_window(32, 32);
  gl_ = new OpenGL();
  rendertest::LogCapture log;
  EXPECT_FALSE(gl_->init());
  EXPECT_NE(log.text().find("OpenGL: Unable to load system images"), std::string::npos) << log.text();
}

TEST_F(OpenGLTest, InitFailsWithoutAWindow) {
  // No window is open, so init cannot get a drawing context.
  gl_ = new OpenGL();
  rendertest::LogCapture log;
  EXPECT_FALSE(gl_->init());
  EXPECT_NE(log.text().find("OpenGL: Unable to allocate drawing context!"), std::string::npos);
}

TEST_F(OpenGLTest, RenderTargetOfNoSizeIsRefused) {
  open(16, 16, 16, 16);
  // A 0x0 target is refused and logs "FBO not used".
  GLFBO* empty = new GLFBO(0, 0);
  rendertest::LogCapture log;
  EXPECT_FALSE(empty->init());
  EXPECT_NE(log.text().find("FBO not used"), std::string::npos);
  tracked_delete(&empty);
}

TEST_F(OpenGLTest, ViewTargetIsRebuiltOnlyForANewSize) {
  open(16, 9, 160, 90);
  const GLFBO* before = gl_->view_target();
  // Resizing to the same size keeps the same view target object; only a new size rebuilds it, here
  // at 320x180.
  gl_->resize(160, 90);
  EXPECT_EQ(gl_->view_target(), before);
  gl_->resize(320, 180);
  EXPECT_EQ(gl_->view_target()->width(), 320);
  EXPECT_EQ(gl_->view_target()->height(), 180);
}

}  // namespace
