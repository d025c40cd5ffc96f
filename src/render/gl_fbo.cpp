/*
 * Wraps one off-screen render target. init creates an RGBA8 colour texture and a combined
 * depth-stencil renderbuffer of the stored size, attaches both to a framebuffer object and checks
 * that it is complete. Drawing goes between begin, which binds and clears the target under a
 * unit-square projection, and end, which returns to the default framebuffer and rebuilds the
 * colour texture's mipmaps; draw then shows that texture. init must succeed, with a GL context
 * current, before the other calls are used.
 */
#include "render/gl_fbo.h"

#include "core/game.h"
#include "core/log.h"

GLFBO::GLFBO(int width, int height) : UniObj(0, ObjectKind::Objects), width_(width), height_(height) {}

// Runs before the member handles release the GL objects, so the default framebuffer is bound when
// the framebuffer name goes.
GLFBO::~GLFBO() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

bool GLFBO::init() {
  GLuint name = 0;
  glGenTextures(1, &name);
  color_texture_.reset(name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  // A null pointer allocates full-size storage without uploading pixels; the contents stay
  // undefined until begin clears them.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);

  glGenRenderbuffers(1, &name);
  depth_stencil_buffer_.reset(name);
  glBindRenderbuffer(GL_RENDERBUFFER, name);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width_, height_);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);

  glGenFramebuffers(1, &name);
  framebuffer_.reset(name);
  glBindFramebuffer(GL_FRAMEBUFFER, name);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_texture_.get(), 0);
  // The one GL_DEPTH24_STENCIL8 renderbuffer serves both the stencil and the depth attachment.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            depth_stencil_buffer_.get());
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                            depth_stencil_buffer_.get());
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // A failed size leaves GL errors behind; they must not reach later checks.
  while (glGetError() != GL_NO_ERROR) {
  }
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    Log::error(this, L"FBO not used");
    return false;
  }
  return true;
}

void GLFBO::begin() {
  bind();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glViewport(0, 0, width_, height_);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 1, 0, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void GLFBO::end() {
  unbind();
  glBindTexture(GL_TEXTURE_2D, color_texture_.get());
  // Rebuilds the mipmap levels from the level-0 pixels just drawn, so draw after end samples the
  // new picture.
  glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The settings' window size; the frame's setup_projection follows with the
  // window's actual size before anything reaches the window.
  if (g_game != nullptr) glViewport(0, 0, g_game->window_width, g_game->window_height);
}

void GLFBO::draw() {
  glBindTexture(GL_TEXTURE_2D, color_texture_.get());
  glBegin(GL_QUADS);
  glTexCoord2f(0, 1);
  glVertex2f(0, 1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glTexCoord2f(1, 0);
  glVertex2f(1, 0);
  glTexCoord2f(0, 0);
  glVertex2f(0, 0);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
}

void GLFBO::bind() { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.get()); }

void GLFBO::unbind() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }
