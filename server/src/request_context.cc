/*
 * Shared helpers for the HTTP services: verifyCaller turns the apikey and Authorization headers
 * into a Caller, and callerSetup and writeStatements turn that Caller into the first statements of
 * a database transaction. poolCaller names whom the work counts against, and HeldMessage keeps a
 * request paused until the database answers. The rest are small answer and request helpers.
 */
#include "request_context.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>

#include "jwt.h"

namespace tamlo::server {
bool sameSecret(const std::string& a, const char* b) {
  // A missing header never matches any key.
  if (b == nullptr) return false;
  const std::string other(b);
  // Unequal lengths return before the constant-time compare, so only the length can show through
  // timing, never which bytes differ. An empty configured key never matches anything.
  return !a.empty() && a.size() == other.size() && CRYPTO_memcmp(a.data(), other.data(), a.size()) == 0;
}

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string randomHex(int bytes) {
  std::string raw(static_cast<std::size_t>(bytes), '\0');
  // If the CSPRNG fails, the result is an empty string rather than weaker random bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1) return {};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // High nibble first, so byte 0xA7 becomes "a7" and 16 bytes give 32 characters.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

const char* requestHeader(SoupServerMessage* msg, const char* name) {
  return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

std::string clientAddress(SoupServerMessage* msg) {
  const char* host = soup_server_message_get_remote_host(msg);
  return host != nullptr ? host : "";
}

std::string poolCaller(const Caller& caller, SoupServerMessage* msg) {
  // The service key counts against no one. A uid is set only for role "authenticated" (see
  // verifyCaller), so anon tokens are counted by client address.
  if (caller.serviceKey) return {};
  if (!caller.uid.empty()) return "user:" + caller.uid;
  return poolCaller(msg);
}

std::string poolCaller(SoupServerMessage* msg) {
  return "client:" + clientAddress(msg);
}

std::string requestBody(SoupServerMessage* msg) {
  std::string text;
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  // An absent or empty body gives an empty string, not a flattened empty buffer.
  if (body == nullptr || body->length == 0) return text;
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  text.assign(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

void respondText(SoupServerMessage* msg, int status, const std::string& body, const char* type) {
  soup_server_message_set_status(msg, status, nullptr);
  if (body.empty()) {
    // An empty body is sent with no content type at all.
    soup_server_message_set_response(msg, nullptr, SOUP_MEMORY_COPY, nullptr, 0);
  } else {
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
  }
}

std::string errorText(const nlohmann::json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string restErrorText(const std::string& code, const std::string& message, const std::string& details,
                          const std::string& hint) {
  nlohmann::json body = nlohmann::json::object();
  body["code"] = code;
  body["message"] = message;
  // Empty details or hint become JSON null, not "".
  body["details"] = details.empty() ? nlohmann::json(nullptr) : nlohmann::json(details);
  body["hint"] = hint.empty() ? nlohmann::json(nullptr) : nlohmann::json(hint);
  return errorText(body);
}

std::variant<Caller, AuthRefusal> verifyCaller(SoupServerMessage* msg, const std::string& anonKey,
                                               const std::string& serviceKey, const std::string& jwtSecret) {
  const char* apikey = requestHeader(msg, "apikey");
  const bool isAnon = sameSecret(anonKey, apikey);
  const bool isService = sameSecret(serviceKey, apikey);
  if (!isAnon && !isService) {
    return AuthRefusal{401, "PGRST301", "Invalid API key",
                       "Send the project's anon or service key as apikey"};
  }
  // Without an Authorization header, the apikey itself is the token that gets verified.
  std::string token = apikey;
  if (const char* auth = requestHeader(msg, "Authorization")) {
    const std::string value(auth);
    // The prefix is matched case-insensitively, and a length of at least 8 leaves at least one
    // byte of token: "Bearer abc" yields "abc", while "Bearer " alone is refused.
    if (value.size() < 8 || g_ascii_strncasecmp(value.c_str(), "Bearer ", 7) != 0) {
      return AuthRefusal{401, "PGRST301", "Authorization must be a Bearer token", {}};
    }
    token = value.substr(7);
  }
  const JwtResult verified = verifyJwt(token, jwtSecret, unixSeconds());
  if (!verified.token) {
    if (verified.error == JwtError::Expired) return AuthRefusal{401, "PGRST303", "JWT expired", {}};
    return AuthRefusal{401, "PGRST301", "JWT could not be verified", {}};
  }
  Caller caller;
  // serviceKey reflects which key the apikey header matched; the role comes from the verified
  // token, so the two are judged separately.
  caller.serviceKey = isService;
  caller.role = verified.token->role;
  caller.claimsText = verified.token->claimsText;
  if (caller.role == "authenticated") caller.uid = verified.token->subject;
  return caller;
}

PgStatement callerSetup(const Caller& caller) {
  PgStatement setup;
  // With true as the third argument, set_config lasts only until the transaction ends, so the role
  // and claims never carry over to the pooled connection's next request.
  setup.sql = "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)";
  setup.params = {caller.role, caller.claimsText};
  return setup;
}

std::vector<PgStatement> writeStatements(const Caller& caller, PgStatement main,
                                         std::optional<PgStatement> answer) {
  std::vector<PgStatement> statements;
  PgStatement setup = callerSetup(caller);
  // The stamp trigger hands out provisional stamps only when finish_stamps follows.
  setup.sql += ", set_config('tamlo.stamp_at_commit', 'on', true)";
  statements.push_back(std::move(setup));
  statements.push_back(std::move(main));
  // Runs after main and before answer, so a read-back sees the final stamps.
  statements.push_back(PgStatement{"select internal.finish_stamps()", {}});
  if (answer) statements.push_back(std::move(*answer));
  return statements;
}

HeldMessage::HeldMessage(SoupServerMessage* msg) : msg_(msg) {
  // The reference keeps the message alive while the database works, even if libsoup is finished
  // with it.
  g_object_ref(msg_);
  handler_ = g_signal_connect_swapped(msg_, "disconnected",
                                      G_CALLBACK(+[](HeldMessage* self) { self->gone_ = true; }), this);
  // Paused, libsoup sends nothing until the destructor unpauses, so the callback can set the
  // status and body later.
  soup_server_message_pause(msg_);
}

HeldMessage::~HeldMessage() {
  if (!gone_) {
    // A handler that never answered must not leave the client waiting.
    if (soup_server_message_get_status(msg_) == 0) respondText(msg_, 500, R"({"error":"internal error"})");
    soup_server_message_unpause(msg_);
  }
  // Disconnected before the unref, so the signal can never call into this object after it is
  // destroyed.
  g_signal_handler_disconnect(msg_, handler_);
  g_object_unref(msg_);
}

}  // namespace tamlo::server
