// The update checker against a real HTTPS server on loopback
// (update_server.py) with a test CA and certificates made by the openssl
// command at test time, and against the real updater binary.
#include "update/update_checker.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NetUnique/net_unique.h"
#include "core/log.h"
#include "core/unicode.h"
#include "support/temp_dir.h"
#include "update/update_host.h"

// Passed to posix_spawn so the server process inherits this test program's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;
using testsupport::write_file;
using Update = UpdateChecker::Update;

// Runs the openssl command in dir and throws with its captured output on any non-zero status, so a
// broken PKI setup fails the test program at once instead of leaving files missing for later
// steps.
void openssl(const std::vector<std::string>& args, const std::string& dir) {
  std::string output;
  if (run_program(OPENSSL_PROGRAM, args, &output, {}, dir) != 0) {
    throw std::runtime_error("openssl failed: " + output);
  }
}

// A leaf certificate for `names` (subjectAltName syntax) signed by ca.pem.
void issue_certificate(const std::string& dir, const std::string& stem, const std::string& names) {
  // The extension file makes a server leaf: the given names go into subjectAltName, CA:FALSE keeps
  // it from signing other certificates, and serverAuth limits it to TLS servers.
  write_file(dir + "/" + stem + ".ext", "subjectAltName=" + names +
                                            "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // Makes a fresh P-256 key without a passphrase (-nodes) and a request whose subject is only
  // CN=stem; the names that matter come from the extension file at the signing step.
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           stem + ".key", "-out", stem + ".csr", "-subj", "/CN=" + stem},
          dir);
  // -CAcreateserial writes ca.srl on the first signature and reuses it afterwards, so ca.pem and
  // ca.key must already exist in dir; the certificate is valid for two days.
  openssl({"x509", "-req", "-in", stem + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
           "-days", "2", "-extfile", stem + ".ext", "-out", stem + ".pem"},
          dir);
}

// A self-signed P-256 certificate marked as a CA; used both for the trusted test CA and for a
// rogue CA that names the loopback host but is not signed by ca.pem.
void self_signed_ca(const std::string& dir, const std::string& stem, const std::string& names) {
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", stem + ".key", "-out", stem + ".pem", "-days", "2", "-subj", "/CN=" + stem,
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign,digitalSignature", "-addext", "subjectAltName=" + names},
          dir);
}

// The test PKI and the update signing keys, made once per test program.
struct Keys {
  // Holds every key and certificate file; file() builds paths inside it.
  TempDir dir{false};
  std::string public_key_hex;
  std::string other_public_key_hex;

  Keys() {
    const std::string& d = dir.path();
    self_signed_ca(d, "ca", "DNS:ca.invalid");
    issue_certificate(d, "server", "IP:127.0.0.1,DNS:localhost");
    issue_certificate(d, "otherhost", "DNS:other.invalid");
    self_signed_ca(d, "rogue", "IP:127.0.0.1,DNS:localhost");
    public_key_hex = make_signing_key("sign");
    other_public_key_hex = make_signing_key("other");
  }

  std::string file(const std::string& name) const { return dir.file(name); }

  // An Ed25519 key pair; answers the raw public key in hexadecimal.
  std::string make_signing_key(const std::string& stem) {
    openssl({"genpkey", "-algorithm", "ed25519", "-out", stem + ".key"}, dir.path());
    openssl({"pkey", "-in", stem + ".key", "-pubout", "-outform", "DER", "-out", stem + ".der"}, dir.path());
    const std::string der = read_file(file(stem + ".der"));
    std::string hex;
    char digits[3];
    // An Ed25519 public key in DER SubjectPublicKeyInfo form ends with the 32 raw key bytes, so
    // the last 32 bytes become 64 lowercase hex digits.
    for (const char byte : der.substr(der.size() - 32)) {
      // Three bytes hold two digits and the terminator; the unsigned char cast keeps bytes above
      // 0x7f from sign-extending into eight digits.
      std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
      hex += digits;
    }
    return hex;
  }

