/*
 * Drives one update pass in the game directory. check asks the server, and read_reply fills the
 * reply tables and the two offer flags. download fetches an archive into an AtomicFile, verify
 * checks an Ed25519 signature fetched beside it, and unpack hands the archive to the unpacker
 * process. Every HTTPS request goes through one reused libcurl easy handle and a Receiver, which
 * caps the byte count, routes the bytes to a sink and reports progress into the atomic counters.
 * run chains these steps, engine before data, and archive_name and the apply steps all read
 * reply_entries as the last check left it.
 */
#include "update/update_checker.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "NetUnique/net_unique.h"
#include "core/log.h"
#include "core/unicode.h"
#include "core/utils.h"
#include "storage/atomic_file.h"
#include "storage/stream.h"
#include "update/update_host.h"

// The current environment that posix_spawn passes on to the unpacker and the fix script.
extern char** environ;

namespace {

// Relative paths, so they resolve against the working directory.
constexpr const char* kUnpacker = "./updater64";
constexpr const char* kFixScript = "./update_fix.sh";
constexpr const char* kCheckPath = "/quorvel/check_updates.php";
constexpr const char* kArchivePath = "/quorvel/updates/";
constexpr const char* kSignatureSuffix = ".sig";
// Caps the download of a signature file; the signature itself must be exactly kSignatureSize raw
// bytes, or verification fails.
constexpr int64_t kSignatureLimit = 4096;
constexpr size_t kSignatureSize = 64;

// Executables the update handles: made executable for everyone, writable by
// their owner only (a world-writable program would let any local user change
// what the engine runs).
constexpr mode_t kProgramMode = 0755;

// Unpackers an update delivers under a temporary name, because a program
// cannot unpack over itself on every platform.
constexpr std::pair<const char*, const char*> kUnpackerReplacements[] = {
    {"updater_.exe", "updater.exe"},
    {"updater64_", "updater64"},
    {"updater32_", "updater32"},
};

// stat follows symbolic links; a missing path, a directory or any stat failure gives false.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A whole, plain decimal number: digits only, an optional leading "-".
std::optional<int64_t> parse_decimal(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() == '+') return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The server's value becomes part of a file name in the game directory.
bool names_a_file_here(std::string_view value) {
  if (value.find_first_of("/\\") != std::string_view::npos) return false;
  if (value.find("..") != std::string_view::npos) return false;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Drops everything from the first '?', so the machine id and name sent with the check never reach
// the log; a URL without '?' is returned whole.
std::string without_query(const std::string& url) { return url.substr(0, url.find('?')); }

// Starts `program` directly (no shell) with `args` and waits for it. The exit
// status (128 + the signal when a signal ended it), or -1 with errno set when
// it could not be started.
int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so it is copied into errno for
  // the caller's strerror.
  if (const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)) {
    errno = error;
    return -1;
  }
  int status = 0;
  // A wait interrupted by a signal is retried; any other waitpid error gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A read-only view of a whole file, for verifying a signature over it
// without reading it into the heap.
class MappedFile {
 public:
  // ok() stays false when the path cannot be opened or is not a regular file. A zero-length file
  // is ok with null data, because mmap refuses a length of 0. The descriptor can be closed right
  // away because the mapping stays valid without it.
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<size_t>(info.st_size);
      if (size_ == 0) {
        ok_ = true;
      } else {
        void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
          data_ = data;
          ok_ = true;
        }
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  bool ok_ = false;
};

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Rejects a signature of the wrong length before touching OpenSSL. Ed25519 takes no separate
// digest, so the context is set up with a null digest and verified in one EVP_DigestVerify call
// over the whole mapping.
bool ed25519_verifies(const std::array<unsigned char, 32>& public_key, const std::string& signature,
                      const MappedFile& message) {
  if (signature.size() != kSignatureSize) return false;
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  const std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Gives OpenSSL a non-null pointer when the message is empty.
  static const unsigned char kEmpty = 0;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), message.size() > 0 ? message.data() : &kEmpty,
                          message.size()) == 1;
}

