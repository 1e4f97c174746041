// What the HTTP services of tamlo-backend share: the verified caller of a
// request, a message held open while the database works, and small answer
// helpers.
#pragma once

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pg_pool.h"

namespace tamlo::server {

struct Caller {
  std::string role;        // anon, authenticated or service_role
  std::string claimsText;  // verified JWT payload
  std::string uid;         // the token's subject; empty for the role keys
  bool serviceKey = false;
};

// Why a request's keys or token were refused; never holds the token itself.
struct AuthRefusal {
  int status = 401;
  std::string code;
  std::string message;
  std::string hint;
};

// Checks the apikey header (anon or service key) and the Bearer token (the
// apikey itself when absent): signature, expiry and role.
std::variant<Caller, AuthRefusal> verifyCaller(SoupServerMessage* msg, const std::string& anonKey,
                                               const std::string& serviceKey, const std::string& jwtSecret);

// The first statement of every request's transaction: run as the caller's
// role with its claims, so that auth.uid() and the rules see it.
PgStatement callerSetup(const Caller& caller);

// A writing request's statements: the caller's setup, `main`, then the
// statement that gives the transaction's rows their final change stamps,
// then `answer` (if any), which reads rows back with those stamps.
std::vector<PgStatement> writeStatements(const Caller& caller, PgStatement main,
                                         std::optional<PgStatement> answer = std::nullopt);

// A request answered after the database answers: the message stays alive and
// paused until this goes away, and gone() tells whether the client left.
class HeldMessage {
 public:
  explicit HeldMessage(SoupServerMessage* msg);
  ~HeldMessage();
  HeldMessage(const HeldMessage&) = delete;
  HeldMessage& operator=(const HeldMessage&) = delete;

  SoupServerMessage* get() const { return msg_; }
  bool gone() const { return gone_; }

 private:
  SoupServerMessage* msg_;
  bool gone_ = false;
  gulong handler_ = 0;
};

// Whether `b` is the secret `a` (compared in constant time; never for an empty `a`).
bool sameSecret(const std::string& a, const char* b);

std::int64_t unixSeconds();
// Lower-case hex of `bytes` random bytes from the CSPRNG; empty if it fails.
std::string randomHex(int bytes);
const char* requestHeader(SoupServerMessage* msg, const char* name);
// The client's IP address as text (what per-client limits count by).
std::string clientAddress(SoupServerMessage* msg);
// Whom a request's database work counts against in the pool: the signed-in
// user, else the client's address; the service key is not counted ("").
std::string poolCaller(const Caller& caller, SoupServerMessage* msg);
std::string poolCaller(SoupServerMessage* msg);
// The whole request body (empty when there is none).
std::string requestBody(SoupServerMessage* msg);
void respondText(SoupServerMessage* msg, int status, const std::string& body,
                 const char* type = "application/json; charset=utf-8");
// The database API's error object: {code, message, details, hint} (null when empty).
std::string restErrorText(const std::string& code, const std::string& message,
                          const std::string& details = {}, const std::string& hint = {});
// The text of an error answer. Bytes that are not UTF-8 (a name or value the
// client sent, quoted back) become U+FFFD instead of failing the answer.
std::string errorText(const nlohmann::json& body);

}  // namespace tamlo::server
