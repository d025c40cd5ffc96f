// Costs of the GUI under Mesa's software renderer on a private X server: a
// frame of 200 visible elements drawn from their cached display lists, side
// by side with the same frame rebuilt (the ratio is printed as "speedup"),
// and 1,000 log lines reaching the console from 4 threads while the main
// thread draws (the lines that arrived are counted; "lost" must be 0).
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/game.h"
#include "core/log.h"
#include "core/memory_manager.h"
#include "gui/gui.h"
#include "gui/gui_button.h"
#include "gui/gui_check_box.h"
#include "gui/gui_style.h"
#include "gui/gui_text.h"
#include "gui/gui_track_bar.h"
#include "render/interface.h"
#include "render/opengl.h"
#include "storage/fs.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

constexpr int kSize = 640;
constexpr int kHeight = 360;

void put(const std::string& path, const std::string& bytes) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
  testsupport::write_file(path, bytes);
}

// A 32 x 32 atlas: a framed button (8-pixel pieces), a box and a bar.
std::string atlas_png() {
  std::vector<uint8_t> rgba(32 * 32 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<uint8_t>(i * 7);
    rgba[i + 1] = static_cast<uint8_t>(i * 3);
    rgba[i + 2] = 128;
    rgba[i + 3] = 255;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 32;
  image.height = 32;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string bytes(size, '\0');
  png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr);
  bytes.resize(size);
  return bytes;
}

std::string style_text() {
  std::string stl = "W\t32\nH\t32\nButton\tButtonStd\t0\t0\n";
  const char* line =
      "0\t0\t8\t8\t16\t0\t8\t8\t0\t16\t8\t8\t16\t16\t8\t8\t8\t0\t8\t8\t8\t16\t8\t8\t0\t8\t8\t8\t16\t8\t8\t8\t8\t8\t8\t8\n";
  for (int k = 0; k < 4; ++k) stl += line;
  stl += "CheckBox\tBox\t0\t0\t8\n0\t24\t8\t8\n0\t24\t8\t8\n0\t24\t8\t8\n0\t24\t8\t8\n";
  stl += "TrackBar\tBar\t0\t0\n0\t24\t4\t8\t4\t24\t4\t8\t8\t24\t4\t8\n12\t24\t4\t8\t16\t24\t4\t8\t20\t24\t4\t8\n";
  return stl;
}

