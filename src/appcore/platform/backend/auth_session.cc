#include "platform/backend/auth_session.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tamlo::platform::backend {
namespace {

// Limits on outside input: a token or single link field, a whole link, the number of fragment
// fields, and JSON nesting in a token payload.
constexpr std::size_t kMaxTokenBytes = 16 * 1024;
constexpr std::size_t kMaxLinkBytes = 64 * 1024;
constexpr std::size_t kMaxLinkFields = 32;
constexpr int kMaxPayloadDepth = 32;

// A missing field and a JSON null are treated the same way: an error when required, otherwise "".
// Any other type that is not a string always throws.
std::string textField(const nlohmann::json& j, const char* name, bool required) {
  const auto it = j.find(name);
  if (it == j.end() || it->is_null()) {
    if (required) throw std::invalid_argument(std::string("session without ") + name);
    return {};
  }
  if (!it->is_string()) throw std::invalid_argument(std::string("session field ") + name + " is not a text");
  return it->get<std::string>();
}

std::optional<int64_t> intField(const nlohmann::json& j, const char* name) {
  const auto it = j.find(name);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  // A float is truncated toward zero, so an expires_in of 3599.9 becomes 3599.
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  throw std::invalid_argument(std::string("session field ") + name + " is not a number");
}

// Maps the URL-safe alphabet onto the standard one and rejects any other character, including '='
// padding.
std::optional<std::string> base64UrlDecode(std::string_view in) {
  std::string text(in);
  for (char& c : text) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (!g_ascii_isalnum(c)) {
      return std::nullopt;
    }
  }
  // A length of 4n+1 can never be valid base64. The other lengths are padded up to a multiple of
  // 4, so "abc" becomes "abc=".
  if (text.size() % 4 == 1) return std::nullopt;
  while (text.size() % 4 != 0) text.push_back('=');
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding as browsers read a fragment: %XX and '+' for a blank.
std::optional<std::string> formDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      const int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
      const int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Decoded text containing a NUL byte or invalid UTF-8 is rejected, so "%00" or "%FF" makes the
  // whole field undecodable.
  if (out.find('\0') != std::string::npos ||
      !g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
    return std::nullopt;
  }
  return out;
}

CallbackLink malformed(std::string why) {
  CallbackLink link;
  link.kind = CallbackLink::Kind::Malformed;
  link.error = std::move(why);
  return link;
}

// With at most 12 digits, std::stoll cannot overflow or throw. Signs, blanks and the empty string
// give none.
std::optional<int64_t> digits(const std::string& text) {
  if (text.empty() || text.size() > 12 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoll(text);
}

// The "state" field of "?a=b&state=..." ("" when missing or unreadable).
std::string queryState(std::string_view query) {
  if (query.empty() || query.front() != '?') return {};
  query.remove_prefix(1);
  std::size_t start = 0;
  // Using <= lets the loop look at the part after a trailing '&' as well. It stops once start
  // passes the end.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(start, end - start);
    start = end + 1;
    // Only the first state field counts. A state that cannot be decoded reads as "" instead of
    // failing the link.
    if (part.rfind("state=", 0) == 0) return formDecode(part.substr(6)).value_or("");
  }
  return {};
}

}  // namespace

// Factor entries that are not objects are skipped. A factor object without a string id makes the
// whole user fail.
AuthUser AuthUser::fromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("user is not an object");
  AuthUser user;
  user.id = textField(j, "id", true);
  user.email = textField(j, "email", false);
  if (const auto meta = j.find("user_metadata"); meta != j.end() && meta->is_object())
    user.userMetadata = *meta;
  if (const auto factors = j.find("factors"); factors != j.end() && factors->is_array()) {
    for (const auto& f : *factors) {
      if (!f.is_object()) continue;
      AuthFactor factor;
      factor.id = textField(f, "id", true);
      factor.factorType = textField(f, "factor_type", false);
      factor.status = textField(f, "status", false);
      factor.friendlyName = textField(f, "friendly_name", false);
      user.factors.push_back(std::move(factor));
    }
  }
  // Keeping the whole object lets fields this struct does not model survive the trip through the
  // stored document.
  user.raw = j;
  return user;
}

int64_t AuthSession::refreshMarginMs() const {
  constexpr int64_t kMinute = 60'000;
  // For example, expiresIn 3600 gives min(60000, 1800000) = 60000, expiresIn 60 gives 30000, and a
  // missing or zero lifetime falls back to 60000.
  return expiresIn > 0 ? std::min(kMinute, expiresIn * 1000 / 2) : kMinute;
}

AuthSession AuthSession::fromJson(const nlohmann::json& j, int64_t nowMs) {
  if (!j.is_object()) throw std::invalid_argument("session is not an object");
  AuthSession s;
  s.accessToken = textField(j, "access_token", true);
  s.refreshToken = textField(j, "refresh_token", true);
  if (s.accessToken.empty() || s.refreshToken.empty())
    throw std::invalid_argument("session with an empty token");
  const std::string type = textField(j, "token_type", false);
  if (!type.empty()) s.tokenType = type;
  s.expiresIn = intField(j, "expires_in").value_or(0);
  const auto at = intField(j, "expires_at");
  // When expires_at is absent, it is derived from the clock in seconds. For example, nowMs 10000
  // and expiresIn 3600 give 10 + 3600 = 3610.
  s.expiresAt = at ? *at : nowMs / 1000 + s.expiresIn;
  const auto user = j.find("user");
  if (user == j.end()) throw std::invalid_argument("session without user");
  s.user = AuthUser::fromJson(*user);
  return s;
}

