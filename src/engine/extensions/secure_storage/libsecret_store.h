// Secrets in the desktop's Secret Service through libsecret: one item per key
// under our own schema (attribute "key"). Every call is bounded by a time-out,
// because a locked keyring may open an unlock prompt that nobody answers.
// Values are never logged.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tamlo::secure {

enum class ErrorCode {
  None,
  Unavailable,  // no session bus, no Secret Service, or the keyring refused
  Timeout,      // no answer within the time-out
  Error,        // anything else
};

// Wire name of a code: "unavailable", "timeout", "error".
const char* errorCodeName(ErrorCode code);

struct Result {
  ErrorCode code = ErrorCode::None;
  std::string message;               // set when code != None; never holds a value
  std::optional<std::string> value;  // read(): the stored value, if any
  bool ok() const { return code == ErrorCode::None; }
};

namespace detail {
struct SecretQueue;
}

class LibsecretStore {
 public:
  using Callback = std::function<void(Result)>;

  static constexpr const char* kSchemaName = "io.velkanstrom.Tamlo.SecureStorage";
  // Long enough for a person to answer an unlock prompt, short enough that a
  // prompt nobody sees does not hold the app for long.
  static constexpr int kDefaultTimeoutMs = 20000;

  explicit LibsecretStore(int timeoutMs = kDefaultTimeoutMs);
  // Pending calls still answer (with their outcome, or the time-out) later.
  ~LibsecretStore();
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  // Each callback runs exactly once, always from the main loop, never inside
  // the call itself.
  void read(const std::string& key, Callback done);
  void write(const std::string& key, const std::string& value, Callback done);
  void remove(const std::string& key, Callback done);

  // Classifies a libsecret/GDBus error (exposed for tests).
  static ErrorCode classify(const GError* error);

 private:
  int timeoutMs_;
  std::shared_ptr<detail::SecretQueue> queue_;
};

// The secure-storage channel's protocol over a store: "read" {"key"} ->
// {"value": text or null}, "write" {"key","value"} -> {}, "delete" {"key"} ->
// {}; failures answer ok=false with {"code": "unavailable" | "timeout" |
// "error", "message": ...}. reply runs exactly once, from the main loop.
// Values are never echoed in errors.
using ChannelReply = std::function<void(bool ok, const std::string& json)>;
void handleChannelCall(LibsecretStore& store, const std::string& method, const std::string& argsJson,
                       ChannelReply reply);

}  // namespace tamlo::secure
