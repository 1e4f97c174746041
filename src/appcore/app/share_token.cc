/*
 * Pulls a share token out of a deep link. The link is parsed with GLib's URI parser, the scheme
 * and host are lowercased, and each path segment is percent-decoded on its own. Two shapes are
 * accepted: the custom scheme with host "share", and the web host under "/tamlo/web/". The web
 * host comes from the environment when it is set.
 */
#include "app/share_token.h"

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tamlo {
namespace {

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// Segments of an encoded path, split like a URI's path segments: a leading
// "/" is dropped and an empty path has none. nullopt when a segment does not
// decode.
std::optional<std::vector<std::string>> pathSegments(const char* encodedPath) {
  std::string_view path = encodedPath ? encodedPath : "";
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    std::string raw(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(raw.c_str(), nullptr), &g_free);
    // One malformed escape, such as a lone "%", makes the whole link yield no token rather than a
    // partly decoded one.
    if (!decoded) return std::nullopt;
    segments.emplace_back(decoded.get());
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return segments;
}

}  // namespace

std::string shareWebHost() {
  const char* env = std::getenv("TAMLO_SHARE_WEB_HOST");
  if (env && *env) return env;
  return std::string(kDefaultShareWebHost);
}

std::optional<std::string> extractShareToken(std::string_view link, std::string_view webHost) {
  // The text is handed to C functions through c_str(), which would stop at an embedded NUL and
  // parse only the part before it.
  if (link.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(link);
  // G_URI_FLAGS_ENCODED_PATH keeps the path escaped, so an encoded "%2F" stays inside its segment
  // instead of becoming a separator.
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED_PATH, nullptr);
  if (!parsed) return std::nullopt;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(parsed, &g_uri_unref);
  const char* schemeRaw = g_uri_get_scheme(uri.get());
  const char* hostRaw = g_uri_get_host(uri.get());
  const std::string scheme = asciiLower(schemeRaw ? schemeRaw : "");
  const std::string host = asciiLower(hostRaw ? hostRaw : "");
  const auto segments = pathSegments(g_uri_get_path(uri.get()));
  if (!segments) return std::nullopt;

  // Only the first segment counts, and later ones are ignored: for example, the custom-scheme link
  // with host "share" and path "/abc/x" gives "abc".
  if (scheme == "velkanstrom-tamlo" && host == "share" && !segments->empty() && !segments->front().empty()) {
    return segments->front();
  }
  if ((scheme == "https" || scheme == "http") && !host.empty() && host == asciiLower(webHost) &&
      segments->size() >= 3 && (*segments)[0] == "tamlo" && (*segments)[1] == "web" &&
      !(*segments)[2].empty()) {
    return (*segments)[2];
  }
  return std::nullopt;
}

std::optional<std::string> extractShareToken(std::string_view link) {
  return extractShareToken(link, shareWebHost());
}

}  // namespace tamlo
