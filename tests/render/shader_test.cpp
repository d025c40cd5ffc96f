/*
 * Tests the shader loader in two layers. The first is the plain-text variables list, parsed by
 * Shader::read_variables from an in-memory Stream. The second is whole programs, loaded from
 * vertex, fragment and list files put into the test file system and then drawn to a render target,
 * where the pixels show which uniform values reached the program. Each failure is checked by log
 * text that names the shader and the cause.
 */
#include "render/shader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "render/opengl.h"
#include "support/render_fixture.h"
#include "storage/stream.h"

namespace {

using rendertest::LogCapture;
using rendertest::put_file;
using rendertest::RenderTest;

bool read_list(const std::string& text, std::vector<ShaderVariable>& out) {
  Stream* s = new Stream();
  s->write(text.data(), static_cast<int64_t>(text.size()));
  // write leaves the stream at its end, so it is rewound before parsing; "test" is the shader name
  // that read_variables puts into its log lines, as in "Shader test: Value ".
  s->seek(0, kSeekSet);
  const bool ok = Shader::read_variables(s, "test", out);
  tracked_delete(&s);
  return ok;
}

int32_t int_value(const ShaderVariable& v) {
  int32_t value;
  // The values array holds floats, and an int variable keeps its bits in the first slot; memcpy
  // reads those bits back as an int32_t without converting them.
  std::memcpy(&value, &v.value[0], sizeof value);
  return value;
}

TEST(Shader, VariablesListTypesByTheirWord) {
  std::vector<ShaderVariable> vars;
  // Each record is a name line, a type line and one line per value. "int" and "integer" both give
  // kInt, "float" and "f" both give kFloat, and "bool" is still read as a record with one value
  // but gets kUnknown.
  ASSERT_TRUE(read_list("a\nint\n5\nb\ninteger\n -7 apples\nc\nfloat\n2.5\nd\nf\n3\ne\nbool\n1\n", vars));
  ASSERT_EQ(vars.size(), 5u);
  const int32_t types[] = {ShaderVariable::kInt, ShaderVariable::kInt, ShaderVariable::kFloat,
                           ShaderVariable::kFloat, ShaderVariable::kUnknown};
  for (size_t i = 0; i < vars.size(); ++i) EXPECT_EQ(vars[i].type, types[i]) << vars[i].name;
  EXPECT_EQ(int_value(vars[0]), 5);
  EXPECT_EQ(int_value(vars[1]), -7) << "leading blanks and trailing text";
  EXPECT_FLOAT_EQ(vars[2].value[0], 2.5f);
  EXPECT_FLOAT_EQ(vars[3].value[0], 3.0f);
  EXPECT_EQ(vars[4].name, "e");
}

TEST(Shader, VariablesListRecordLengthsAndLineBreaks) {
  std::string text = "m\nmat4\n";
  for (int i = 1; i <= 16; ++i) text += std::to_string(i) + "\n";
  // Here the mat4 record takes 1 name, 1 type and 16 value lines. The "next" record uses CRLF line
  // ends and blank lines, which the reader must skip. The last record has no final newline, so the
  // end of the stream has to end its value.
  text += "next\r\nvec2\r\n\r\n0.5\r\n\r\n\r\n-1\r\nq\nmat2\n1\n2\n3\n4\nv\nvec4\n4\n3\n2\n1";
  std::vector<ShaderVariable> vars;
  ASSERT_TRUE(read_list(text, vars));
  ASSERT_EQ(vars.size(), 4u);
  EXPECT_EQ(vars[0].type, ShaderVariable::kMat4);
  EXPECT_FLOAT_EQ(vars[0].value[15], 16.0f);
  EXPECT_EQ(vars[1].name, "next") << "a mat4 record is 18 lines";
  EXPECT_EQ(vars[1].type, ShaderVariable::kVec2);
  EXPECT_FLOAT_EQ(vars[1].value[0], 0.5f);
  EXPECT_FLOAT_EQ(vars[1].value[1], -1.0f);
  // vec4 and mat2 each have four values and share one type code; only the matrix flag tells them
  // apart.
  EXPECT_EQ(vars[2].type, ShaderVariable::kVec4OrMat2);
  EXPECT_TRUE(vars[2].matrix);
  EXPECT_EQ(vars[3].type, ShaderVariable::kVec4OrMat2);
  EXPECT_FALSE(vars[3].matrix);
  EXPECT_FLOAT_EQ(vars[3].value[3], 1.0f);
}

TEST(Shader, VariablesListWithABadValueFails) {
  // Every case cuts off or spoils a value line. The 32-bit case uses 4294967296, which is 2^32 and
  // one past the largest unsigned 32-bit value.
  const std::pair<const char*, const char*> cases[] = {
      {"missing value line", "a\nvec4\n1\n2\n3\n"},
      {"not a number", "a\nint\nx\n"},
      {"int beyond 32 bits", "a\nint\n4294967296\n"},
      {"float without digits", "a\nfloat\n.\n"},
      {"name only", "a\n"},
  };
  for (const auto& [label, text] : cases) {
    std::vector<ShaderVariable> vars;
    LogCapture log;
    EXPECT_FALSE(read_list(text, vars)) << label;
    // Each failure must log with the "Shader test: Value " prefix, so a false return alone is not
    // enough to pass.
    EXPECT_NE(log.text().find("Shader test: Value "), std::string::npos) << label;
  }
}

const char* kVertex =
    "#version 120\n"
    "attribute vec2 verts;\n"
    "attribute vec2 texcoords;\n"
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n";
// The fragment colour is tint.rgb scaled by gain with tint's alpha, so a pixel read back from the
// target shows both uniforms at once.
const char* kFragment =
    "#version 120\n"
    "uniform vec4 tint;\n"
    "uniform float gain;\n"
    "void main() { gl_FragColor = vec4(tint.rgb * gain, tint.a); }\n";

// The files are written in upper case under SYSTEM/SHADERS, while load gets lower-case names. A
// null vars writes no list file, which differs from an empty list.
void put_shader(const std::string& name, const std::string& vert, const std::string& frag, const char* vars) {
  put_file("SYSTEM/SHADERS/" + name + ".VERT.GLSL", vert);
  put_file("SYSTEM/SHADERS/" + name + ".FRAG.GLSL", frag);
  if (vars != nullptr) put_file("SYSTEM/SHADERS/" + name + ".VARS.GLSL", vars);
}

using ShaderGL = RenderTest;

TEST_F(ShaderGL, ProgramTakesItsListedUniforms) {
  open(8, 8, 16, 16);
  // "unused" is listed but not declared in either stage. It tests that the list, not the program,
  // decides which variables exist.
  put_shader("TINT", kVertex, kFragment, "tint\nvec4\n1\n0\n0\n1\ngain\nfloat\n1\nunused\nint\n3\n");
  Shader* shader = new Shader();
  LogCapture log;
  ASSERT_TRUE(shader->load("tint"));
  EXPECT_NE(log.text().find("Shader: loaded shader \"tint\""), std::string::npos);
  ASSERT_EQ(shader->variables().size(), 3u);
  EXPECT_EQ(shader->variables()[2].location, -1) << "a listed name the program lacks is kept";

  // The quad covers the target, and pixel (4, 4) shows the colour the fragment stage wrote with
  // the current uniforms.
  auto draw = [&] {
    gl_->begin_target(0);
    shader->use();
    gl_->draw_quad(0, 0, 0, 1, 1, 0, 0, 1, 1);
    shader->unuse();
    gl_->end_target(0);
    return target_pixel(0, 4, 4);
  };
  // The list gives tint (1, 0, 0, 1) and gain 1, so the pixel is full red.
  EXPECT_EQ(draw(), (rendertest::Pixel{255, 0, 0, 255})) << "initial values from the list";
  shader->set_vec4("tint", 0, 1, 0, 1);
  shader->set_float("gain", 0.5f);
  const rendertest::Pixel half_green = draw();
  EXPECT_EQ(half_green[0], 0);
  // Green 1 × gain 0.5 × 255 gives 127.5, so 128 is allowed to be off by 1.
  EXPECT_NEAR(half_green[1], 128, 1);

  LogCapture invalid;
  // Names are matched exactly against the list, so "Tint" is rejected; gl_FragColor is a built-in
  // and not a listed uniform.
  shader->set_vec2("Tint", 1, 1);
  shader->set_int("gl_FragColor", 1);
  const std::string text = invalid.text();
  EXPECT_NE(text.find("Shader tint: Invalid variable name Tint"), std::string::npos) << text;
  EXPECT_NE(text.find("Shader tint: Invalid variable name gl_FragColor"), std::string::npos);
  EXPECT_EQ(draw(), half_green) << "nothing changed";
  tracked_delete(&shader);
}

TEST_F(ShaderGL, FailuresNameTheShaderAndTheReason) {
  open(8, 8, 16, 16);
  // BROKEN fails to compile its vertex stage. NOLINK's fragment stage has no main, so it compiles
  // but cannot link. NOVARS has no list file at all.
  put_shader("BROKEN", "void main() { this is not glsl; }\n", kFragment, "gain\nfloat\n1\n");
  put_shader("NOLINK", kVertex, "#version 120\nvoid helper() { gl_FragColor = vec4(1.0); }\n", "");
  put_shader("NOVARS", kVertex, kFragment, nullptr);
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"broken", "Shader broken loading error: "},
      {"nolink", "Shader nolink: link error#"},
      {"novars", "Shader novars: Unable to open shader System/Shaders/novars.vars.glsl variables list"},
  };
  for (const Case& c : cases) {
    Shader* shader = new Shader();
    LogCapture log;
    EXPECT_FALSE(shader->load(c.name)) << c.name;
    EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    tracked_delete(&shader);
  }
  // A missing stage fails without a message of its own.
  Shader* shader = new Shader();
  LogCapture log;
  // No files exist for "absent", and the log must not contain the word "Shader" anywhere.
  EXPECT_FALSE(shader->load("absent"));
  EXPECT_EQ(log.text().find("Shader"), std::string::npos) << log.text();
  tracked_delete(&shader);
}

}  // namespace
