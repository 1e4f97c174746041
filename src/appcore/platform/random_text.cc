/*
 * Turns bytes from OpenSSL's RAND_bytes into lower-case hex, two digits per byte, high nibble
 * first; e.g. byte 0xa3 gives "a3".
 */
#include "platform/random_text.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace tamlo::platform {

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // RAND_bytes reports success only with 1; any other result throws instead of returning weak
  // output.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random bytes");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace tamlo::platform
