// The session of the authentication service as the client keeps it: tokens,
// expiry, the user with its factors, the assurance level read from the access
// token, the stored document form, and the tokens carried by a callback link.
// Nothing here logs; token texts never leave these values except to requests
// and the session store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlo::platform::backend {

// The address the service sends users back to from its mails.
inline constexpr const char* kAuthCallbackUrl = "velkanstrom-tamlo://callback";

struct AuthFactor {
  std::string id;
  std::string factorType;  // "totp", "phone", "webauthn"
  std::string status;      // "verified" or "unverified"
  std::string friendlyName;
  bool verified() const { return status == "verified"; }
};

struct AuthUser {
  std::string id;
  std::string email;  // "" when the user has none
  nlohmann::json userMetadata = nlohmann::json::object();
  std::vector<AuthFactor> factors;
  // The object as the server sent it, written back into the stored document.
  nlohmann::json raw = nlohmann::json::object();

  // Fails with std::invalid_argument when "id" is missing or not a text.
  static AuthUser fromJson(const nlohmann::json& j);
};

struct AuthSession {
  std::string accessToken;
  std::string refreshToken;
  std::string tokenType = "bearer";
  int64_t expiresIn = 0;  // seconds
  int64_t expiresAt = 0;  // seconds since the epoch
  AuthUser user;

  int64_t expiresAtMs() const { return expiresAt * 1000; }
  // Time before expiry at which the client refreshes: a minute, or half the
  // lifetime of short-lived tokens.
  int64_t refreshMarginMs() const;
  // True from the refresh margin on (an expired token included).
  bool needsRefresh(int64_t nowMs) const { return nowMs >= expiresAtMs() - refreshMarginMs(); }

  // A session answer or stored document. Missing tokens, a missing user or
  // fields of the wrong type fail with std::invalid_argument. expires_at is
  // computed from expires_in at nowMs when absent.
  static AuthSession fromJson(const nlohmann::json& j, int64_t nowMs);
  // The stored document: access_token, token_type, expires_in, expires_at,
  // refresh_token, user, in this order.
  std::string toDocument() const;
};

// Parses outside JSON, refusing nesting deeper than maxDepth (destroying a
// deep document recurses); none when it is no JSON.
std::optional<nlohmann::json> parseJsonBounded(std::string_view text, int maxDepth = 64);

// The decoded payload of a JWT (no signature check: the server checks it),
// or none when the text is not a three-part token with a JSON object payload.
std::optional<nlohmann::json> jwtPayload(std::string_view token);

struct AssuranceLevels {
  std::string current;  // "aal1", "aal2", or "" without a readable claim
  std::string next;     // "aal2" when the user has a verified factor, else current
  bool reached() const { return current == next; }
};
AssuranceLevels assuranceLevels(const AuthSession& session);

// What a "velkanstrom-tamlo://callback#..." link carries.
struct CallbackLink {
  enum class Kind { NotCallback, Session, Error, Malformed };
  Kind kind = Kind::NotCallback;
  // Session: the tokens of the fragment and its "type" ("signup", "recovery", ...).
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresIn = 0;
  std::optional<int64_t> expiresAt;
  std::string type;
  // The "state" of the link's query: the value this app put into the address
  // it asked the mail to lead back to ("" when there is none).
  std::string state;
  // Error and Malformed: what went wrong, safe to show (never a token).
  std::string error;
  // Error: the link's "error_code" (else its "error").
  std::string code;
};

// The address a mail leads back to, carrying state when it is not empty.
std::string callbackAddress(std::string_view state);

// Reads an incoming link. Other schemes or hosts are NotCallback; a fragment
// with "error"/"error_description" is Error; missing, repeated, undecodable
// or oversized fields are Malformed.
CallbackLink parseCallbackLink(std::string_view url);

}  // namespace tamlo::platform::backend