// Needs exactly 64 characters and parses each pair in base 16, for example "ff" to 255. The stop
// check refuses a pair such as "fz", where parsing ends after one digit.
std::optional<std::array<unsigned char, 32>> parse_hex_key(const std::string& text) {
  std::array<unsigned char, 32> key{};
  if (text.size() != key.size() * 2) return std::nullopt;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto [stop, error] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, key[i], 16);
    if (error != std::errc() || stop != text.data() + 2 * i + 2) return std::nullopt;
  }
  return key;
}

// curl_global_init runs once per process, before the first easy handle is made, whichever thread
// gets here first.
void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Where the bytes of one transfer go, and how many may come.
struct UpdateChecker::Receiver {
  // The most bytes this transfer may deliver; the write callback refuses a chunk that would pass
  // it.
  int64_t limit = 0;
  std::function<bool(const char*, size_t)> sink;
  // Download progress goes to the checker's counters when set.
  UpdateChecker* progress = nullptr;
  int64_t announced = 0;  // expected size from the reply, 0 when unknown

  // Set by fetch before each transfer; the progress callback reads it.
  const std::stop_token* stop = nullptr;
  int64_t received = 0;
  // These two flags let fetch tell, after curl reports a write error, whether the cap or the sink
  // stopped the transfer.
  bool oversized = false;
  bool sink_failed = false;
};

UpdateChecker::CurlHandle::~CurlHandle() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

