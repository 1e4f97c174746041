/*
 * Turns the qrCode field of a TOTP enrolment into SVG text. A data address has its payload after
 * the comma decoded according to the parameters before it; any other text is taken as it is. The
 * size is checked before and after decoding, and the result must start like SVG markup.
 */
#include "accounts/totp_qr.h"

#include <glib.h>

#include <memory>

namespace tamlo::accounts {
namespace {

constexpr std::string_view kDataPrefix = "data:image/svg+xml";

// Must begin with an svg tag or an XML declaration and contain an svg tag somewhere.
bool looksLikeSvg(std::string_view text) {
  return (text.starts_with("<svg") || text.starts_with("<?xml")) &&
         text.find("<svg") != std::string_view::npos;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  const std::string copy(text);
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(copy.c_str(), &length), g_free);
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

std::optional<std::string> decodePercent(std::string_view text) {
  const std::string copy(text);
  std::unique_ptr<char, decltype(&g_free)> plain(g_uri_unescape_string(copy.c_str(), nullptr), g_free);
  if (!plain) return std::nullopt;
  return std::string(plain.get());
}

std::optional<std::string> payloadOfDataAddress(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // Parameters lie between the prefix and the first comma: "data:image/svg+xml;base64,PHN2" gives
  // ";base64" and the payload "PHN2".
  const std::string_view params = text.substr(kDataPrefix.size(), comma - kDataPrefix.size());
  const std::string_view payload = text.substr(comma + 1);
  if (params.find(";base64") != std::string_view::npos) return decodeBase64(payload);
  // Raw markup as the libraries build it; otherwise percent-encoded.
  if (payload.starts_with("<")) return std::string(payload);
  return decodePercent(payload);
}

}  // namespace

std::optional<std::string> svgFromQrCode(std::string_view qrCode) {
  // Checked before any copying or decoding; the decoded text is checked again against the plain
  // limit below.
  if (qrCode.size() > kMaxQrSvgBytes * 2) return std::nullopt;
  std::optional<std::string> svg;
  if (qrCode.starts_with(kDataPrefix)) {
    svg = payloadOfDataAddress(qrCode);
  } else {
    svg = std::string(qrCode);
  }
  if (!svg || svg->size() > kMaxQrSvgBytes || !looksLikeSvg(*svg)) return std::nullopt;
  return svg;
}

}  // namespace tamlo::accounts
