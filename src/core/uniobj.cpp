/*
 * Registers every constructed engine object with the memory manager's registry.
 */
#include "core/uniobj.h"

#include "core/memory_manager.h"

UniObj::UniObj(int32_t reserved, ObjectKind kind) : reserved_(reserved), kind_(kind) {
  MemoryManager::register_object(this);
}

UniObj::~UniObj() = default;
