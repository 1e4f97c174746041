// Time-based one-time passwords (RFC 6238 over RFC 4226, HMAC-SHA-1, 30 s
// steps), their provisioning address and QR code, and the sealing of stored
// secrets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlo::server {

constexpr int kTotpStepSeconds = 30;
constexpr int kTotpDigits = 6;

// RFC 4648 base32 without padding (what authenticator apps expect).
std::string base32Encode(std::string_view bytes);
// Accepts upper or lower case, ignores padding; nullopt on other characters.
std::optional<std::string> base32Decode(std::string_view text);

// The HOTP value of `counter` as a zero-padded decimal text of `digits` digits.
std::string hotpCode(std::string_view key, std::uint64_t counter, int digits = kTotpDigits);
std::int64_t totpStep(std::int64_t unixSeconds);

// The step (now - 1 .. now + 1) whose code equals `code` and that lies after
// `lastUsedStep`, so a code is never accepted twice; nullopt when none does.
std::optional<std::int64_t> matchTotp(std::string_view key, std::string_view code, std::int64_t unixSeconds,
                                      std::optional<std::int64_t> lastUsedStep);

// 20 random bytes, the size RFC 4226 recommends for HMAC-SHA-1.
std::string newTotpKey();

// otpauth://totp/<issuer>:<account>?secret=…&issuer=…&algorithm=SHA1&digits=6&period=30
std::string totpUri(const std::string& issuer, const std::string& account, const std::string& keyBase32);

// An SVG of the QR code of `text` as raw "<svg …>" text, as the hosted service
// sends it (clients add the data: prefix); empty on failure.
std::string qrCodeSvg(const std::string& text);

// AES-256-GCM under a key derived from `serverSecret`, bound to `context`
// (the factor and its user), so a database dump alone does not reveal secrets.
// "v1:" + base64url(nonce | ciphertext | tag).
std::string sealSecret(std::string_view plain, const std::string& serverSecret, std::string_view context);
std::optional<std::string> openSecret(std::string_view sealed, const std::string& serverSecret,
                                      std::string_view context);

}  // namespace tamlo::server
