/*
 * Starts Xvfb as a child and learns its display number through -displayfd. The server writes the
 * number and a line feed to descriptor 3, a pipe whose read end the constructor polls. Once the
 * number is read, DISPLAY and LIBGL_ALWAYS_SOFTWARE are set for the whole process. The destructor
 * sends SIGTERM and reaps the child, and shared keeps one server in a function-local static.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace testsupport {

Xvfb::Xvfb(const std::vector<std::string>& extra_args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("Xvfb: pipe failed");
  // The read end is marked close-on-exec so that later children do not inherit it.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);

  // The server gets the pipe as descriptor 3 and nothing else we hold open:
  // an inherited lock or pipe would stay held for as long as it runs.
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                   "1280x1024x24", "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  // Every descriptor from 4 up is closed in the child, leaving only the /dev/null outputs and the
  // pipe.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("Xvfb: cannot start (is it installed?)");
  }

  // Xvfb writes its display number followed by a line feed once it accepts
  // connections.
  std::string number;
  pollfd wait_for{fds[0], POLLIN, 0};
  while (number.empty() || number.back() != '\n') {
    // Each byte waits at most 20 seconds; a timeout or poll error ends the loop with the number
    // still incomplete.
    if (poll(&wait_for, 1, 20000) <= 0) break;
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    // The half-started server is killed and reaped before the constructor throws.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb: did not report its display");
  }
  // Drops the line feed, so "99\n" becomes the display ":99".
  number.pop_back();
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

Xvfb& Xvfb::shared() {
  static Xvfb server;
  return server;
}

}  // namespace testsupport
