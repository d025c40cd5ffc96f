// A named, local, two-way byte channel between processes of one machine: one
// process listens under a name, others connect to it, and every accepted
// connection becomes a pipe object of its own. Every failure throws
// (std::runtime_error, or std::out_of_range for a size of 0); nothing is
// logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A pipe object has no lock: each is used by one thread at a time. Accepted
// pipes are independent of each other and of the listening pipe.
class INamedPipe {
 public:
  INamedPipe(std::string path, bool is_server) : path_(std::move(path)), is_server_(is_server) {}
  INamedPipe(const INamedPipe&) = delete;
  INamedPipe& operator=(const INamedPipe&) = delete;

  // The operations keep this order; the destructor comes after them.
  virtual void open_client() = 0;
  virtual void open_server() = 0;
  // Returns once `size` bytes have arrived or the peer has closed the
  // connection; answers how many arrived (fewer only when the peer closed).
  virtual uint64_t read_raw(void* buffer, uint64_t size) = 0;
  // Sends all `size` bytes or throws.
  virtual void write_raw(const void* buffer, uint64_t size) = 0;
  virtual void flush_raw() = 0;
  // Refused on the listening end and for a size of 0, then read_raw.
  virtual uint64_t read(void* buffer, uint64_t size);
  // Refused on the listening end and for a size of 0, then write_raw.
  virtual void write(const void* buffer, uint64_t size);
  virtual void flush();
  virtual void close() = 0;
  // Waits for the next connection; the caller owns the new pipe.
  virtual std::unique_ptr<INamedPipe> accept() = 0;
  // As accept, but null when no client arrived within `milliseconds`.
  virtual std::unique_ptr<INamedPipe> accept_wait(int milliseconds) = 0;
  virtual ~INamedPipe() = default;

  const std::string& path() const { return path_; }
  bool is_server() const { return is_server_; }

 private:
  void check_transfer(uint64_t size) const;

  std::string path_;  // "/tmp/" + name; empty for an accepted connection
  bool is_server_;
};
