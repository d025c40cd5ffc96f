// Drawing the route chart (cached in a display list, magnified through the
// "FISH" shader), picking nodes under the pointer, and travel.
#include "gui/gui_routes.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <string_view>

#include "core/log.h"
#include "core/memory_manager.h"
#include "gui/gui_saves_list.h"
#include "gui/routes_view_client.h"
#include "render/gl_fbo.h"
#include "render/opengl.h"
#include "render/shader.h"
#include "routes/routes_tree.h"

namespace {

// Point colours of the nodes with a save, by story day 1 to 5.
constexpr float kDayColours[5][4] = {
    {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}};

bool starts_with(std::string_view name, char c) { return !name.empty() && name.front() == c; }

// Jumps and nodes alike: blue for what the chart's path walked, white for
// what was seen in play, faint white for the rest.
void walked_colour(bool walked, bool visited) {
  if (walked) {
    glColor4f(0, 0, 1, 1);
  } else if (visited) {
    glColor4f(1, 1, 1, 1);
  } else {
    glColor4f(1, 1, 1, 0.2f);
  }
}

// Whether the shader's variables list names the uniform (only those can be
// set).
bool lists(const Shader& shader, const char* name) {
  for (const ShaderVariable& variable : shader.variables()) {
    if (variable.name == name) return true;
  }
  return false;
}

void point(const RouteNode& node) {
  glBegin(GL_POINTS);
  glVertex2f(node.x(), 1 - node.y());
  glEnd();
}

}  // namespace

GUIRoutes::GUIRoutes(int action, const GUICallback& callback) : GUIElement(0, 0, 1, 1), action(action) {
  element_type = kRoutesElement;
  // A missing picture is logged by the loader and draws as nothing.
  TextureLoader::load_texture(kBackground, background_.id());
  if (g_opengl != nullptr && g_opengl->shaders_available()) {
    shader_ = new Shader();
    if (shader_->load(kShaderName)) {
      // Said once here: the pointer's uniform is set at every move.
      for (const char* name : {"scrRes", "mouse"}) {
        if (!lists(*shader_, name)) {
          Log::error(this, L"GUIRoutes: Shader %s lists no variable %s; the magnifier cannot follow the view",
                     kShaderName, name);
        }
      }
      set_uniform("scrRes", g_opengl->view_width(), g_opengl->view_height());
    } else {
      Log::error(this, L"Unable to load shader.");
      tracked_delete(&shader_);
    }
  }
  if (g_opengl != nullptr) {
    magnifier_ = new GLFBO(kMagnification * g_opengl->base_width(), kMagnification * g_opengl->base_height());
    if (!magnifier_->init()) tracked_delete(&magnifier_);
  }
  this->callback = callback;
}

GUIRoutes::~GUIRoutes() {
  if (RoutesViewClient* client = RoutesViewClient::attached()) client->set_paused(false);
  tracked_delete(&magnifier_);
  tracked_delete(&shader_);
}

GUIElement* GUIRoutes::make(int action, const GUICallback& callback) { return new GUIRoutes(action, callback); }

bool GUIRoutes::init() {
  if (active_) {
    travel_mode_ = false;
    if (g_routes != nullptr) g_routes->reset_path(true);
    list_valid = false;
  }
  return true;
}

void GUIRoutes::set_travel_mode(bool on) {
  if (!active_) return;
  travel_mode_ = on;
  if (g_routes != nullptr) {
    g_routes->reset_path(true);
    if (on) g_routes->follow_automatic();
  }
  list_valid = false;
}

void GUIRoutes::set_uniform(const char* name, float x, float y) {
  if (shader_ != nullptr && lists(*shader_, name)) shader_->set_vec2(name, x, y);
}

void GUIRoutes::resize(int new_w, int new_h) {
  screen_w = new_w;
  screen_h = new_h;
  update_pixel_rect();
  list_valid = false;
  if (g_opengl != nullptr) set_uniform("scrRes", g_opengl->view_width(), g_opengl->view_height());
}

void GUIRoutes::process_mouse(const MouseState& m) {
  const LifeToken life = life_token();
  GUIElement::process_mouse(m);
  if (!life.alive()) return;
  set_uniform("mouse", m.x, 1 - m.y);
}

