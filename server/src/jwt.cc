/*
 * Implements unpadded base64url and HS256 tokens with OpenSSL's HMAC. signJwt encodes a fixed
 * header and the claims, joins them with a dot and appends the encoded HMAC of that text.
 * verifyJwt checks size, shape, header algorithm, signature, expiry and role claims in that order,
 * and fills JwtResult with either the verified token or the first error met. deriveRoleKey builds
 * its keys through signJwt.
 */
#include "jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace tamlo::server {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a base64url character to its 6-bit value. It gives -1 for anything else, including the '='
// padding and the '+' and '/' of standard base64.
int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Returns the raw HMAC bytes (32 for SHA-256) as a binary string.
std::string hmacSha256(std::string_view data, const std::string& secret) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  std::string out;
  // Upper bound: 4 characters for each started group of 3 bytes.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Leftover bytes get no padding: one byte becomes 2 characters, two bytes become 3.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  // A length of 4k+1 leaves 6 bits at the end, less than a byte, so no encoding has that length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = decodeChar(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // Each 8 buffered bits give a byte. The 2 or 4 bits left over at the end of unpadded input are
    // dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

std::string signJwt(const nlohmann::json& claims, const std::string& secret) {
  const std::string head = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string body = base64UrlEncode(claims.dump());
  const std::string input = head + "." + body;
  return input + "." + base64UrlEncode(hmacSha256(input, secret));
}

JwtResult verifyJwt(std::string_view token, const std::string& secret, std::int64_t nowSeconds) {
  JwtResult result;
  // Tokens over 16 KiB are refused before any decoding, with error left at Malformed.
  if (token.size() > 16 * 1024) return result;
  const auto dot1 = token.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  // Exactly two dots, giving three parts.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return result;
  const auto header = base64UrlDecode(token.substr(0, dot1));
  const auto payload = base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto signature = base64UrlDecode(token.substr(dot2 + 1));
  if (!header || !payload || !signature) return result;

  nlohmann::json head;
  nlohmann::json claims;
  try {
    head = nlohmann::json::parse(*header);
    claims = nlohmann::json::parse(*payload);
  } catch (const nlohmann::json::exception&) {
    return result;
  }
  // Only HS256: never let the token choose "none" or another algorithm.
  if (!head.is_object() || !claims.is_object()) return result;
  const auto alg = head.find("alg");
  if (alg == head.end() || !alg->is_string() || alg->get<std::string>() != "HS256") return result;

  // The signature covers the header and payload text as received, up to the second dot.
  const std::string expected = hmacSha256(token.substr(0, dot2), secret);
  // The size check comes first because CRYPTO_memcmp compares a fixed length and takes the same
  // time wherever the bytes differ.
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    result.error = JwtError::BadSignature;
    return result;
  }
  if (claims.contains("exp")) {
    const auto& exp = claims["exp"];
    // Without exp, a token never expires. An exp equal to nowSeconds already counts as expired,
    // and a non-number exp is refused.
    if (!exp.is_number() || exp.get<double>() <= static_cast<double>(nowSeconds)) {
      result.error = JwtError::Expired;
      return result;
    }
  }
  const auto role = claims.find("role");
  const auto sub = claims.find("sub");
  VerifiedJwt verified;
  verified.role = role != claims.end() && role->is_string() ? role->get<std::string>() : "";
  verified.subject = sub != claims.end() && sub->is_string() ? sub->get<std::string>() : "";
  // An authenticated token needs a non-empty string sub; any other role, or none, gives BadClaims.
  const bool roleOk = verified.role == "anon" || verified.role == "service_role" ||
                      (verified.role == "authenticated" && !verified.subject.empty());
  if (!roleOk) {
    result.error = JwtError::BadClaims;
    return result;
  }
  // claimsText is the parsed claims written out again by dump().
  verified.claimsText = claims.dump();
  verified.claims = std::move(claims);
  result.token = std::move(verified);
  return result;
}

std::string deriveRoleKey(const std::string& role, const std::string& secret) {
  // The key carries no exp, so verifyJwt accepts it for as long as the secret stays the same.
  nlohmann::json claims = nlohmann::json::object();
  claims["iss"] = "tamlo-backend";
  claims["role"] = role;
  return signJwt(claims, secret);
}

}  // namespace tamlo::server
