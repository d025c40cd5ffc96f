// The holder of one GL display list, the drawing cache of a GUI element.
// Main thread only, like every GL call.
#pragma once

#include <GL/gl.h>

#include <utility>

// One GL display list name (-1 = none), deleted with its holder.
class DisplayList {
 public:
  DisplayList() = default;
  ~DisplayList() { reset(); }
  DisplayList(DisplayList&& other) noexcept : id_(std::exchange(other.id_, -1)) {}
  DisplayList& operator=(DisplayList&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, -1);
    }
    return *this;
  }
  DisplayList(const DisplayList&) = delete;
  DisplayList& operator=(const DisplayList&) = delete;

  // For OpenGL::list_begin, which replaces the list it is given.
  int& id() { return id_; }
  int get() const { return id_; }
  bool exists() const { return id_ != -1; }
  void reset() {
    if (id_ != -1) glDeleteLists(static_cast<GLuint>(id_), 1);
    id_ = -1;
  }

 private:
  int id_ = -1;
};