std::string AuthSession::toDocument() const {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["access_token"] = accessToken;
  doc["token_type"] = tokenType;
  doc["expires_in"] = expiresIn;
  doc["expires_at"] = expiresAt;
  doc["refresh_token"] = refreshToken;
  doc["user"] = nlohmann::ordered_json(user.raw);
  return doc.dump();
}

// The token must have exactly two dots. Only the middle segment is decoded and parsed.
std::optional<nlohmann::json> jwtPayload(std::string_view token) {
  if (token.size() > kMaxTokenBytes) return std::nullopt;
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto text = base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!text) return std::nullopt;
  auto payload = parseJsonBounded(*text, kMaxPayloadDepth);
  if (!payload || !payload->is_object()) return std::nullopt;
  return payload;
}

std::optional<nlohmann::json> parseJsonBounded(std::string_view text, int maxDepth) {
  struct TooDeep {};
  try {
    // Throwing TooDeep aborts the parse at the first value deeper than maxDepth, so the document
    // is never built.
    return nlohmann::json::parse(text, [maxDepth](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (depth > maxDepth) throw TooDeep{};
      return true;
    });
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

AssuranceLevels assuranceLevels(const AuthSession& session) {
  AssuranceLevels levels;
  if (const auto payload = jwtPayload(session.accessToken)) {
    if (const auto aal = payload->find("aal"); aal != payload->end() && aal->is_string()) {
      levels.current = aal->get<std::string>();
    }
  }
  const bool anyVerified = std::any_of(session.user.factors.begin(), session.user.factors.end(),
                                       [](const AuthFactor& f) { return f.verified(); });
  // For example, a token claiming "aal1" for a user with one verified factor gives current "aal1"
  // and next "aal2", so reached() is false. Without a verified factor, next equals current.
  levels.next = anyVerified ? "aal2" : levels.current;
  return levels;
}

std::string callbackAddress(std::string_view state) {
  std::string address = kAuthCallbackUrl;
  // The state "abc" gives the callback address followed by "?state=abc".
  if (!state.empty()) address += "?state=" + std::string(state);
  return address;
}

CallbackLink parseCallbackLink(std::string_view url) {
  const std::string_view base = kAuthCallbackUrl;
  // The scheme and host are compared without regard to case. Anything else returns the default
  // NotCallback record.
  if (!startsWithNoCase(url, base)) return {};
  std::string_view rest = url.substr(base.size());
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // After an optional '/', only a query or fragment may follow, so a longer host name sharing the
  // prefix stays NotCallback.
  if (!rest.empty() && rest.front() != '?' && rest.front() != '#') return {};  // another host
  // The length is checked only after the link is known to be a callback, so long unrelated links
  // are still ignored instead of reported as malformed.
  if (url.size() > kMaxLinkBytes) return malformed("link too long");
  const auto hash = rest.find('#');
  if (hash == std::string_view::npos) return malformed("link without session");
  const std::string_view fragment = rest.substr(hash + 1);

  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= fragment.size()) {
    std::size_t end = fragment.find('&', start);
    if (end == std::string_view::npos) end = fragment.size();
    const std::string_view part = fragment.substr(start, end - start);
    start = end + 1;
    // Empty parts such as the one in "a=1&&b=2" are skipped and do not count toward the field
    // limit.
    if (part.empty()) continue;
    // The count is checked before a field is added, so the 33rd non-empty field makes the link
    // malformed.
    if (fields.size() >= kMaxLinkFields) return malformed("link with too many fields");
    const auto eq = part.find('=');
    const auto key = formDecode(part.substr(0, eq));
    // A part without '=' becomes a field with an empty value.
    const auto value = formDecode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!key || !value) return malformed("link with an undecodable field");
    if (value->size() > kMaxTokenBytes) return malformed("link field too long");
    if (!fields.emplace(*key, *value).second) return malformed("link with a repeated field");
  }

  auto field = [&](const char* name) -> std::string {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  // Any error field takes priority over tokens that may also be present, so such a link never
  // yields a session.
  if (fields.count("error") || fields.count("error_description") || fields.count("error_code")) {
    CallbackLink link;
    link.kind = CallbackLink::Kind::Error;
    // The message falls back from description to error to error_code, and the code from error_code
    // to error.
    link.error = field("error_description");
    if (link.error.empty()) link.error = field("error");
    if (link.error.empty()) link.error = field("error_code");
    link.code = field("error_code");
    if (link.code.empty()) link.code = field("error");
    // Shown and logged: no line breaks or other control characters from outside.
    for (char& c : link.error) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return link;
  }

  CallbackLink link;
  link.kind = CallbackLink::Kind::Session;
  // The state comes from the query between the base address and '#', for example
  // "?state=x#access_token=...".
  link.state = queryState(rest.substr(0, hash));
  link.accessToken = field("access_token");
  link.refreshToken = field("refresh_token");
  link.type = field("type");
  if (link.accessToken.empty() || link.refreshToken.empty()) return malformed("link without tokens");
  // A missing token_type compares as "" and is refused. "Bearer" in any case is accepted.
  if (g_ascii_strcasecmp(field("token_type").c_str(), "bearer") != 0)
    return malformed("link with another token type");
  const auto in = digits(field("expires_in"));
  if (!in) return malformed("link without a valid expiry");
  link.expiresIn = *in;
  // expires_at is optional, but when present it must pass the same digit check as expires_in.
  if (fields.count("expires_at")) {
    link.expiresAt = digits(field("expires_at"));
    if (!link.expiresAt) return malformed("link without a valid expiry");
  }
  // The access token must have a readable JWT payload. The payload itself is not kept here.
  if (!jwtPayload(link.accessToken)) return malformed("link with an unreadable access token");
  return link;
}

}  // namespace tamlo::platform::backend
