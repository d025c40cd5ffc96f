// One GLSL program built from three files under "System/Shaders/": NAME
// ".vert.glsl", NAME ".frag.glsl" and the variables list NAME ".vars.glsl",
// which names the uniforms that may be set, their types and first values.
// Main thread only (every operation but read_variables calls GL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/uniobj.h"
#include "render/render_handles.h"

class Stream;

struct ShaderVariable {
  // Type codes of the variables list.
  static constexpr int32_t kInt = 0;
  static constexpr int32_t kFloat = 1;
  static constexpr int32_t kVec2 = 2;
  static constexpr int32_t kVec4OrMat2 = 3;
  static constexpr int32_t kMat4 = 4;
  // A type word that is none of the above: kept, never set.
  static constexpr int32_t kUnknown = -1;

  std::string name;
  int32_t location = -1;
  int32_t type = kUnknown;
  // "mat2" shares its code with "vec4" but is set as a matrix.
  bool matrix = false;
  // An int is stored in the first slot as its bit pattern.
  float value[16] = {};
};

class Shader : private UniObj {
 public:
  Shader();
  // Program 0 current, then the program and both stages are deleted.
  ~Shader() override;
  bool init() override { return true; }

  // Compiles, links and applies the variables list. A missing stage file
  // fails without a message; everything else logs why.
  bool load(const std::string& name);
  void use();
  void unuse();

  // Only names from the variables list (exact case) can be set; others log
  // "Shader %s: Invalid variable name %s" and change nothing.
  void set_int(const std::string& name, int value);
  void set_float(const std::string& name, float value);
  void set_vec2(const std::string& name, float x, float y);
  void set_vec4(const std::string& name, float x, float y, float z, float w);

  // The records of a variables list, in file order, without locations. False
  // (after one error line naming `shader_name`, the record and its line) when
  // a value line is missing or is not a number. No GL; any thread.
  static bool read_variables(Stream* s, const std::string& shader_name,
                             std::vector<ShaderVariable>& out);

  const std::string& name() const { return name_; }
  const std::vector<ShaderVariable>& variables() const { return variables_; }
  GLuint program() const { return program_.get(); }

 private:
  bool compile_stage(GLenum type, const std::string& path, render_handles::GLShaderName& stage);
  bool apply_variables();
  const ShaderVariable* find(const std::string& name) const;

  // Released in reverse order: vertex shader, fragment shader, program.
  render_handles::GLProgramName program_;
  render_handles::GLShaderName fragment_shader_;
  render_handles::GLShaderName vertex_shader_;
  std::string name_;
  std::vector<ShaderVariable> variables_;
};
