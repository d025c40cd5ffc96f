/*
 * Checks shared by every pipe: read and write refuse a listening pipe and a size of 0 before
 * handing off to the raw calls; flush forwards unconditionally.
 */
#include "update/i_named_pipe.h"

#include <stdexcept>

void INamedPipe::check_transfer(uint64_t size) const {
  if (is_server_) throw std::runtime_error("This operation is not supported on server pipe");
  if (size == 0) throw std::out_of_range("Size is 0 or less");
}

uint64_t INamedPipe::read(void* buffer, uint64_t size) {
  check_transfer(size);
  return read_raw(buffer, size);
}

void INamedPipe::write(const void* buffer, uint64_t size) {
  check_transfer(size);
  write_raw(buffer, size);
}

void INamedPipe::flush() { flush_raw(); }