  // Writes a raw Ed25519 signature of the whole file to path + ".sig", beside the file, so the
  // server can serve both.
  void sign(const std::string& stem, const std::string& path) {
    openssl({"pkeyutl", "-sign", "-inkey", file(stem + ".key"), "-rawin", "-in", path, "-out", path + ".sig"},
            dir.path());
  }
};

// A function-local static: the PKI is built on first use and then shared by every test in the
// program, so the openssl calls run only once.
Keys& keys() {
  static Keys instance;
  return instance;
}

// update_server.py on a free port, stopped and reaped on destruction.
class TestServer {
 public:
  // Starts update_server.py with the served root and the certificate and key of the given stem,
  // then takes the port from the first line the server prints on standard output.
  TestServer(const std::string& root, const std::string& certificate) : root_(root) {
    fs::create_directories(root + "/updates");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes into the pipe's write end, and the read end is closed in
    // the child so only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{PYTHON3_PROGRAM, QUORVEL_SOURCE_DIR "/tests/update/update_server.py", root,
                                  keys().file(certificate + ".pem"), keys().file(certificate + ".key")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read see end of file if the server exits before printing
    // a port, instead of waiting for the poll timeout.
    close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start python3");
    std::string line;
    pollfd readable{out[0], POLLIN, 0};
    char c = 0;
    // Reads one byte at a time up to the first newline; each byte may wait up to 20 seconds, and a
    // timeout, a poll error or end of file ends the loop with whatever was read so far.
    while (line.find('\n') == std::string::npos && poll(&readable, 1, 20000) == 1 && read(out[0], &c, 1) == 1) {
      line += c;
    }
    close(out[0]);
    // atoi stops at the newline; an empty or non-numeric line yields 0, which is refused below.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the test server did not start");
  }
  // SIGTERM followed by waitpid, so no server process outlives its test or is left unreaped.
  ~TestServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // The first path segment picks the server's behaviour, for example ok, chunked, stall, none or
  // one of the redirect modes used below.
  std::string url(const std::string& mode) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + mode;
  }
  // Replaces the body the server sends for a check request; tests call it before the checker asks.
  void reply(const std::string& body) const { write_file(root_ + "/reply.txt", body); }
  // Returns the path of the written file so callers can sign it in place.
  std::string serve(const std::string& name, const std::string& bytes) const {
    write_file(root_ + "/updates/" + name, bytes);
    return root_ + "/updates/" + name;
  }
  // One entry per request the server has logged; an absent log reads as no requests.
  std::vector<std::string> requests() const {
    std::ifstream log(root_ + "/requests.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Answers every question with the next planned answer (yes once the plan is
// used up) and records what was asked.
class TestHost : public UpdateHost {
 public:
  explicit TestHost(std::vector<bool> answers = {}) : answers_(std::move(answers)) {}
  // Records each question as "title|message" and hands out the planned answers first in, first
  // out; once they run out, every question is answered yes.
  bool ask_yes_no(const std::wstring& title, const std::wstring& message) override {
    asked.push_back(title + L"|" + message);
    if (answers_.empty()) return true;
    const bool answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  // Id 1000007 always gets an empty string whatever texts holds; any other id gets texts[id], and
  // operator[] inserts an empty string when the id is not set.
  std::wstring text(int32_t id) override { return id == 1000007 ? L"" : texts[id]; }

  std::map<int32_t, std::wstring> texts;
  std::vector<std::wstring> asked;

 private:
  std::vector<bool> answers_;
};

// Collects log lines for assertions.
class LogLines : public LogConsole {
 public:
  // Debug output and verbose level 2 are set before attaching, so the detailed lines the
  // assertions search for reach notify.
  LogLines() {
    debug_enabled = true;
    verbose_level = 2;
    Log::attach_console(this);
  }
  // Detaches so the logger keeps no pointer to a destroyed console.
  ~LogLines() { Log::attach_console(nullptr); }
  // Guarded by the mutex because lines may be logged from a thread other than the one making the
  // assertions.
  void notify(LogLevel, const std::wstring& text) override {
    std::lock_guard guard(lock_);
    text_ += text + L"\n";
  }
  bool contains(const std::wstring& fragment) {
    std::lock_guard guard(lock_);
    return text_.find(fragment) != std::wstring::npos;
  }
  std::wstring all() {
    std::lock_guard guard(lock_);
    return text_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    text_.clear();
  }

 private:
  std::mutex lock_;
  std::wstring text_;
};

// Writes each (path, bytes) pair under name.src in scratch and runs zip there, so the entry names
// are exactly the given relative paths; -X leaves out extra file attributes. Returns the archive's
// bytes and throws if zip fails.
std::string zip_of(const TempDir& scratch, const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string source = scratch.file(name + ".src");
  fs::create_directories(source);
  std::vector<std::string> args{"-q", "-X", scratch.file(name)};
  for (const auto& [path, bytes] : files) {
    write_file(source + "/" + path, bytes);
    args.push_back(path);
  }
  std::string output;
  if (run_program(ZIP_PROGRAM, args, &output, {}, source) != 0) throw std::runtime_error(output);
  return read_file(scratch.file(name));
}

class UpdateCheckerTest : public testing::Test {
 protected:
  // The checker appends its own path to server_url, so the trailing slash gives requests such as
  // /ok/quorvel/check_updates.php. The 1 << 20 max_download is 1048576 bytes, the cap named in the
  // oversized-download log line.
  UpdateChecker::Config config(const std::string& mode = "ok") const {
    UpdateChecker::Config c;
    c.server_url = server_.url(mode) + "/";
    c.ca_file = keys().file("ca.pem");
    c.game_name = "Lunhaven";
    c.data_revision = 12;
    c.connect_timeout = std::chrono::seconds(5);
    c.stall_timeout = std::chrono::seconds(2);
    c.max_download = 1 << 20;
    return c;
  }

  // Declared before server_ because server_'s initializer uses scratch_. Members are destroyed in
  // reverse order, so the log is detached and the server stopped before the scratch directory
  // goes.
  TempDir scratch_{false};
  TempDir game_;  // the working directory: the checker works in the game directory
  TestServer server_{scratch_.file("server"), "server"};
  LogLines log_;
};

TEST_F(UpdateCheckerTest, CheckSendsTheIdentityAndReadsTheReply) {
  // Revision 13 is newer than the configured 12, so a data update is flagged; the engine line ends
  // in build 7503, the same build the request sends as bu, and no engine update is flagged.
  server_.reply("Quorvel=1.0.0.7503\nLunhaven=13=52428800\n");
  UpdateChecker checker(config(), nullptr);
  ASSERT_TRUE(checker.check()) << wide_to_utf8(log_.all());
  EXPECT_FALSE(checker.engine_update);
  EXPECT_TRUE(checker.data_update);
  EXPECT_EQ(checker.reply_sizes["Lunhaven"], 52428800);
  ASSERT_EQ(server_.requests().size(), 1u);
  // The request carries the machine id, the encoded machine name and the build number as query
  // parameters.
  EXPECT_EQ(server_.requests()[0], "/ok/quorvel/check_updates.php?uid=" + std::to_string(machine_id()) +
                                       "&mn=" + encoded_machine_name() + "&bu=7503");
}

TEST(UpdateChecker, RepliesDecideWhatIsOffered) {
  struct Case {
    std::string reply;
    uint32_t data_revision;
    bool engine;
    bool data;
    std::wstring data_question;  // empty: no data update to ask about
  };
  // 52428800 bytes divided by 1048576 gives the 50 in this text; a missing, non-numeric or
  // negative size gives 0.
  const std::wstring q50 = L"Game files are out of date - the size of the update is available 50Mb\n";
  const std::wstring q0 = L"Game files are out of date - the size of the update is available 0Mb\n";
  const Case cases[] = {
      {"Quorvel=1.0.0.7503\nLunhaven=12=52428800\n", 12, false, false, L""},
      {"Quorvel=1.0.0.7503\nLunhaven=12=52428800\n", 11, false, true, q50},
      {"Lunhaven=12\n", 12, true, false, L""},                       // no engine line: offered
      {"Quorvel=1.0.0.7503\nLunhaven=13\n", 12, false, true, q0},    // no size: 0 MiB
      {"Quorvel=1.0.0.7504\nLunhaven=13=lots\n", 12, true, true, q0},
      {"Quorvel=1.0.0.7503\nLunhaven=13a=100\n", 12, false, false, L""},  // not a number
      {"Quorvel=1.0.0.7503\nLunhaven=99999999999999999999\n", 12, false, false, L""},
      {"Quorvel=../../evil\nLunhaven=12\n", 12, false, false, L""},
      {"Quorvel=1.0/evil\n", 12, false, false, L""},
      {"Quorvel=1.0\\evil\n", 12, false, false, L""},
      {"Quorvel=1.0.0.7503\nLunhaven=13=-5\n", 12, false, true, q0},
      {"garbage\n\n=\n==\nQuorvel==1.0.0.7503\n  Lunhaven===14===52428800\n", 12, false, true, q50},
      {"Quorvel=0.9\nQuorvel=1.0.0.7503\nLunhaven=14=1048576\nLunhaven=12\n", 12, false, false, L""},
      {std::string("Quorvel=1.0.0.7503\0x\n", 21), 12, false, false, L""},
  };
  // Each case gets a fresh checker with no server_url; read_reply alone sets the flags, so no
  // network is involved.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    UpdateChecker::Config config;
    config.game_name = "Lunhaven";
    config.data_revision = c.data_revision;
    TestHost host;
    UpdateChecker checker(config, &host);
    checker.read_reply(c.reply);
    EXPECT_EQ(checker.engine_update, c.engine);
    EXPECT_EQ(checker.data_update, c.data);
    if (c.data) {
      // The default TestHost answers yes, so ask_data_update returns true and exactly one question
      // is recorded.
      EXPECT_TRUE(checker.ask_data_update());
      ASSERT_EQ(host.asked.size(), 1u);
      EXPECT_EQ(host.asked[0], L"Updates|" + c.data_question + L"Do you want it now?");
    }
  }
}

TEST(UpdateChecker, QuestionsUseLocalizedTextsWhenThereAreSome) {
  UpdateChecker::Config config;
  config.game_name = "Lunhaven";
  // Planned answers: no to the engine question, yes to the data question and yes to apply.
  TestHost host({false, true, true});
  host.texts[1000008] = L"Neue Version?";
  host.texts[1000010] = L"%i MiB laden? (%i)";
  UpdateChecker checker(config, &host);
  // 104857600 bytes is 100 MiB, the number substituted into the localized text.
  checker.read_reply("Lunhaven=13=104857600\n");
  EXPECT_FALSE(checker.ask_engine_update());
  EXPECT_TRUE(checker.ask_data_update());
  EXPECT_TRUE(checker.ask_apply());
  ASSERT_EQ(host.asked.size(), 3u);
  EXPECT_EQ(host.asked[0], L"Updates|Neue Version?");
  EXPECT_EQ(host.asked[1], L"Updates|100 MiB laden? (%i)") << "only the first %i is replaced";
  EXPECT_EQ(host.asked[2],
            L"Updates|Updates have been downloaded and are ready for use. Apply them automatically?\n"
            L"If you select \"No\", you must manually unpack the downloaded files, and restart the game.");
  // With a null host no question can be put, and ask_apply answers no.
  UpdateChecker silent(config, nullptr);
  EXPECT_FALSE(silent.ask_apply()) << "without a host nothing is accepted";
}

TEST_F(UpdateCheckerTest, TransportFailuresAreRefused) {
  // Two more servers on their own ports: one with a leaf for another hostname, one with a
  // certificate from the rogue CA.
  TestServer other_host(scratch_.file("other"), "otherhost");
  TestServer rogue(scratch_.file("rogue"), "rogue");
  server_.reply("Quorvel=9\nLunhaven=12=100\n");  // longer than what a stall sends
  struct Case {
    std::string label;
    std::string url;
    std::wstring logged;
  };
  const Case cases[] = {
      {"certificate for another host", other_host.url("ok"), L"subject name"},
      {"certificate from another CA", rogue.url("ok"), L"certificate"},
      {"plain http", "http://127.0.0.1:1/ok", L"Protocol \"http\" not supported"},
      {"redirect to http", server_.url("redirect-http"), L"Protocol \"http\" not supported"},
      {"redirect to file", server_.url("redirect-file"), L"Protocol \"file\" not supported"},
      {"endless redirects", server_.url("redirect-loop"), L"Maximum (5) redirects followed"},
      {"missing page", server_.url("none"), L"returned error: 404"},
      {"stalled server", server_.url("stall"), L"too slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UpdateChecker::Config settings = config();
    settings.server_url = c.url;
    // Each case must fail within 15 seconds, which the 5 second connect and 2 second stall
    // timeouts from config() allow, and must log both the request and the cause specific to that
    // case.
    UpdateChecker checker(settings, nullptr);
    // Cleared after construction so only lines from this check are searched.
    log_.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(checker.check());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_FALSE(checker.engine_update);
    EXPECT_TRUE(log_.contains(L"Updater: Request to ")) << wide_to_utf8(log_.all());
    EXPECT_TRUE(log_.contains(c.logged)) << wide_to_utf8(log_.all());
  }
  // Without the test CA the system's store does not know the server either.
  UpdateChecker::Config system_store = config();
  // With ca_file empty the checker uses the system's store, which does not hold the test CA.
  system_store.ca_file.clear();
  EXPECT_FALSE(UpdateChecker(system_store, nullptr).check());
  // A redirect that stays on https is followed.
  EXPECT_TRUE(UpdateChecker(config("redirect-https"), nullptr).check());
}

TEST_F(UpdateCheckerTest, AnOversizedReplyIsRefused) {
  // kReplyLimit digits plus "Quorvel=" and the newline exceed the limit by nine bytes; the
  // expected log text ties the limit to 1048576 bytes.
  server_.reply("Quorvel=" + std::string(UpdateChecker::kReplyLimit, '9') + "\n");
  UpdateChecker checker(config(), nullptr);
  EXPECT_FALSE(checker.check());
  EXPECT_TRUE(log_.contains(L"larger than 1048576 bytes; refused")) << wide_to_utf8(log_.all());
}

TEST_F(UpdateCheckerTest, NoAddressNoRequestButTheUnpackerIsStillReplaced) {
  // Relative paths in the game directory, which is the working directory, where the checker looks
  // for the unpacker and its pending replacement.
  write_file("updater64", "old unpacker");
  write_file("updater64_", "new unpacker");
  UpdateChecker::Config settings = config();
  // With no server address check makes no request and returns false, yet it still moves updater64_
  // over updater64 and leaves it with mode 0755.
  settings.server_url.clear();
  UpdateChecker checker(settings, nullptr);
  EXPECT_FALSE(checker.check());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(read_file("updater64"), "new unpacker");
  EXPECT_FALSE(file_exists("updater64_"));
  struct stat info {};
  ASSERT_EQ(stat("updater64", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(UpdateCheckerTest, DownloadsWithProgressAndReusesACompleteArchive) {
  std::string archive(700 * 1024, '\0');
  // A byte pattern without short repeats, so a misordered or dropped piece of the transfer fails
  // the final comparison.
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 7 + i / 4093);
  server_.serve("Lunhaven.13.zip", archive);
  server_.serve("quorvel.2.0.zip", archive);
  // Once with plain responses and once chunked; the archive is removed first because a complete
  // archive already on disk is not fetched again.
  for (const std::string mode : {"ok", "chunked"}) {
    SCOPED_TRACE(mode);
    fs::remove("Lunhaven.13.zip");
    UpdateChecker checker(config(mode), nullptr);
    checker.read_reply("Quorvel=2.0\nLunhaven=13=" + std::to_string(archive.size()) + "\n");

    // The game controller reads the counters from another thread.
    std::atomic<bool> done{false};
    // Written only by the reader thread and read only after join, so it needs no atomic.
    int64_t most = 0;
    std::jthread reader([&] {
      while (!done) {
        // Progress is sampled only while downloading is set; the largest value seen must never
        // exceed the archive size.
        if (checker.downloading) most = std::max<int64_t>(most, checker.download_done);
        std::this_thread::yield();
      }
    });
    ASSERT_TRUE(checker.download(Update::Data)) << wide_to_utf8(log_.all());
    done = true;
    reader.join();
    EXPECT_LE(most, static_cast<int64_t>(archive.size()));
    EXPECT_FALSE(checker.downloading);
    EXPECT_EQ(checker.download_done, static_cast<int64_t>(archive.size()));
    EXPECT_EQ(checker.download_total, static_cast<int64_t>(archive.size()));
    EXPECT_TRUE(read_file("Lunhaven.13.zip") == archive);
  }
  // This reply gives no size, yet the complete Lunhaven.13.zip already on disk is reused and the
  // request count stays the same.
  const size_t before = server_.requests().size();
  UpdateChecker again(config(), nullptr);
  again.read_reply("Lunhaven=13\n");
  EXPECT_TRUE(again.download(Update::Data));
  EXPECT_EQ(server_.requests().size(), before) << "a complete archive is not fetched again";
}

TEST_F(UpdateCheckerTest, OversizedAndInterruptedDownloadsLeaveNoArchive) {
  // 2 << 20 is 2097152 bytes, twice the max_download of config().
  const std::string two_mib(2 << 20, 'x');
  server_.serve("quorvel.2.0.zip", two_mib);
  server_.serve("Lunhaven.13.zip", std::string(5000, 'y'));
  struct Case {
    std::string label;
    std::string mode;
    std::string reply;
    Update update;
  };
  // Each cap is tried with the length known and in chunked mode: the engine archive against
  // max_download and the data archive against the 4000 bytes its reply announces. The last case
  // asks for a version the server does not hold.
  const Case cases[] = {
      {"engine archive over the cap", "ok", "Quorvel=2.0\n", Update::Engine},
      {"engine archive over the cap, no length", "chunked", "Quorvel=2.0\n", Update::Engine},
      {"data archive over its announced size", "ok", "Lunhaven=13=4000\n", Update::Data},
      {"data archive over its announced size, no length", "chunked", "Lunhaven=13=4000\n", Update::Data},
      {"stalled transfer", "stall", "Lunhaven=13=5000\n", Update::Data},
      {"missing archive", "ok", "Quorvel=3.0\n", Update::Engine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UpdateChecker checker(config(c.mode), nullptr);
    checker.read_reply(c.reply);
    // Taken before download so the archive name and its .tmp partial file can be checked
    // afterwards.
    const std::string name = checker.archive_name(c.update);
    EXPECT_FALSE(checker.download(c.update));
    EXPECT_FALSE(checker.downloading);
    EXPECT_FALSE(file_exists(name));
    EXPECT_FALSE(file_exists(name + ".tmp"));
  }
  EXPECT_TRUE(log_.contains(L"quorvel.2.0.zip is larger than 1048576 bytes; refused")) << wide_to_utf8(log_.all());
  EXPECT_TRUE(log_.contains(L"Lunhaven.13.zip is larger than 4000 bytes; refused"));
}

TEST_F(UpdateCheckerTest, AShutdownAbandonsARunningDownload) {
  server_.serve("Lunhaven.13.zip", std::string(5000, 'y'));
  std::stop_source stop;
  UpdateChecker::Config settings = config("stall");
  // A 60 second stall timeout is far beyond the 10 second bound below, so only the stop request
  // can end the transfer in time.
  settings.stall_timeout = std::chrono::seconds(60);
  UpdateChecker checker(settings, nullptr, stop.get_token());
  checker.read_reply("Lunhaven=13\n");
  // Waits until the transfer has started, then lets it run 200 ms before requesting the stop.
  std::jthread stopper([&] {
    while (!checker.downloading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(checker.download(Update::Data));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The abandoned download leaves no archive behind.
  EXPECT_FALSE(file_exists("Lunhaven.13.zip"));
}

// The whole update thread's sequence with the real unpacker: an engine update
// that brings a new unpacker and a data update with a fix script.
TEST_F(UpdateCheckerTest, RunAppliesEngineAndDataUpdatesWithTheRealUnpacker) {
  // The real unpacker binary, copied as updater64 into the game directory where the checker runs
  // it.
  fs::copy_file(QUORVEL_UPDATER, "updater64");
  write_file("quorvel", "engine 1.0");
  // The engine archive carries updater64_ rather than updater64; the next check moves it into
  // place, as the end of this test shows.
  const std::string engine = zip_of(scratch_, "engine.zip", {{"quorvel", "engine 2.0"}, {"updater64_", "unpacker 2"}});
  const std::string data = zip_of(scratch_, "data.zip",
                                  {{"movie.ogv", "frames"}, {"update_fix.sh", "echo fixed > fix_ran.txt\n"}});
  server_.serve("quorvel.2.0.zip", engine);
  server_.serve("Lunhaven.13.zip", data);
  // data.size() is far below 1048576 bytes, so the data question reports 0Mb.
  server_.reply("Quorvel=2.0\nLunhaven=13=" + std::to_string(data.size()) + "\n");

  TestHost host;
  UpdateChecker checker(config(), &host);
  // The default host answers yes to every question; run returns true once it has run the unpacker.
  EXPECT_TRUE(checker.run()) << wide_to_utf8(log_.all());
  EXPECT_EQ(read_file("quorvel"), "engine 2.0");
  struct stat info {};
  ASSERT_EQ(stat("quorvel", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(read_file("movie.ogv"), "frames");
  EXPECT_EQ(read_file("fix_ran.txt"), "fixed\n");
  EXPECT_TRUE(file_exists("quorvel.2.0.zip")) << "downloaded archives stay";
  // Four questions are asked; only the first three texts are checked here: engine update, apply,
  // then data update.
  ASSERT_EQ(host.asked.size(), 4u);
  EXPECT_NE(host.asked[0].find(L"The game is out of date"), std::wstring::npos);
  EXPECT_NE(host.asked[1].find(L"Apply them automatically?"), std::wstring::npos);
  EXPECT_NE(host.asked[2].find(L"available 0Mb"), std::wstring::npos);
  EXPECT_FALSE(log_.contains(L"Error on applying update!"));

  // The next start finishes the unpacker's replacement.
  server_.reply("Quorvel=1.0.0.7503\nLunhaven=12\n");
  // A reply with nothing new still makes check finish the pending updater64_ replacement.
  UpdateChecker next(config(), &host);
  EXPECT_TRUE(next.check());
  EXPECT_EQ(read_file("updater64"), "unpacker 2");
}

TEST_F(UpdateCheckerTest, DecliningStopsThatUpdateOnly) {
  fs::copy_file(QUORVEL_UPDATER, "updater64");
  server_.serve("quorvel.2.0.zip", zip_of(scratch_, "engine.zip", {{"quorvel", "engine 2.0"}}));
  server_.serve("Lunhaven.13.zip", zip_of(scratch_, "data.zip", {{"movie.ogv", "frames"}}));
  server_.reply("Quorvel=2.0\nLunhaven=13\n");
  TestHost host({false, true, false});  // no engine update; data downloaded but not applied
  UpdateChecker checker(config(), &host);
  // run returns false because nothing was applied; the declined engine archive is never
  // downloaded.
  EXPECT_FALSE(checker.run());
  EXPECT_FALSE(file_exists("quorvel.2.0.zip"));
  EXPECT_TRUE(file_exists("Lunhaven.13.zip")) << "kept for the next start";
  EXPECT_FALSE(file_exists("movie.ogv"));
}

TEST_F(UpdateCheckerTest, AFailingUnpackerIsLogged) {
  fs::copy_file(QUORVEL_UPDATER, "updater64");
  // Served bytes that are not a zip archive, so the unpacker starts and fails.
  server_.serve("Lunhaven.13.zip", "not a zip archive");
  server_.reply("Lunhaven=13\n");
  TestHost host;
  UpdateChecker checker(config(), &host);
  EXPECT_TRUE(checker.run()) << "the unpacker ran, so the game quits";
  EXPECT_TRUE(log_.contains(L"Updater: Error on applying update!"));

  fs::remove("updater64");
  // The same checker, now with no updater64 to start, returns false from apply_data and logs that
  // it cannot run it.
  EXPECT_FALSE(checker.apply_data()) << "no unpacker, nothing changed";
  EXPECT_TRUE(log_.contains(L"Cannot run ./updater64"));
}

TEST_F(UpdateCheckerTest, WithAPublicKeyOnlySignedArchivesAreApplied) {
  fs::copy_file(QUORVEL_UPDATER, "updater64");
  // Revision 13 is signed with the configured key, 14 with a different key, and 15 not at all.
  const std::string signed_path = server_.serve("Lunhaven.13.zip", zip_of(scratch_, "a.zip", {{"a.txt", "signed"}}));
  keys().sign("sign", signed_path);
  const std::string forged_path = server_.serve("Lunhaven.14.zip", zip_of(scratch_, "b.zip", {{"b.txt", "forged"}}));
  keys().sign("other", forged_path);
  server_.serve("Lunhaven.15.zip", zip_of(scratch_, "c.zip", {{"c.txt", "unsigned"}}));

  struct Case {
    std::string revision;
    std::string key;
    bool applied;
    std::string written;
  };
  // An empty key skips the signature check, while a key that is not 64 hex digits rejects every
  // archive, even a correctly signed one.
  const Case cases[] = {
      {"13", keys().public_key_hex, true, "a.txt"},
      {"14", keys().public_key_hex, false, "b.txt"},
      {"15", keys().public_key_hex, false, "c.txt"},
      {"13", "not hexadecimal", false, "a.txt"},
      {"15", "", true, "c.txt"},  // no key: verified TLS is the trust anchor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revision + " " + c.key);
    fs::remove("a.txt");
    fs::remove("c.txt");
    UpdateChecker::Config settings = config();
    settings.public_key = c.key;
    UpdateChecker checker(settings, nullptr);
    checker.read_reply("Lunhaven=" + c.revision + "\n");
    // download returns whether the archive may be applied, but the archive stays on disk either
    // way; apply_data then gives the same verdict.
    EXPECT_EQ(checker.download(Update::Data), c.applied);
    EXPECT_TRUE(file_exists("Lunhaven." + c.revision + ".zip")) << "kept either way";
    EXPECT_EQ(checker.apply_data(), c.applied);
    EXPECT_EQ(file_exists(c.written), c.applied);
  }
  EXPECT_TRUE(log_.contains(L"The signature of Lunhaven.14.zip does not verify; it is kept, not applied"));
  EXPECT_TRUE(log_.contains(L"update_public_key is not 64 hexadecimal digits"));
}

}  // namespace
