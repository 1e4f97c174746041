/*
 * Stores passwords as self-describing scrypt strings and checks them, and makes random base64url
 * tokens and SHA-256 hex digests. hashPassword draws a fresh salt, derives a key with the fixed
 * cost constants, and writes cost, salt and key into one string. verifyPassword reads cost and
 * salt back from that string, so stored hashes stay checkable if the constants change. It then
 * derives the key again and compares it in constant time.
 */
#include "password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

#include "jwt.h"

namespace tamlo::server {
namespace {

constexpr int kLogN = 15;
constexpr std::uint64_t kR = 8;
constexpr std::uint64_t kP = 1;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSaltBytes = 16;
// Hashes naming a higher cost than this are refused rather than computed.
constexpr int kMaxLogN = 20;

// Derives kKeyBytes of scrypt output into key. The memory ceiling is the 128·N·r·p bytes scrypt
// needs plus 16 MiB of headroom: at ln=15, r=8, p=1 that is 32 MiB + 16 MiB = 48 MiB.
bool derive(std::string_view password, const std::string& salt, int logN, std::uint64_t r, std::uint64_t p,
            std::string& key) {
  key.assign(kKeyBytes, '\0');
  const std::uint64_t n = std::uint64_t{1} << logN;
  const std::uint64_t maxMem = 128 * n * r * p + 16u * 1024u * 1024u;
  return EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                        salt.size(), n, r, p, maxMem, reinterpret_cast<unsigned char*>(key.data()),
                        key.size()) == 1;
}

}  // namespace

std::string randomToken(int bytes) {
  std::string raw(static_cast<std::size_t>(bytes), '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1) return {};
  return base64UrlEncode(raw);
}

std::string hashPassword(std::string_view password) {
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
    return {};
  std::string key;
  if (!derive(password, salt, kLogN, kR, kP, key)) return {};
  return "$scrypt$ln=" + std::to_string(kLogN) + ",r=" + std::to_string(kR) + ",p=" + std::to_string(kP) +
         "$" + base64UrlEncode(salt) + "$" + base64UrlEncode(key);
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  int logN = 0;
  unsigned r = 0, p = 0;
  int used = 0;
  const std::string text(stored);
  // %n is not counted in the return value. If the '$' after p does not match, the three fields are
  // still read but used stays 0, so such strings are refused.
  if (std::sscanf(text.c_str(), "$scrypt$ln=%d,r=%u,p=%u$%n", &logN, &r, &p, &used) != 3 || used <= 0)
    return false;
  if (logN < 10 || logN > kMaxLogN || r < 1 || r > 32 || p < 1 || p > 4) return false;
  const std::string rest = text.substr(static_cast<std::size_t>(used));
  const auto dollar = rest.find('$');
  if (dollar == std::string::npos) return false;
  const auto salt = base64UrlDecode(rest.substr(0, dollar));
  const auto expected = base64UrlDecode(rest.substr(dollar + 1));
  if (!salt || !expected || expected->size() != kKeyBytes) return false;
  std::string key;
  if (!derive(password, *salt, logN, r, p, key)) return false;
  return CRYPTO_memcmp(key.data(), expected->data(), kKeyBytes) == 0;
}

std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each digest byte becomes two lowercase hex digits, high nibble first (0xa7 gives "a7"), so the
  // 32-byte SHA-256 digest gives 64 characters.
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace tamlo::server
