// The named pipe between real processes (a forked client) and between
// threads, with the socket file's life and the exact failure texts.
#include "update/posix_named_pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testsupport::file_exists;

// A name no other test run uses at the same time.
std::string unique_name() {
  // The pid separates concurrent runs, and the counter separates calls within one run.
  static int counter = 0;
  return "quorvel-pipe-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  // The bytes depend on their position, so a dropped or misplaced byte fails the comparison. The
  // i/997 term shifts the values so they do not repeat every 256 bytes.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 997);
  return bytes;
}

// The text of the exception `action` throws, with its kind.
template <class Exception, class Action>
std::string failure_text(Action action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong exception kind: ") + e.what();
  }
  return "no exception";
}

TEST(PosixNamedPipe, ServesAClientInAnotherProcess) {
  const std::string name = unique_name();
  // 3 << 20 is 3 MiB.
  const std::string big = pattern(3 << 20);  // more than a socket buffer holds
  PosixNamedPipe server(name, true);
  server.open_server();
  struct stat info {};
  ASSERT_EQ(lstat(("/tmp/" + name).c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "readable and writable by the owner only";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code: 0 for success, 2 for a wrong reply and 3 for an
  // exception. _exit skips the atexit handlers and GoogleTest state that fork copied.
  if (child == 0) {
    int status = 0;
    try {
      PosixNamedPipe client(name, false);
      client.open_client();
      client.write("hello", 5);
      client.write(big.data(), big.size());
      char reply[6] = {};
      if (client.read(reply, 5) != 5 || std::string(reply) != "world") status = 2;
    } catch (const std::exception&) {
      status = 3;
    }
    _exit(status);
  }

  std::unique_ptr<INamedPipe> connection = server.accept_wait(10000);
  ASSERT_NE(connection, nullptr);
  // An accepted connection has no path of its own and is not a server end.
  EXPECT_EQ(connection->path(), "");
  EXPECT_FALSE(connection->is_server());
  char greeting[6] = {};
  EXPECT_EQ(connection->read(greeting, 5), 5u);
  EXPECT_STREQ(greeting, "hello");
  std::string received(big.size(), '\0');
  // One read call must return all 3 MiB, so read keeps reading until the requested size is filled.
  EXPECT_EQ(connection->read(received.data(), received.size()), big.size());
  EXPECT_TRUE(received == big);
  connection->write("world", 5);
  connection->flush();

  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The client is gone: a read comes back short, a write fails without SIGPIPE.
  char more[4];
  // Zero bytes after the peer has exited means end of file.
  EXPECT_EQ(connection->read(more, sizeof more), 0u);
  EXPECT_EQ(failure_text<std::runtime_error>([&] {
              // Several large writes are made because the first ones may still be buffered before
              // the broken connection shows up as EPIPE.
              for (int i = 0; i < 4; ++i) connection->write(big.data(), big.size());
            }),
            std::string("Error while sending: ") + std::strerror(EPIPE));
}

TEST(PosixNamedPipe, AcceptedPipesWorkFromSeparateThreads) {
  const std::string name = unique_name();
  PosixNamedPipe server(name, true);
  server.open_server();
  constexpr int kClients = 3;
  // jthreads join when destroyed. The servers vector, declared later, is destroyed first and then
  // the clients, so the test waits for both.
  std::vector<std::jthread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&name, i] {
      PosixNamedPipe client(name, false);
      client.open_client();
      const char id = static_cast<char>('a' + i);
      client.write(&id, 1);
      char echo = 0;
      EXPECT_EQ(client.read(&echo, 1), 1u);
      EXPECT_EQ(echo, id - 'a' + 'A');
    });
  }
  std::vector<std::jthread> servers;
  for (int i = 0; i < kClients; ++i) {
    // accept blocks on the main thread. Each connection is then moved into its own thread and
    // served there.
    std::unique_ptr<INamedPipe> pipe = server.accept();
    servers.emplace_back([pipe = std::move(pipe)] {
      char id = 0;
      // A failed ASSERT here returns only from the lambda, not from the test.
      ASSERT_EQ(pipe->read(&id, 1), 1u);
      const char upper = static_cast<char>(id - 'a' + 'A');
      pipe->write(&upper, 1);
    });
  }
}

