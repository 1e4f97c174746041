// Password storage with scrypt (OpenSSL EVP_PBE_scrypt) and the SHA-256
// digests under which refresh and link tokens are stored.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::server {

// "$scrypt$ln=15,r=8,p=1$<salt>$<key>" (base64url); empty on failure.
std::string hashPassword(std::string_view password);
// Constant-time comparison of the derived key; false for unreadable hashes.
bool verifyPassword(std::string_view password, std::string_view stored);

std::string sha256Hex(std::string_view text);
// base64url of `bytes` random bytes.
std::string randomToken(int bytes);

}  // namespace tamlo::server
