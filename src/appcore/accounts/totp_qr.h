// The SVG text of a TOTP enrolment's QR code, whether the answer carries it
// raw (as the service sends it) or as a data address (as client libraries
// hand it on): plain, percent-encoded or base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamlo::accounts {

// A QR picture is a few kilobytes; anything far larger is not one.
inline constexpr std::size_t kMaxQrSvgBytes = 256 * 1024;

// The SVG document, or none when the text holds no SVG within the limit.
std::optional<std::string> svgFromQrCode(std::string_view qrCode);

}  // namespace tamlo::accounts
