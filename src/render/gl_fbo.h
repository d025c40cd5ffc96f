// An off-screen render target: an RGBA8 colour texture with a combined depth
// and stencil renderbuffer behind one framebuffer object. The renderer draws
// the scene into one at the base resolution and the GUI into one at the
// view's pixel size. Main thread only.
#pragma once

#include "core/uniobj.h"
#include "render/render_handles.h"

class GLFBO : private UniObj {
 public:
  // Stores the size only; init creates the GL objects.
  GLFBO(int width, int height);
  ~GLFBO() override;

  // False (after logging "FBO not used") when the driver does not accept the
  // target, for example at a size of 0.
  bool init() override;

  // Binds the target, clears it, and sets a viewport of its size with a unit
  // square projection (0..1, y up) and an identity model-view.
  void begin();
  // Back to the window: default framebuffer, fresh mipmaps of the colour
  // texture, the window's viewport.
  void end();
  // The colour texture over the unit square of the current projection.
  void draw();
  void bind();
  void unbind();

  int width() const { return width_; }
  int height() const { return height_; }
  GLuint color_texture() const { return color_texture_.get(); }
  GLuint framebuffer() const { return framebuffer_.get(); }

 private:
  int width_;
  int height_;
  // Released in reverse order: renderbuffer, framebuffer, texture.
  render_handles::GLTextureName color_texture_;
  render_handles::GLFramebufferName framebuffer_;
  render_handles::GLRenderbufferName depth_stencil_buffer_;
};
