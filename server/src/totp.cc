/*
 * Implements the TOTP helpers and secret sealing declared in totp.h. matchTotp builds the code for
 * each of three steps with hotpCode, which runs on the local hmac wrapper. sealSecret and
 * openSecret derive their AES key from the server secret with that same wrapper and must be given
 * the same context to round-trip. base32Encode, totpUri and qrCodeSvg together turn a key from
 * newTotpKey into what an authenticator app scans. Failures come back as an empty string or
 * nullopt, never as an exception.
 */
#include "totp.h"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <qrencode.h>

#include <array>
#include <memory>

#include "jwt.h"

namespace tamlo::server {
namespace {

constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// The result has the digest's length, so 20 bytes for SHA-1 and 32 for SHA-256; it is empty if
// HMAC writes nothing.
std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &len);
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

// A key of its own for sealing, so the token signing key is never used for two jobs.
std::string sealingKey(const std::string& serverSecret) {
  // HMAC-SHA-256 yields 32 bytes, exactly the key size AES-256-GCM needs.
  return hmac(EVP_sha256(), serverSecret, "tamlo-backend totp secret sealing v1");
}

std::string uriEscape(const std::string& text) {
  // With no allowed reserved characters, ':' '/' '?' '&' and spaces are all percent-escaped, so
  // issuer and account cannot break the otpauth layout.
  char* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

// Bits are taken five at a time from the top of a running buffer; only its low `bits` bits matter,
// so bits shifted out of the unsigned value are harmless. Example: "f" (0x66) gives 0x66>>3 = 12
// ('M'), then the 3 leftover bits padded to five give 24 ('Y'), so "MY".
std::string base32Encode(std::string_view bytes) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kBase32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // The last group is filled with zero bits on the right, and no '=' is added.
  if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
  return out;
}

// Empty text decodes to an empty string, not nullopt; leftover bits under eight at the end are
// dropped. Example: "MY" gives 12 then 24, buffer 408 with 10 bits, and one byte 408>>2 = 102,
// which is "f".
std::optional<std::string> base32Decode(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a';
    } else if (c >= '2' && c <= '7') {
      v = c - '2' + 26;
    } else if (c == '=') {
      // '=' is skipped wherever it appears, not only at the end.
      continue;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | static_cast<unsigned>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

std::string hotpCode(std::string_view key, std::uint64_t counter, int digits) {
  // The counter is written big-endian into eight bytes, the message HOTP signs.
  std::string message(8, '\0');
  for (int i = 7; i >= 0; --i) {
    message[static_cast<std::size_t>(i)] = static_cast<char>(counter & 0xff);
    counter >>= 8;
  }
  const std::string mac = hmac(EVP_sha1(), key, message);
  // The low nibble of the last byte picks the offset, 0 to 15; with a 20-byte SHA-1 result,
  // offset+3 is at most 18, so all reads stay in range.
  const auto offset = static_cast<std::size_t>(mac.back() & 0x0f);
  // The top bit is masked off, so the 31-bit value is the same whether read as signed or unsigned.
  const std::uint32_t binary =
      (static_cast<std::uint32_t>(static_cast<unsigned char>(mac[offset]) & 0x7f) << 24) |
      (static_cast<std::uint32_t>(static_cast<unsigned char>(mac[offset + 1])) << 16) |
      (static_cast<std::uint32_t>(static_cast<unsigned char>(mac[offset + 2])) << 8) |
      static_cast<std::uint32_t>(static_cast<unsigned char>(mac[offset + 3]));
  std::uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  // Leading zeros keep the fixed width: 1234 with six digits becomes "001234".
  if (code.size() < static_cast<std::size_t>(digits)) code.insert(0, digits - code.size(), '0');
  return code;
}

// Example: 59 seconds is step 1 and 60 seconds is step 2.
std::int64_t totpStep(std::int64_t unixSeconds) {
  return unixSeconds / kTotpStepSeconds;
}

std::optional<std::int64_t> matchTotp(std::string_view key, std::string_view code, std::int64_t unixSeconds,
                                      std::optional<std::int64_t> lastUsedStep) {
  // Rejecting other lengths up front also keeps the compare below in bounds, since expected always
  // has kTotpDigits characters.
  if (code.size() != static_cast<std::size_t>(kTotpDigits)) return std::nullopt;
  for (char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::int64_t now = totpStep(unixSeconds);
  std::optional<std::int64_t> found;
  // Every candidate is compared, so the time taken does not tell which step matched.
  for (std::int64_t step = now - 1; step <= now + 1; ++step) {
    // Near the epoch, step now-1 would be negative, so it is skipped.
    if (step < 0) continue;
    const std::string expected = hotpCode(key, static_cast<std::uint64_t>(step));
    const bool same = CRYPTO_memcmp(expected.data(), code.data(), expected.size()) == 0;
    // The earliest matching step wins. A step at or before lastUsedStep is never accepted, so a
    // code that was already used cannot be replayed.
    if (same && (!lastUsedStep || step > *lastUsedStep) && !found) found = step;
  }
  return found;
}

std::string newTotpKey() {
  std::string key(20, '\0');
  // An empty key means the random generator failed, and callers must not store it.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) return {};
  return key;
}

std::string totpUri(const std::string& issuer, const std::string& account, const std::string& keyBase32) {
  // The base32 key needs no escaping because its alphabet is URI-safe.
  return "otpauth://totp/" + uriEscape(issuer) + ":" + uriEscape(account) + "?secret=" + keyBase32 +
         "&issuer=" + uriEscape(issuer) + "&algorithm=SHA1&digits=6&period=30";
}

std::string qrCodeSvg(const std::string& text) {
  // Version 0 lets the library pick the smallest size that fits; the text is encoded as 8-bit
  // bytes, case-sensitive.
  QRcode* qr = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (qr == nullptr) return {};
  const int width = qr->width;
  constexpr int kQuiet = 4;  // the quiet zone the standard asks for
  const int size = width + 2 * kQuiet;
  std::string path;
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // Bit 0 of each module byte marks a dark module, which becomes one 1×1 square offset by the
      // quiet zone.
      if (qr->data[y * width + x] & 1) {
        path += "M" + std::to_string(x + kQuiet) + "," + std::to_string(y + kQuiet) + "h1v1h-1z";
      }
    }
  }
  QRcode_free(qr);
  const std::string s = std::to_string(size);
  // The viewBox uses module units and is drawn at 4 pixels per module: a 21-module code becomes 29
  // units, shown at 116 px.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + s + " " + s + "\" width=\"" +
         std::to_string(size * 4) + "\" height=\"" + std::to_string(size * 4) +
         "\" shape-rendering=\"crispEdges\"><rect width=\"" + s + "\" height=\"" + s +
         "\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"" + path + "\"/></svg>";
}

// A fresh 12-byte nonce each time means sealing the same plain text twice gives different outputs.
std::string sealSecret(std::string_view plain, const std::string& serverSecret, std::string_view context) {
  const std::string key = sealingKey(serverSecret);
  std::string nonce(kNonceBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1)
    return {};
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return {};
  std::string out(plain.size(), '\0');
  std::string tag(kTagBytes, '\0');
  int len = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
  bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, n) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1;
  int tail = 0;
  // GCM adds no padding, so the ciphertext has the plain text's length and the final call writes
  // nothing past it.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
  if (!ok) return {};
  // Returns an empty string on any failure, so an empty result is never a valid sealed value.
  return "v1:" + base64UrlEncode(nonce + out + tag);
}

std::optional<std::string> openSecret(std::string_view sealed, const std::string& serverSecret,
                                      std::string_view context) {
  if (sealed.substr(0, 3) != "v1:") return std::nullopt;
  const auto raw = base64UrlDecode(sealed.substr(3));
  // 28 bytes, the nonce plus the tag, is the shortest valid input and opens to an empty secret.
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::string key = sealingKey(serverSecret);
  const std::string nonce = raw->substr(0, kNonceBytes);
  std::string tag = raw->substr(raw->size() - kTagBytes);
  const std::string cipher = raw->substr(kNonceBytes, raw->size() - kNonceBytes - kTagBytes);
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string out(cipher.size(), '\0');
  int len = 0;
  int tail = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                        static_cast<int>(context.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(cipher.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace tamlo::server
