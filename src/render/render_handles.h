// Move-only owners of GL object names and tracked blocks for the rendering
// classes. Each releases its handle in its destructor, so a class's teardown
// order is the reverse of its member order. GL holders are used on the main
// thread only, like every GL call. (The X11 and FreeType holders live with
// their one user, so that no header pulls in Xlib's macros or FreeType's
// include path.)
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <memory>
#include <utility>

#include "core/memory_manager.h"

namespace render_handles {

// A GL object name (0 = none) released through `Release`.
template <void (*Release)(GLuint)>
class GLName {
 public:
  GLName() = default;
  explicit GLName(GLuint name) : name_(name) {}
  ~GLName() { reset(); }
  GLName(GLName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
  GLName& operator=(GLName&& other) noexcept {
    if (this != &other) {
      reset();
      name_ = std::exchange(other.name_, 0);
    }
    return *this;
  }
  GLName(const GLName&) = delete;
  GLName& operator=(const GLName&) = delete;

  GLuint get() const { return name_; }
  void reset(GLuint name = 0) {
    if (name_ != 0) Release(name_);
    name_ = name;
  }

 private:
  GLuint name_ = 0;
};

inline void delete_framebuffer(GLuint name) { glDeleteFramebuffers(1, &name); }
inline void delete_renderbuffer(GLuint name) { glDeleteRenderbuffers(1, &name); }
inline void delete_gl_texture(GLuint name) { glDeleteTextures(1, &name); }
inline void delete_program(GLuint name) { glDeleteProgram(name); }
inline void delete_shader(GLuint name) { glDeleteShader(name); }

using GLFramebufferName = GLName<delete_framebuffer>;
using GLRenderbufferName = GLName<delete_renderbuffer>;
// A texture outside the texture loader's accounting (render targets).
using GLTextureName = GLName<delete_gl_texture>;
using GLProgramName = GLName<delete_program>;
using GLShaderName = GLName<delete_shader>;

// A block of consecutive display lists.
class GLListBlock {
 public:
  GLListBlock() = default;
  GLListBlock(GLuint base, GLsizei count) : base_(base), count_(count) {}
  ~GLListBlock() { reset(); }
  GLListBlock(GLListBlock&& other) noexcept
      : base_(std::exchange(other.base_, 0)), count_(std::exchange(other.count_, 0)) {}
  GLListBlock& operator=(GLListBlock&& other) noexcept {
    if (this != &other) {
      reset();
      base_ = std::exchange(other.base_, 0);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  GLListBlock(const GLListBlock&) = delete;
  GLListBlock& operator=(const GLListBlock&) = delete;

  GLuint base() const { return base_; }
  void reset() {
    if (base_ != 0) glDeleteLists(base_, count_);
    base_ = 0;
    count_ = 0;
  }

 private:
  GLuint base_ = 0;
  GLsizei count_ = 0;
};

// A block from MemoryManager::alloc, released with tracked_free.
class TrackedBlock {
 public:
  TrackedBlock() = default;
  TrackedBlock(size_t size, const char* tag)
      : data_(static_cast<uint8_t*>(MemoryManager::alloc(size, tag))), size_(size) {}
  ~TrackedBlock() { tracked_free(&data_); }
  TrackedBlock(TrackedBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  TrackedBlock& operator=(TrackedBlock&& other) noexcept {
    if (this != &other) {
      tracked_free(&data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  TrackedBlock(const TrackedBlock&) = delete;
  TrackedBlock& operator=(const TrackedBlock&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Hands the block to the caller, who frees it with tracked_free.
  uint8_t* release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace render_handles
