// INamedPipe over a UNIX-domain stream socket whose socket file lies in
// "/tmp/". The socket file is readable and writable by its owner only, and a
// client talks only to a server run by its own user.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include "update/i_named_pipe.h"

class PosixNamedPipe final : public INamedPipe {
 public:
  // The pipe "/tmp/" + name; nothing is opened yet. A path longer than 107
  // bytes is refused when the pipe is opened.
  PosixNamedPipe(const std::string& name, bool is_server);
  // One accepted connection; takes the descriptor.
  explicit PosixNamedPipe(int socket);
  // Closes; a listening pipe removes its socket file.
  ~PosixNamedPipe() override;

  void open_client() override;
  void open_server() override;
  uint64_t read_raw(void* buffer, uint64_t size) override;
  void write_raw(const void* buffer, uint64_t size) override;
  void flush_raw() override {}
  // Idempotent: the descriptor is closed once.
  void close() override;
  std::unique_ptr<INamedPipe> accept() override;
  std::unique_ptr<INamedPipe> accept_wait(int milliseconds) override;

  // -1 while none is open.
  int socket() const { return socket_.get(); }

 private:
  // The socket descriptor; closes it when replaced or destroyed.
  class Descriptor {
   public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    void reset(int fd = -1);

   private:
    int fd_ = -1;
  };

  void create_socket();
  // Fills the address from the path, or throws `prefix` with ENAMETOOLONG.
  void fill_address(const char* prefix);

  Descriptor socket_;
  sockaddr_un address_{};
  // The socket file this listening pipe bound, so that close removes only it
  // and not a newer server's file of the same name.
  dev_t bound_device_ = 0;
  ino_t bound_inode_ = 0;
};
