/*
 * Builds a GLSL program from a vertex and a fragment source file and binds attribute 0 to "verts"
 * and 1 to "texcoords" before linking. It then reads the variables list and uploads each listed
 * uniform's first value. The parsed records, with their locations, are kept in variables_ and are
 * the only names the setters accept. Each setter makes the program current, sets the uniform and
 * leaves program 0 current.
 */
#include "render/shader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/memory_manager.h"
#include "storage/fs.h"
#include "storage/stream.h"

namespace {

const std::string kShaderDirectory = "System/Shaders/";

// How many value lines follow a type word: one for ints, floats and words
// the list does not know.
int value_count(int32_t type) {
  // For example "mat4" reads 16 value lines and "mat2" reads 4.
  switch (type) {
    case ShaderVariable::kVec2: return 2;
    case ShaderVariable::kVec4OrMat2: return 4;
    case ShaderVariable::kMat4: return 16;
    default: return 1;
  }
}

// Only the first letter is checked for ints and floats, so "int", "i" and "integer" are all kInt.
// Because these tests come first, a word starting with 'i' or 'f' never reaches the exact
// comparisons.
int32_t type_of(const std::string& word) {
  if (!word.empty() && word[0] == 'i') return ShaderVariable::kInt;
  if (!word.empty() && word[0] == 'f') return ShaderVariable::kFloat;
  if (word == "vec2") return ShaderVariable::kVec2;
  if (word == "vec4" || word == "mat2") return ShaderVariable::kVec4OrMat2;
  if (word == "mat4") return ShaderVariable::kMat4;
  return ShaderVariable::kUnknown;
}

// strtol / strtof semantics: leading blanks, trailing text ignored; at least
// one digit, and ints within 32 bits.
bool parse_int(const std::string& line, int32_t& out) {
  const char* start = line.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  // "  42abc" gives 42 and "abc" fails. With a 64-bit long, "3000000000" parses but fails the
  // 32-bit range check.
  if (end == start || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool parse_float(const std::string& line, float& out) {
  const char* start = line.c_str();
  char* end = nullptr;
  // Success needs only one consumed character; no range check is made here.
  out = std::strtof(start, &end);
  return end != start;
}

std::string read_whole(Stream* s) {
  const int64_t size = s->size();
  // A negative size reads nothing. The text is then cut to the bytes actually read.
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  s->seek(0, kSeekSet);
  const int64_t got = text.empty() ? 0 : s->read(text.data(), size);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

// The compiler's or linker's messages about a shader or program.
std::string info_log(GLuint object, void (*get_value)(GLuint, GLenum, GLint*),
                     void (*get_log)(GLuint, GLsizei, GLsizei*, GLchar*)) {
  GLint length = 0;
  get_value(object, GL_INFO_LOG_LENGTH, &length);
  // At least one byte, so the log call always gets a buffer. Trimming at the first NUL drops the
  // terminator GL writes.
  std::string info(static_cast<size_t>(length > 0 ? length : 1), '\0');
  get_log(object, static_cast<GLsizei>(info.size()), nullptr, info.data());
  info.resize(std::strlen(info.c_str()));
  return info;
}

}  // namespace

Shader::Shader() : UniObj(0, ObjectKind::Objects) {}

Shader::~Shader() { glUseProgram(0); }

// Each record is a name line, a type line, then value_count(type) value lines. End of stream is
// tested only before a record starts. A record of unknown type is still kept and still reads one
// float line.
bool Shader::read_variables(Stream* s, const std::string& shader_name, std::vector<ShaderVariable>& out) {
  out.clear();
  while (!s->eof()) {
    ShaderVariable variable;
    variable.name = s->read_line();
    const std::string word = s->read_line();
    variable.type = type_of(word);
    // Tells "mat2" apart from "vec4", which share a type code.
    variable.matrix = word == "mat2";
    if (variable.type == ShaderVariable::kUnknown) {
      Log::error(nullptr, L"Shader %s: Unknown type %s of variable %s; it cannot be set",
                 shader_name.c_str(), word.c_str(), variable.name.c_str());
    }
    const int count = value_count(variable.type);
    for (int i = 0; i < count; ++i) {
      const std::string line = s->read_line();
      bool ok;
      if (variable.type == ShaderVariable::kInt) {
        int32_t value = 0;
        ok = parse_int(line, value);
        // An int record has count 1, so it writes slot 0 once, as a bit pattern.
        std::memcpy(&variable.value[0], &value, sizeof value);
      } else {
        ok = parse_float(line, variable.value[i]);
      }
      if (!ok) {
        Log::error(nullptr, L"Shader %s: Value %i of variable %s is not a number: \"%s\"",
                   shader_name.c_str(), i + 1, variable.name.c_str(), line.c_str());
        return false;
      }
    }
    out.push_back(std::move(variable));
  }
  return true;
}

bool Shader::compile_stage(GLenum type, const std::string& path, render_handles::GLShaderName& stage) {
  Stream* s = g_fs != nullptr ? g_fs->open(path) : nullptr;
  if (s == nullptr || s->handle() == -1) {
    tracked_delete(&s);
    return false;
  }
  const std::string source = read_whole(s);
  tracked_delete(&s);

  // Any stage already held is deleted when the new one replaces it.
  stage.reset(glCreateShader(type));
  const char* text = source.c_str();
  glShaderSource(stage.get(), 1, &text, nullptr);
  glCompileShader(stage.get());
  GLint compiled = GL_FALSE;
  glGetShaderiv(stage.get(), GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return true;

  const std::string info = info_log(stage.get(), glGetShaderiv, glGetShaderInfoLog);
  const GLenum error = glGetError();
  Log::error(this, L"Shader %s loading error: %i\n%s", name_.c_str(), static_cast<int>(error), info.c_str());
  return false;
}

bool Shader::load(const std::string& name) {
  name_ = name;
  // The fragment stage is compiled only if the vertex stage compiled. On failure the stages built
  // so far stay held.
  if (!compile_stage(GL_VERTEX_SHADER, kShaderDirectory + name + ".vert.glsl", vertex_shader_) ||
      !compile_stage(GL_FRAGMENT_SHADER, kShaderDirectory + name + ".frag.glsl", fragment_shader_)) {
    return false;
  }

  program_.reset(glCreateProgram());
  glAttachShader(program_.get(), vertex_shader_.get());
  glAttachShader(program_.get(), fragment_shader_.get());
  // Attribute bindings take effect only at link time, so they must come before glLinkProgram.
  glBindAttribLocation(program_.get(), 0, "verts");
  glBindAttribLocation(program_.get(), 1, "texcoords");
  glLinkProgram(program_.get());
  GLint linked = GL_FALSE;
  glGetProgramiv(program_.get(), GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    const std::string info = info_log(program_.get(), glGetProgramiv, glGetProgramInfoLog);
    const GLenum error = glGetError();
    Log::error(this, L"Shader %s: link error#%i:\n%s", name.c_str(), static_cast<int>(error), info.c_str());
    return false;
  }

  if (!apply_variables()) return false;
  Log::success(this, L"Shader: loaded shader \"%s\"", name.c_str());
  return true;
}

bool Shader::apply_variables() {
  const std::string path = kShaderDirectory + name_ + ".vars.glsl";
  Stream* s = g_fs != nullptr ? g_fs->open(path) : nullptr;
  if (s == nullptr || s->handle() == -1) {
    tracked_delete(&s);
    Log::error(this, L"Shader %s: Unable to open shader %s variables list", name_.c_str(), path.c_str());
    return false;
  }
  std::vector<ShaderVariable> records;
  const bool ok = read_variables(s, name_, records);
  tracked_delete(&s);
  if (!ok) return false;

  glUseProgram(program_.get());
  for (ShaderVariable& v : records) {
    // Names the compiler removed give -1, which GL ignores: variable files
    // may list more than a program keeps.
    v.location = glGetUniformLocation(program_.get(), v.name.c_str());
    switch (v.type) {
      case ShaderVariable::kInt: {
        int32_t value = 0;
        std::memcpy(&value, &v.value[0], sizeof value);
        glUniform1i(v.location, value);
        break;
      }
      case ShaderVariable::kFloat: glUniform1f(v.location, v.value[0]); break;
      case ShaderVariable::kVec2: glUniform2fv(v.location, 1, v.value); break;
      case ShaderVariable::kVec4OrMat2:
        if (v.matrix) {
          glUniformMatrix2fv(v.location, 1, GL_FALSE, v.value);
        } else {
          glUniform4fv(v.location, 1, v.value);
        }
        break;
      case ShaderVariable::kMat4: glUniformMatrix4fv(v.location, 1, GL_FALSE, v.value); break;
      // kUnknown records are kept for lookup but get no initial value.
      default: break;
    }
  }
  glUseProgram(0);
  // Records are replaced only after the whole list parsed, so a failed list leaves the earlier set
  // in place.
  variables_ = std::move(records);
  return true;
}

void Shader::use() { glUseProgram(program_.get()); }

void Shader::unuse() { glUseProgram(0); }

// Linear search with exact, case-sensitive comparison; the first match wins.
const ShaderVariable* Shader::find(const std::string& name) const {
  for (const ShaderVariable& v : variables_) {
    if (v.name == name) return &v;
  }
  Log::error(this, L"Shader %s: Invalid variable name %s", name_.c_str(), name.c_str());
  return nullptr;
}

// The GL call is chosen by the setter, not by the recorded type. Program 0 is current when the
// setter returns.
void Shader::set_int(const std::string& name, int value) {
  if (const ShaderVariable* v = find(name)) {
    glUseProgram(program_.get());
    glUniform1i(v->location, value);
    glUseProgram(0);
  }
}

void Shader::set_float(const std::string& name, float value) {
  if (const ShaderVariable* v = find(name)) {
    glUseProgram(program_.get());
    glUniform1f(v->location, value);
    glUseProgram(0);
  }
}

void Shader::set_vec2(const std::string& name, float x, float y) {
  if (const ShaderVariable* v = find(name)) {
    glUseProgram(program_.get());
    glUniform2f(v->location, x, y);
    glUseProgram(0);
  }
}

void Shader::set_vec4(const std::string& name, float x, float y, float z, float w) {
  if (const ShaderVariable* v = find(name)) {
    glUseProgram(program_.get());
    glUniform4f(v->location, x, y, z, w);
    glUseProgram(0);
  }
}
