// HS256 JSON web tokens: verification of request tokens and minting of the
// role keys and test tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamlo::server {

std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

// header.payload.signature with HMAC-SHA256 over the first two parts.
std::string signJwt(const nlohmann::json& claims, const std::string& secret);

enum class JwtError { Malformed, BadSignature, Expired, BadClaims };

struct VerifiedJwt {
  nlohmann::json claims;   // the payload object
  std::string claimsText;  // the payload as received
  std::string role;
  std::string subject;
};

struct JwtResult {
  std::optional<VerifiedJwt> token;
  JwtError error = JwtError::Malformed;
};

// Checks the signature (HS256 only), exp against nowSeconds, and that role is
// anon, authenticated (with a sub) or service_role.
JwtResult verifyJwt(std::string_view token, const std::string& secret, std::int64_t nowSeconds);

// The keys the server accepts in the apikey header when none are configured.
std::string deriveRoleKey(const std::string& role, const std::string& secret);

}  // namespace tamlo::server