UpdateChecker::CurlHandle::CurlHandle(CurlHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

// The handle being replaced is cleaned up first, so no easy handle leaks.
UpdateChecker::CurlHandle& UpdateChecker::CurlHandle::operator=(CurlHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// A failed curl_easy_init leaves handle_ null, so the next call tries again.
void* UpdateChecker::CurlHandle::get() {
  if (handle_ == nullptr) {
    global_curl_init();
    handle_ = curl_easy_init();
  }
  return handle_;
}

UpdateChecker::UpdateChecker(Config config, UpdateHost* host, std::stop_token stop)
    : config_(std::move(config)), host_(host), stop_(std::move(stop)) {
  while (!config_.server_url.empty() && config_.server_url.back() == '/') config_.server_url.pop_back();
  // With no key, key_state_ stays None and verify accepts any archive. With a malformed key,
  // downloads still happen, but verify refuses every archive.
  if (!config_.public_key.empty()) {
    const auto key = parse_hex_key(config_.public_key);
    key_state_ = key ? KeyState::Valid : KeyState::Invalid;
    if (key) {
      key_ = *key;
    } else {
      Log::error(this, L"Updater: update_public_key is not 64 hexadecimal digits; no update will be applied");
    }
  }
}

UpdateChecker::~UpdateChecker() = default;

// Each fresh unpacker found is renamed over the current name; POSIX rename replaces an existing
// target in one step. Afterwards both unpackers get kProgramMode, whether or not anything was
// renamed.
void UpdateChecker::replace_unpackers() {
  for (const auto& [fresh, current] : kUnpackerReplacements) {
    if (!is_regular_file(fresh)) continue;
    if (::rename(fresh, current) == 0) {
      Log::success(this, L"Updater: %s replaced by %s", current, fresh);
    } else {
      Log::error(this, L"Updater: Cannot replace %s by %s: %s", current, fresh, std::strerror(errno));
    }
  }
  for (const char* program : {"updater64", "updater32"}) {
    if (is_regular_file(program)) ::chmod(program, kProgramMode);
  }
}

bool UpdateChecker::check() {
  // Runs before the server test, so a pending unpacker replacement finishes even when no server is
  // configured.
  replace_unpackers();
  if (config_.server_url.empty()) {
    Log::info(this, L"Updater: No update server configured, no check");
    return false;
  }
  // mn is URL-encoded because a machine name may contain spaces or '&', which would break the
  // query.
  const std::string path = std::string(kCheckPath) + "?uid=" + std::to_string(machine_id()) +
                           "&mn=" + encoded_machine_name() + "&bu=" + std::to_string(kEngineBuild);
  std::string body;
  if (!fetch_to_memory(path, kReplyLimit, body)) return false;
  read_reply(body);
  Log::info(this, L"Updater: Checked: engine update %s, data update %s", engine_update ? "yes" : "no",
            data_update ? "yes" : "no");
  return true;
}

// Example: the line "myth=42=52428800" sets reply_entries["myth"] to "42" and reply_sizes["myth"]
// to 52428800. A negative or non-numeric third field is ignored, and a repeated key keeps the last
// line's values.
void UpdateChecker::read_reply(std::string_view body) {
  reply_entries.clear();
  reply_sizes.clear();
  std::vector<std::string> lines;
  std::vector<std::string> fields;
  Utils::split(std::string(body), '\n', lines);
  for (const std::string& line : lines) {
    Utils::split(line, '=', fields);
    if (fields.size() < 2) continue;
    reply_entries[fields[0]] = fields[1];
    if (fields.size() == 3) {
      const std::optional<int64_t> size = parse_decimal(fields[2]);
      if (size && *size >= 0) reply_sizes[fields[0]] = *size;
    }
  }

  const auto engine = reply_entries.find("Quorvel");
  const std::string version = engine == reply_entries.end() ? "" : engine->second;
  // The versions are compared as strings for inequality only. An update is offered only when
  // archive_name can also make a file name from the server's value.
  engine_update = version != kEngineVersion && !archive_name(Update::Engine).empty();
  if (version != kEngineVersion && !engine_update) {
    Log::error(this, L"Updater: The server's engine version cannot name a file; ignored");
  }

  data_update = false;
  const auto data = reply_entries.find(config_.game_name);
  if (data != reply_entries.end()) {
    // The revision must be a decimal number greater than the configured one; for example, "42"
    // against 41 offers an update, while "41" does not.
    const std::optional<int64_t> revision = parse_decimal(data->second);
    if (!revision) {
      Log::error(this, L"Updater: The server's data revision \"%s\" is not a number; ignored",
                 data->second.c_str());
    } else if (*revision > static_cast<int64_t>(config_.data_revision)) {
      data_update = !archive_name(Update::Data).empty();
    }
  }
}

// Example: game "myth" with reply value "42" gives "myth.42.zip"; an engine value "2.0" gives
// "quorvel.2.0.zip".
std::string UpdateChecker::archive_name(Update update) const {
  const std::string key = update == Update::Engine ? "Quorvel" : config_.game_name;
  const auto entry = reply_entries.find(key);
  const std::string value = entry == reply_entries.end() ? "" : entry->second;
  if (!names_a_file_here(value)) return {};
  if (update == Update::Engine) return "quorvel." + value + ".zip";
  if (config_.game_name.empty() || value.empty()) return {};
  return config_.game_name + "." + value + ".zip";
}

std::wstring UpdateChecker::title() {
  // Without a host, or when text 1000007 is empty, the title falls back to "Updates".
  const std::wstring text = host_ != nullptr ? host_->text(1000007) : L"";
  return text.empty() ? L"Updates" : text;
}

bool UpdateChecker::ask(int32_t message_id, std::wstring fallback) {
  // A missing host answers every question with no.
  if (host_ == nullptr) return false;
  std::wstring message = host_->text(message_id);
  if (message.empty()) message = std::move(fallback);
  if (message_id == 1000010) {
    const auto size = reply_sizes.find(config_.game_name);
    // Integer MiB, for example 52428800 / 1048576 = 50; an unknown size shows 0. Only the first
    // "%i" is replaced.
    const int64_t mib = size == reply_sizes.end() ? 0 : size->second / 1048576;
    const size_t at = message.find(L"%i");
    if (at != std::wstring::npos) message.replace(at, 2, std::to_wstring(mib));
  }
  return host_->ask_yes_no(title(), message);
}

bool UpdateChecker::ask_engine_update() {
  return ask(1000008,
             L"The game is out of date, there are updates available.\nDo you want them now?");
}

bool UpdateChecker::ask_data_update() {
  return ask(1000010,
             L"Game files are out of date - the size of the update is available %iMb\n"
             L"Do you want it now?");
}

bool UpdateChecker::ask_apply() {
  return ask(1000009,
             L"Updates have been downloaded and are ready for use. Apply them automatically?\n"
             L"If you select \"No\", you must manually unpack the downloaded files, and restart the "
             L"game.");
}

// Each call resets the handle's options while the handle itself, and with it any open connection,
// is reused.
bool UpdateChecker::fetch(const std::string& path, Receiver& receiver) {
  const std::string url = config_.server_url + path;
  CURL* curl = curl_.get();
  if (curl == nullptr) {
    Log::error(this, L"Updater: libcurl cannot start a transfer");
    return false;
  }
  curl_easy_reset(curl);
  char error[CURL_ERROR_SIZE] = {};
  // Set before the transfer starts, because the progress callback dereferences it.
  receiver.stop = &stop_;

  // A lambda without captures converts to the plain function pointer that libcurl needs. Returning
  // anything other than length makes curl end the transfer with a write error.
  const curl_write_callback on_data = [](char* bytes, size_t size, size_t count, void* user) -> size_t {
    auto* r = static_cast<Receiver*>(user);
    const size_t length = size * count;
    // Written as a subtraction so received + length cannot overflow. Example: with limit 4096 and
    // received 4000, a 200-byte chunk exceeds the remaining 96 and is refused.
    if (static_cast<int64_t>(length) > r->limit - r->received) {
      r->oversized = true;
      return 0;
    }
    if (!r->sink(bytes, length)) {
      r->sink_failed = true;
      return 0;
    }
    r->received += static_cast<int64_t>(length);
    return length;
  };
  const curl_xferinfo_callback on_progress = [](void* user, curl_off_t total, curl_off_t done,
                                                curl_off_t, curl_off_t) -> int {
    auto* r = static_cast<Receiver*>(user);
    if (r->progress != nullptr) {
      // curl reports a total of 0 while the size is unknown, so the size announced in the reply is
      // shown instead.
      r->progress->download_total = total > 0 ? static_cast<int64_t>(total) : r->announced;
      r->progress->download_done = static_cast<int64_t>(done);
    }
    return r->stop->stop_requested() ? 1 : 0;  // only a shutdown aborts
  };

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // TLS with verification, also after every redirect; nothing from the
  // environment (no proxy variables).
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, config_.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Bounds the redirects that FOLLOWLOCATION may follow; curl fails once the count is passed.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, config_.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config_.stall_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // An HTTP status of 400 or above fails the request, so an error page is never taken for a reply
  // or an archive.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quorvel/1.0.0.7503");
  // Lets curl refuse early when the server announces a larger size; the write callback still
  // enforces the cap when no size is announced.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(receiver.limit));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
  // Progress must be switched on, or curl never calls the xferinfo callback, and a shutdown could
  // not abort the transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &receiver);

  const CURLcode result = curl_easy_perform(curl);
  if (result == CURLE_OK) return true;
  const std::string shown = without_query(url);
  // The checks run in order, so a transfer refused for size is reported as such, even though the
  // sink or the stop token may also be set.
  if (receiver.oversized || result == CURLE_FILESIZE_EXCEEDED) {
    Log::error(this, L"Updater: %s is larger than %lld bytes; refused", shown.c_str(),
               static_cast<long long>(receiver.limit));
  } else if (receiver.sink_failed) {
    Log::error(this, L"Updater: Cannot store what %s delivers", shown.c_str());
  } else if (stop_.stop_requested()) {
    Log::info(this, L"Updater: Transfer of %s abandoned at shutdown", shown.c_str());
  } else {
    Log::error(this, L"Updater: Request to %s failed: %s", shown.c_str(),
               error[0] != '\0' ? error : curl_easy_strerror(result));
  }
  return false;
}

// The body is cleared first, so it never keeps bytes from an earlier call; after a failure it may
// hold a partial reply.
bool UpdateChecker::fetch_to_memory(const std::string& path, int64_t limit, std::string& body) {
  body.clear();
  Receiver receiver;
  receiver.limit = limit;
  receiver.sink = [&body](const char* bytes, size_t length) {
    body.append(bytes, length);
    return true;
  };
  return fetch(path, receiver);
}

bool UpdateChecker::download(Update update) {
  const std::string name = archive_name(update);
  if (name.empty()) return false;
  // An existing archive is only verified, never fetched again.
  if (is_regular_file(name)) {
    Log::info(this, L"Updater: %s is already downloaded", name.c_str());
    return verify(name);
  }

  int64_t announced = 0;
  if (update == Update::Data) {
    const auto size = reply_sizes.find(config_.game_name);
    if (size != reply_sizes.end()) announced = size->second;
  }
  // Written beside the archive and renamed when complete, so an interrupted
  // download is never taken for a finished one.
  AtomicFile file(name);
  if (!file.is_open()) {
    Log::error(this, L"Updater: Cannot create %s.tmp", name.c_str());
    return false;
  }
  Receiver receiver;
  // With an announced size, the cap is exactly that size; for example, 52428800 announced allows
  // at most 52428800 bytes. Without one, max_download applies.
  receiver.limit = announced > 0 ? announced : config_.max_download;
  receiver.announced = announced;
  receiver.progress = this;
  receiver.sink = [&file](const char* bytes, size_t length) {
    const auto wanted = static_cast<int64_t>(length);
    if (file.stream()->write(bytes, wanted) == wanted) return true;
    file.mark_failed();
    return false;
  };
  // The counters are reset before the transfer, so the progress bar starts at zero against the
  // announced size.
  download_total = announced;
  download_done = 0;
  downloading = true;
  const bool fetched = fetch(kArchivePath + url_encode(name), receiver);
  // Committed only after a complete fetch, so a failed transfer never renames the temporary file
  // into place.
  const bool stored = fetched && file.commit();
  downloading = false;
  if (fetched && !stored) Log::error(this, L"Updater: Cannot store %s", name.c_str());
  if (!stored) return false;
  Log::success(this, L"Updater: %s downloaded", name.c_str());
  return verify(name);
}

bool UpdateChecker::verify(const std::string& archive) {
  if (key_state_ == KeyState::None) return true;
  if (key_state_ == KeyState::Invalid) {
    Log::error(this, L"Updater: No valid update_public_key; %s is kept, not applied", archive.c_str());
    return false;
  }
  std::string signature;
  const MappedFile file(archive);
  // The signature is fetched from the archive's name plus ".sig"; fetch_to_memory runs first, and
  // the mapping is checked only if that fetch succeeded.
  const std::string path = kArchivePath + url_encode(archive + kSignatureSuffix);
  const bool verified = fetch_to_memory(path, kSignatureLimit, signature) && file.ok() &&
                        ed25519_verifies(key_, signature, file);
  if (!verified) {
    Log::error(this, L"Updater: The signature of %s does not verify; it is kept, not applied",
               archive.c_str());
  }
  return verified;
}

bool UpdateChecker::unpack(const std::string& archive) {
  // Verifies again here, so apply_engine and apply_data never unpack an archive that does not
  // verify, whether or not download ran just before.
  if (archive.empty() || !verify(archive)) return false;
  const int status = run_and_wait(kUnpacker, {archive});
  if (status < 0) {
    Log::error(this, L"Updater: Cannot run %s: %s", kUnpacker, std::strerror(errno));
    Log::error(this, L"Updater: Error on applying update!");
    return false;
  }
  // A nonzero exit status is logged but still counts as run, because the unpacker may already have
  // changed files.
  if (status != 0) Log::error(this, L"Updater: Error on applying update!");
  return true;
}

bool UpdateChecker::apply_engine() {
  const bool ran = unpack(archive_name(Update::Engine));
  if (ran) {
    // Runs whenever the unpacker ran, even with a failing exit status, because unpack returns true
    // in that case too.
    for (const char* program : {"quorvel", "quorvel_x64"}) {
      if (is_regular_file(program)) ::chmod(program, kProgramMode);
    }
  }
  return ran;
}

bool UpdateChecker::apply_data() { return unpack(archive_name(Update::Data)); }

void UpdateChecker::run_fix_script() {
  if (!is_regular_file(kFixScript)) return;
  // Run as an argument of /bin/sh, so the script's own mode bits do not matter.
  if (run_and_wait("/bin/sh", {kFixScript}) != 0) Log::error(this, L"Updater: Error on applying update!");
}

bool UpdateChecker::run() {
  if (!check()) return false;
  bool applied = false;
  // The stop token is checked before each question, so no question is asked once shutdown has
  // begun. The data branch runs even after an engine update was applied.
  if (engine_update && !stop_.stop_requested() && ask_engine_update() && download(Update::Engine) &&
      ask_apply()) {
    applied = apply_engine();
  }
  if (data_update && !stop_.stop_requested() && ask_data_update() && download(Update::Data) &&
      ask_apply() && apply_data()) {
    run_fix_script();
    applied = true;
  }
  return applied;
}