// Order matters: background, the current node's cross, the jumps, then the
// nodes over them. Colours carry over between nodes where a day has no
// colour of its own.
void GUIRoutes::draw_chart(float s) const {
  glLineWidth(1);
  if (g_opengl != nullptr) g_opengl->draw_texture_checked(background_.get());
  if (g_routes == nullptr) {
    glColor4f(1, 1, 1, 1);
    return;
  }
  const RoutesTree& tree = *g_routes;
  glPointSize(s);

  if (const RouteNode* current = tree.current_node()) {
    const float cx = current->x();
    const float cy = 1 - current->y();
    glColor4f(0, 0, 1, 0.5f);
    glBegin(GL_LINES);
    glVertex2f(cx, 0);
    glVertex2f(cx, 1);
    glVertex2f(0, cy);
    glVertex2f(1, cy);
    glEnd();
    glColor4f(1, 0, 0, 1);
    glPointSize(2 * s);
    point(*current);
    glPointSize(s);
  }

  for (uint16_t j = 0; j < tree.jump_count(); ++j) {
    if (!tree.jump_valid(j)) continue;
    const RouteJump& jump = tree.jump(j);
    const RouteNode& from = tree.node(jump.from);
    const RouteNode& to = tree.node(jump.to);
    if (starts_with(to.name(), 'E')) continue;
    walked_colour(tree.taken_contains(j), tree.jump_visited(j) != 0);
    glBegin(GL_LINES);
    glVertex2f(from.x(), 1 - from.y());
    glVertex2f(to.x(), 1 - to.y());
    glEnd();
  }

  for (uint16_t n = 0; n < tree.node_count(); ++n) {
    const RouteNode& node = tree.node(n);
    if (node.kind() != kNodeChartScene) {
      glPointSize(1.5f * s);
      glColor4f(1, 0, 0, 1);
      point(node);
    }
    if (starts_with(node.name(), 'E')) continue;
    glPointSize(starts_with(node.name(), 'e') ? 2 * s : s);
    if (g_saves_list != nullptr && g_saves_list->has_saves_at(n)) {
      const int day = tree.day_of(n);
      if (day >= 1 && day <= 5) glColor4fv(kDayColours[day - 1]);
    } else {
      walked_colour(tree.path_contains(n), tree.node_visited(n) != 0);
    }
    point(node);
  }
  glColor4f(1, 1, 1, 1);
}

void GUIRoutes::draw_magnified() {
  // The chart is drawn while the view target (or the window) is bound; it
  // gets both back, with its viewport and projection.
  GLint framebuffer = 0;
  GLint viewport[4] = {};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport);
  magnifier_->bind();
  glViewport(0, 0, magnifier_->width(), magnifier_->height());
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, 1, 0, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  draw_chart(kMagnifiedPointSize);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void GUIRoutes::draw() {
  if (!visible || g_opengl == nullptr) return;
  OpenGL& gl = *g_opengl;
  if (!list_valid) {
    if (magnifier_ != nullptr) draw_magnified();
    gl.list_begin(display_list.id());
    draw_chart(kPointSize);
    gl.list_end();
    list_valid = true;
  }
  gl.list_call(display_list.get());
  if (magnifier_ != nullptr && shader_ != nullptr) {
    shader_->use();
    // Render-target textures hold their bottom row first: texture
    // coordinates equal to the view coordinates show them upright.
    gl.draw_quad(static_cast<int>(magnifier_->color_texture()), 0, 0, 1, 1, 0, 1, 1, 0);
    shader_->unuse();
  }
}

int GUIRoutes::node_at(float x, float y) {
  if (g_routes == nullptr) return -1;
  const RoutesTree& tree = *g_routes;
  int best = -1;
  float best_distance = 0;
  for (uint16_t n = 0; n < tree.node_count(); ++n) {
    const RouteNode& node = tree.node(n);
    const float dx = node.x() - x;
    if (std::fabs(dx) > kPickRadius) continue;
    const float distance = std::hypot(dx, node.y() - y);
    if (distance <= kPickRadius && (best < 0 || distance < best_distance)) {
      best = n;
      best_distance = distance;
    }
  }
  return best;
}

void GUIRoutes::on_click(const MouseState& m) {
  RoutesViewClient* client = RoutesViewClient::attached();
  if (client != nullptr && client->scene_loaded()) return;
  const int node = node_at(m.x, m.y);
  if (node < 0) return;
  const auto index = static_cast<uint16_t>(node);
  if (travel_mode_) {
    if (g_routes->can_travel(index)) {
      g_routes->travel_to(index);
      list_valid = false;
    }
    return;
  }
  if (g_saves_list != nullptr && g_saves_list->count_at(node) > 0) {
    g_saves_list->set_node_filter(node);
    callback(action);
  }
}
