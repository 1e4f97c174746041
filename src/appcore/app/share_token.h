// Share tokens carried by deep links: "velkanstrom-tamlo://share/<token>" and
// "https://<web host>/tamlo/web/<token>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamlo {

#ifndef TAMLO_DEFAULT_SHARE_WEB_HOST
#define TAMLO_DEFAULT_SHARE_WEB_HOST "tamlo.velkanstrom.example"
#endif

// The web host of share links unless TAMLO_SHARE_WEB_HOST overrides it.
inline constexpr std::string_view kDefaultShareWebHost = TAMLO_DEFAULT_SHARE_WEB_HOST;

// $TAMLO_SHARE_WEB_HOST when set and not empty, else kDefaultShareWebHost.
std::string shareWebHost();

// The token of a share link, or none. Path segments are percent-decoded and
// compared exactly; scheme and host case-insensitively; query and fragment
// are ignored. Never throws.
std::optional<std::string> extractShareToken(std::string_view link, std::string_view webHost);
std::optional<std::string> extractShareToken(std::string_view link);

}  // namespace tamlo
