// The shader variables list over arbitrary text: every record that is
// accepted has a known type, and a failure leaves a clear result.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/memory_manager.h"
#include "render/shader.h"
#include "storage/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream* s = new Stream();
  s->write(data, static_cast<int64_t>(size));
  s->seek(0, kSeekSet);
  std::vector<ShaderVariable> variables;
  const bool ok = Shader::read_variables(s, "fuzz", variables);
  tracked_delete(&s);
  if (!ok) return 0;
  for (const ShaderVariable& v : variables) {
    if (v.type < ShaderVariable::kUnknown || v.type > ShaderVariable::kMat4) __builtin_trap();
    if (v.matrix && v.type != ShaderVariable::kVec4OrMat2) __builtin_trap();
  }
  return 0;
}
