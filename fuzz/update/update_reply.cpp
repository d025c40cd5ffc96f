// The update check's reply over arbitrary bytes: parsing, the decision of
// what is offered and the question that shows the update's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/update_checker.h"
#include "update/update_host.h"

namespace {

// ask_yes_no answers yes exactly when the message is non-empty.
class QuietHost : public UpdateHost {
 public:
  bool ask_yes_no(const std::wstring&, const std::wstring& message) override {
    return !message.empty();
  }
  // Only id 1000010 gets a format, "%i%i of %i"; every other id yields an empty text.
  std::wstring text(int32_t id) override { return id == 1000010 ? L"%i%i of %i" : L""; }
};

// A name passes only with no '/', '\\' or NUL byte; "." and ".." still pass.
bool names_a_file_here(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UpdateChecker::Config config;
  config.game_name = "Lunhaven";
  config.data_revision = 12;
  QuietHost host;
  UpdateChecker checker(config, &host);
  checker.read_reply(std::string_view(reinterpret_cast<const char*>(data), size));

  using Update = UpdateChecker::Update;
  // Each archive name the reply gives must be empty or such a bare name, and an update that is
  // offered must come with a non-empty name.
  for (const Update update : {Update::Engine, Update::Data}) {
    const std::string name = checker.archive_name(update);
    if (!name.empty() && !names_a_file_here(name)) __builtin_trap();
  }
  if (checker.engine_update && checker.archive_name(Update::Engine).empty()) __builtin_trap();
  if (checker.data_update && checker.archive_name(Update::Data).empty()) __builtin_trap();
  // Every size in the reply must be non-negative and have its key in reply_entries.
  for (const auto& [key, bytes] : checker.reply_sizes) {
    if (bytes < 0 || checker.reply_entries.count(key) == 0) __builtin_trap();
  }
  checker.ask_data_update();
  return 0;
}