TEST(PosixNamedPipe, SocketFileLifetime) {
  const std::string name = unique_name();
  const std::string path = "/tmp/" + name;

  // A socket file left behind by an earlier run is replaced.
  {
    // Binding a socket and closing it without unlinking leaves a socket file at the path.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    ASSERT_TRUE(file_exists(path));
  }
  auto server = std::make_unique<PosixNamedPipe>(name, true);
  ASSERT_NO_THROW(server->open_server());

  // Clients and accepted connections leave the file alone.
  {
    PosixNamedPipe client(name, false);
    client.open_client();
    // The client and the accepted connection both end at this brace, before the file is checked.
    std::unique_ptr<INamedPipe> accepted = server->accept();
  }
  EXPECT_TRUE(file_exists(path));
  server.reset();
  EXPECT_FALSE(file_exists(path)) << "the listening pipe removes its file";

  // A file that is not a socket is never removed to make room.
  testsupport::write_file(path, "someone's file");
  // A regular file at the path makes bind fail with EADDRINUSE. The content check that follows
  // shows the file was left in place.
  PosixNamedPipe blocked(name, true);
  EXPECT_EQ(failure_text<std::runtime_error>([&] { blocked.open_server(); }),
            std::string("Connection failed(bind): ") + std::strerror(EADDRINUSE));
  blocked.close();
  EXPECT_EQ(testsupport::read_file(path), "someone's file");
  // The test's own file is removed by hand, since no server owns it.
  unlink(path.c_str());
}

TEST(PosixNamedPipe, ANewerServersFileSurvivesTheOlderServer) {
  const std::string name = unique_name();
  PosixNamedPipe older(name, true);
  older.open_server();
  {
    PosixNamedPipe newer(name, true);
    newer.open_server();
    // The newer server now owns the path, so closing the older one must leave the file. The newer
    // one's destructor at the brace removes it.
    older.close();
    EXPECT_TRUE(file_exists("/tmp/" + name)) << "the newer server still listens there";
  }
  EXPECT_FALSE(file_exists("/tmp/" + name));
}

TEST(PosixNamedPipe, MisuseAndFailureTexts) {
  const std::string name = unique_name();
  PosixNamedPipe server(name, true);
  server.open_server();
  char byte = 0;
  const std::string not_on_server = "This operation is not supported on server pipe";
  EXPECT_EQ(failure_text<std::runtime_error>([&] { server.read(&byte, 0); }), not_on_server)
      << "the listening end is refused before the size is looked at";
  EXPECT_EQ(failure_text<std::runtime_error>([&] { server.write(&byte, 1); }), not_on_server);

  PosixNamedPipe client(name, false);
  client.open_client();
  // A size of 0 on a connected pipe throws out_of_range, not runtime_error.
  EXPECT_EQ(failure_text<std::out_of_range>([&] { client.read(&byte, 0); }), "Size is 0 or less");
  EXPECT_EQ(failure_text<std::out_of_range>([&] { client.write(&byte, 0); }), "Size is 0 or less");

  PosixNamedPipe nobody(unique_name(), false);
  EXPECT_EQ(failure_text<std::runtime_error>([&] { nobody.open_client(); }),
            std::string("Connection failed(connect): ") + std::strerror(ENOENT));

  // With the "/tmp/" prefix, 120 characters exceed the sun_path field of sockaddr_un, so bind
  // reports ENAMETOOLONG.
  PosixNamedPipe too_long(std::string(120, 'n'), true);
  EXPECT_EQ(failure_text<std::runtime_error>([&] { too_long.open_server(); }),
            std::string("Connection failed(bind): ") + std::strerror(ENAMETOOLONG));
}

TEST(PosixNamedPipe, AcceptWaitGivesUpAfterItsLimit) {
  PosixNamedPipe server(unique_name(), true);
  server.open_server();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.accept_wait(200), nullptr);
  // The check uses 190 ms rather than 200 to leave room for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

TEST(PosixNamedPipe, CloseThenDestroyClosesTheDescriptorOnce) {
  const std::string name = unique_name();
  PosixNamedPipe server(name, true);
  server.open_server();
  int reused = -1;
  {
    PosixNamedPipe client(name, false);
    client.open_client();
    const int fd = client.socket();
    client.close();
    EXPECT_EQ(client.socket(), -1);
    // open takes the lowest free number, which is the one close just released. If the destructor
    // closed fd a second time, it would close this descriptor and fcntl below would fail.
    reused = open("/dev/null", O_RDONLY | O_CLOEXEC);  // takes the freed number
    EXPECT_EQ(reused, fd);
  }
  EXPECT_NE(fcntl(reused, F_GETFD), -1) << "the destructor closed someone else's descriptor";
  close(reused);
}

}  // namespace
