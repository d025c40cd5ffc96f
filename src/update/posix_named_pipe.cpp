#include "update/posix_named_pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kBacklog = 128;

[[noreturn]] void fail(const char* prefix, int error) {
  throw std::runtime_error(std::string(prefix) + std::strerror(error));
}

}  // namespace

PosixNamedPipe::Descriptor& PosixNamedPipe::Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    reset(other.fd_);
    other.fd_ = -1;
  }
  return *this;
}

void PosixNamedPipe::Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

PosixNamedPipe::PosixNamedPipe(const std::string& name, bool is_server)
    : INamedPipe("/tmp/" + name, is_server) {}

PosixNamedPipe::PosixNamedPipe(int socket) : INamedPipe("", false), socket_(socket) {}

PosixNamedPipe::~PosixNamedPipe() { close(); }

void PosixNamedPipe::create_socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("Create_socket failed: ", errno);
  socket_.reset(fd);
}

void PosixNamedPipe::fill_address(const char* prefix) {
  address_ = {};
  // The path area holds the path with its terminating NUL.
  if (path().size() >= sizeof address_.sun_path) fail(prefix, ENAMETOOLONG);
  address_.sun_family = AF_UNIX;
  std::memcpy(address_.sun_path, path().c_str(), path().size() + 1);
}

void PosixNamedPipe::open_client() {
  create_socket();
  fill_address("Connection failed(connect): ");
  if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
    fail("Connection failed(connect): ", errno);
  }
  // Anyone may create a file in /tmp first: talk only to a server of our own
  // user.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(socket_.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    fail("Connection failed(connect): ", errno);
  }
  if (peer.uid != ::geteuid()) fail("Connection failed(connect): ", EACCES);
}

void PosixNamedPipe::open_server() {
  create_socket();
  fill_address("Connection failed(bind): ");
  // A socket left by an earlier run is replaced; any other kind of file is
  // left alone, and binding then fails.
  struct stat existing {};
  if (::lstat(address_.sun_path, &existing) == 0 && S_ISSOCK(existing.st_mode)) {
    ::unlink(address_.sun_path);
  }
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
    fail("Connection failed(bind): ", errno);
  }
  // Owner only, before listen: until then no connection is accepted.
  struct stat bound {};
  if (::chmod(address_.sun_path, 0600) != 0 || ::lstat(address_.sun_path, &bound) != 0) {
    fail("Connection failed(bind): ", errno);
  }
  bound_device_ = bound.st_dev;
  bound_inode_ = bound.st_ino;
  if (::listen(socket_.get(), kBacklog) != 0) fail("Connection failed(listen): ", errno);
}

uint64_t PosixNamedPipe::read_raw(void* buffer, uint64_t size) {
  auto* out = static_cast<char*>(buffer);
  uint64_t total = 0;
  while (total < size) {
    const ssize_t n = ::recv(socket_.get(), out + total, size - total, MSG_WAITALL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Error while reading: ", errno);
    if (n == 0) break;  // the peer closed the connection
    total += static_cast<uint64_t>(n);
  }
  return total;
}

void PosixNamedPipe::write_raw(const void* buffer, uint64_t size) {
  const auto* in = static_cast<const char*>(buffer);
  uint64_t total = 0;
  while (total < size) {
    // MSG_NOSIGNAL: a closed peer is an error to report, not a SIGPIPE that
    // ends the process.
    const ssize_t n = ::send(socket_.get(), in + total, size - total, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("Error while sending: ", n < 0 ? errno : EIO);
    total += static_cast<uint64_t>(n);
  }
}

void PosixNamedPipe::close() {
  if (is_server() && address_.sun_path[0] != '\0' && bound_inode_ != 0) {
    struct stat current {};
    if (::lstat(address_.sun_path, &current) == 0 && current.st_dev == bound_device_ &&
        current.st_ino == bound_inode_) {
      ::unlink(address_.sun_path);
    }
    bound_inode_ = 0;
  }
  socket_.reset();
}

std::unique_ptr<INamedPipe> PosixNamedPipe::accept() {
  for (;;) {
    const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::make_unique<PosixNamedPipe>(fd);
    if (errno != EINTR) fail("Accept error: ", errno);
  }
}

std::unique_ptr<INamedPipe> PosixNamedPipe::accept_wait(int milliseconds) {
  // poll rather than select: select cannot watch a descriptor above 1023.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  pollfd watched{socket_.get(), POLLIN | POLLOUT, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;  // a signal: wait out the rest
    if (ready < 0) fail("Accept error: ", errno);
    if (ready == 0) return nullptr;
    if ((watched.revents & (POLLIN | POLLOUT)) != 0) return accept();
    throw std::runtime_error("invalid socket descriptor!\n");
  }
}