// One window, renderer and GUI for the whole run.
struct Scene {
  Scene() : dir(true) {
    put("SYSTEM/FONTS/SANS.TTF", testsupport::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    put("EXTENTIONS.INI", "SYSTEM=.PNG\n");
    put("SYSTEM/SCREEN/BLACK.PNG", atlas_png());
    put("SYSTEM/SCREEN/WHITE.PNG", atlas_png());
    put("SYSTEM/STYLES/BENCH.PNG", atlas_png());
    put("SYSTEM/STYLES/BENCH.STL", style_text());
    game = new Game();
    game->game_width = kSize;
    game->game_height = kHeight;
    game->window_width = kSize;
    game->window_height = kHeight;
    game->gui_font = game->console_font = game->subtitle_font = "SYSTEM/FONTS/SANS.TTF";
    fs = new FS("");
    fs->init();
    window = new Interface();
    window->create(L"bench", kSize, kHeight);
    gl = new OpenGL();
    gl->init();
    window->resize(kSize, kHeight);
    style = g_gui->get_style("BENCH");
  }
  // Ends before the server it draws on, which stops with the run.
  ~Scene() {
    tracked_delete(&gl);
    tracked_delete(&window);
    tracked_delete(&fs);
    tracked_delete(&game);
  }
  testsupport::Xvfb server;
  testsupport::TempDir dir;
  Game* game = nullptr;
  FS* fs = nullptr;
  Interface* window = nullptr;
  OpenGL* gl = nullptr;
  GUIStyle* style = nullptr;
};

Scene& scene() {
  static Scene s;
  return s;
}

// 200 elements on a 20 x 10 grid: framed buttons with labels, check boxes,
// track bars and texts, all visible.
std::vector<GUIElement*> make_elements() {
  GUIStyle* style = scene().style;
  const int atlas = style->atlas_texture.get();
  std::vector<GUIElement*> elements;
  for (int i = 0; i < 200; ++i) {
    const float x = static_cast<float>(i % 20) * 0.05f;
    const float y = static_cast<float>(i / 20) * 0.1f;
    const std::wstring label = L"E" + std::to_wstring(i);
    switch (i % 4) {
      case 0:
        elements.push_back(new GUIButton(x, y, 0.045f, 0.08f, 0, i, label, style->get_entry("ButtonStd"), atlas,
                                         GUICallback()));
        break;
      case 1:
        elements.push_back(new GUICheckBox(x, y, 0.045f, 0.08f, i, label, style->get_entry("Box"), atlas, GUICallback()));
        break;
      case 2:
        elements.push_back(new GUITrackBar(x, y, 0.03f, 0.08f, i, style->get_entry("Bar"), atlas, GUICallback()));
        break;
      default: {
        auto* text = new GUIText(x, y, 0.045f, 0.08f, 2, 0, kAlignLeft, kAnchorTop);
        text->set_text(label);
        elements.push_back(text);
        break;
      }
    }
  }
  return elements;
}

void delete_elements(std::vector<GUIElement*>& elements) {
  for (GUIElement*& element : elements) tracked_delete(&element);
}

// Everything the frame would rebuild after a change: the elements and their
// labels.
void invalidate(const std::vector<GUIElement*>& elements) {
  for (GUIElement* element : elements) {
    element->list_valid = false;
    if (auto* button = dynamic_cast<GUIButton*>(element)) button->label->list_valid = false;
    if (auto* box = dynamic_cast<GUICheckBox*>(element)) box->label->list_valid = false;
    if (auto* bar = dynamic_cast<GUITrackBar*>(element)) bar->label->list_valid = false;
  }
}

double frame_seconds() {
  const auto start = std::chrono::steady_clock::now();
  OpenGL& gl = *scene().gl;
  gl.begin_frame();
  gl.begin_target(1);
  g_gui->draw();
  gl.end_target(1);
  glFinish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The frame's fixed cost (view target, mipmaps, the built-in texts) for
// reading the others.
void BM_FrameWithoutElements(benchmark::State& state) {
  scene();
  frame_seconds();
  for (auto _ : state) frame_seconds();
}
BENCHMARK(BM_FrameWithoutElements)->Unit(benchmark::kMillisecond);

void BM_Frame200ElementsCached(benchmark::State& state) {
  scene();
  std::vector<GUIElement*> elements = make_elements();
  frame_seconds();  // builds glyphs and display lists once
  for (auto _ : state) frame_seconds();
  delete_elements(elements);
}
BENCHMARK(BM_Frame200ElementsCached)->Unit(benchmark::kMillisecond);

// Cached and rebuilt frames alternately in one run; "speedup" = rebuilt
// frame time over cached frame time.
void BM_Frame200ElementsSpeedup(benchmark::State& state) {
  scene();
  std::vector<GUIElement*> elements = make_elements();
  frame_seconds();
  double cached = 0;
  double rebuilt = 0;
  for (auto _ : state) {
    cached += frame_seconds();
    invalidate(elements);
    rebuilt += frame_seconds();
  }
  delete_elements(elements);
  const double n = static_cast<double>(state.iterations());
  state.counters["cached_ms"] = cached * 1000 / n;
  state.counters["rebuilt_ms"] = rebuilt * 1000 / n;
  state.counters["speedup"] = rebuilt / cached;
}
BENCHMARK(BM_Frame200ElementsSpeedup)->Unit(benchmark::kMillisecond)->Iterations(10);

// 4 threads log 250 lines each with the debug overlay on while the main
// thread draws frames; the log's own console output goes to /dev/null.
void BM_ConsoleLinesFrom4ThreadsWhileDrawing(benchmark::State& state) {
  scene();
  g_gui->debug_overlay = true;
  debug_enabled = true;
  verbose_level = 2;
  const int saved_stdout = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  double lost = 0;
  double frames = 0;
  for (auto _ : state) {
    std::fflush(stdout);
    dup2(null_fd, 1);
    const int before = g_gui->console_text->added_count();
    std::atomic<int> running{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t, &running] {
        for (int i = 0; i < 250; ++i) Log::info(nullptr, L"thread %d line %d", t, i);
        --running;
      });
    }
    while (running > 0) {
      frame_seconds();
      ++frames;
    }
    for (std::thread& thread : threads) thread.join();
    frame_seconds();
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    lost += 1000 - (g_gui->console_text->added_count() - before);
  }
  close(null_fd);
  close(saved_stdout);
  debug_enabled = false;
  verbose_level = 0;
  g_gui->debug_overlay = false;
  state.counters["lost"] = lost;
  state.counters["frames_meanwhile"] = frames / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConsoleLinesFrom4ThreadsWhileDrawing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
