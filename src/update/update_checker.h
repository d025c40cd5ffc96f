// The update check: asks the update server whether a newer engine build or
// data revision exists, downloads the update archive into the game directory,
// verifies it and hands it to the unpacker "./updater64". Runs on the update
// thread with the game directory as the working directory.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

class UpdateHost;

class UpdateChecker {
 public:
  struct Config {
    // SYSTEM.INI "update_url": the server's base address, https only
    // ("https://updates.example.org" or with a path prefix). Empty: no check.
    std::string server_url;
    // SYSTEM.INI "update_ca_file": a CA bundle used instead of the system's.
    std::string ca_file;
    // SYSTEM.INI "update_public_key": an Ed25519 public key as 64 hexadecimal
    // digits. When set, an archive is applied only if the signature the
    // server serves beside it (archive name + ".sig", 64 raw bytes) verifies.
    std::string public_key;
    // The game's `name` setting: the reply key of the data revision.
    std::string game_name;
    // The main archive's data revision (FS::data_revision).
    uint32_t data_revision = 0;

    // Transfer bounds. A transfer slower than 1 byte/s for `stall_timeout`
    // is abandoned; `max_download` caps an archive whose size the reply does
    // not announce.
    std::chrono::milliseconds connect_timeout{20000};
    std::chrono::seconds stall_timeout{60};
    long max_redirects = 5;
    int64_t max_download = int64_t{16} << 30;
  };

  enum class Update { Engine, Data };

  static constexpr const char* kEngineVersion = "1.0.0.7503";
  static constexpr long kEngineBuild = 7503;
  // Longest check reply accepted.
  static constexpr int64_t kReplyLimit = 1 << 20;

  // `host` answers the questions (null: every question is answered no);
  // `stop` abandons a running transfer when the game shuts down.
  UpdateChecker(Config config, UpdateHost* host, std::stop_token stop = {});
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Finishes a self-replacement of the unpacker, then asks the server. False
  // without a server address or when the request failed; the fields below
  // then keep their previous values.
  bool check();
  bool ask_engine_update();
  bool ask_data_update();
  bool ask_apply();
  // Fetches the update's archive unless a complete one is already in the
  // game directory. With a public key set, true only when it verifies; an
  // archive that does not is kept but never applied.
  bool download(Update update);
  // Run the unpacker on the archive and wait for it. True when it was run,
  // so that files may have changed and the game should quit; a failure of
  // the unpacker is logged. With a public key set, an archive whose
  // signature does not verify is not unpacked.
  bool apply_engine();
  bool apply_data();
  // Runs "./update_fix.sh" with the system shell when a data update brought
  // one.
  void run_fix_script();

  // The update thread's whole sequence: check; engine update when offered
  // and accepted (ask, download, ask to apply, apply); then the same for the
  // data update, followed by the fix script. True when an update was applied
  // and the game should quit.
  bool run();

  // Replaces the reply tables with `body` parsed, and decides what is
  // offered. Used by check; any bytes are safe.
  void read_reply(std::string_view body);

  // "quorvel." + version + ".zip" or game name + "." + revision + ".zip";
  // empty when the server's value cannot name a file in the game directory.
  std::string archive_name(Update update) const;

  // Set by check (update thread only).
  bool engine_update = false;
  bool data_update = false;
  // Written on the update thread while `download` runs; the game controller
  // reads them from the main thread to draw its progress bar.
  std::atomic<bool> downloading{false};
  std::atomic<int64_t> download_total{0};  // 0 while unknown
  std::atomic<int64_t> download_done{0};
  // The reply's key = value lines, and the third field where a line has one
  // that is a decimal number (the data update's size in bytes).
  std::map<std::string, std::string> reply_entries;
  std::map<std::string, int64_t> reply_sizes;

 private:
  struct Receiver;

  // The libcurl easy handle, made on first use and kept so that the
  // connection to the server is reused by the requests of one run.
  class CurlHandle {
   public:
    CurlHandle() = default;
    ~CurlHandle();
    CurlHandle(CurlHandle&& other) noexcept;
    CurlHandle& operator=(CurlHandle&& other) noexcept;
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    // Null when libcurl cannot make one.
    void* get();

   private:
    void* handle_ = nullptr;
  };

  enum class KeyState { None, Valid, Invalid };

  void replace_unpackers();
  // One HTTPS GET of `path` below the server address. Received bytes go to
  // the receiver; false (with one log line) on any failure.
  bool fetch(const std::string& path, Receiver& receiver);
  bool fetch_to_memory(const std::string& path, int64_t limit, std::string& body);
  bool verify(const std::string& archive);
  bool unpack(const std::string& archive);
  bool ask(int32_t message_id, std::wstring fallback);
  std::wstring title();

  Config config_;
  UpdateHost* host_;
  std::stop_token stop_;
  CurlHandle curl_;
  KeyState key_state_ = KeyState::None;
  std::array<unsigned char, 32> key_{};
};
