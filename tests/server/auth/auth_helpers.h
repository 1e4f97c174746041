// Shared steps of the account tests: requests to /auth/v1, the outbox hook,
// links from mails and their redirects.
#pragma once

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <regex>
#include <string>
#include <utility>

#include "server/backend/backend_fixture.h"

namespace tamlo::server::testing {

// The default password for signUp and signIn, long enough to pass the rule that refuses "short".
constexpr const char* kPassword = "correct horse 1";

inline std::string freshEmail() {
  // randomId makes each address unique, so tests share no accounts, limits or outbox mail.
  return randomId("auth") + "@example.test";
}

inline Reply post(const std::string& path, const nlohmann::json& body, const RequestOptions& options = {}) {
  return request("POST", path, body.dump(), options);
}

inline Reply signUp(const std::string& email, const std::string& password = kPassword,
                    const nlohmann::json& data = nlohmann::json::object()) {
  return post("/auth/v1/signup", {{"email", email}, {"password", password}, {"data", data}});
}

inline Reply signIn(const std::string& email, const std::string& password = kPassword) {
  return post("/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}});
}

inline Reply refresh(const std::string& token) {
  return post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", token}});
}

inline Reply getUser(const std::string& token) {
  RequestOptions o;
  o.token = token;
  return request("GET", "/auth/v1/user", {}, o);
}

// The test outbox route needs the service key. Callers treat the last element of the returned
// array as the newest mail.
inline nlohmann::json outbox(const std::string& to) {
  RequestOptions o;
  o.apikey = serviceKey();
  const Reply r = request("GET", "/_test/outbox?to=" + enc(to), {}, o);
  EXPECT_EQ(r.status, 200) << r.body;
  return nlohmann::json::parse(r.body);
}

// The link in the newest mail to the address.
inline std::string newestLink(const std::string& to) {
  const auto mails = outbox(to);
  if (mails.empty()) return {};
  const std::string text = mails.back().at("text");
  std::smatch m;
  // Takes the first http URL containing "/auth/v1/verify?", up to the next whitespace. It returns
  // "" when there is no mail or no such link.
  if (!std::regex_search(text, m, std::regex(R"(http\S+/auth/v1/verify\?\S+)"))) return {};
  return m.str();
}

// GET without following redirects; answers status and Location.
inline std::pair<int, std::string> openLink(const std::string& url) {
  // One session per thread is reused across calls, with a 60-second timeout.
  thread_local SoupSession* s = soup_session_new_with_options("timeout", 60, nullptr);
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  // A URL soup cannot parse yields status 0 and no location.
  if (msg == nullptr) return {0, {}};
  soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
  // The body is read and thrown away; only the status and Location matter.
  GBytes* body = soup_session_send_and_read(s, msg, nullptr, nullptr);
  if (body != nullptr) g_bytes_unref(body);
  const int status = static_cast<int>(soup_message_get_status(msg));
  const char* loc = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
  std::string location = loc ? loc : "";
  g_object_unref(msg);
  return {status, location};
}

inline std::string fragmentValue(const std::string& location, const std::string& key) {
  const auto hash = location.find('#');
  if (hash == std::string::npos) return {};
  // Wrapping the fragment in '&' lets the first and last keys be found alike, and stops "type"
  // from matching inside "token_type". In "token_type=bearer&type=signup", "&type=" matches only
  // the second pair. Values come back still URL-encoded.
  const std::string frag = "&" + location.substr(hash + 1) + "&";
  const auto at = frag.find("&" + key + "=");
  if (at == std::string::npos) return {};
  // start skips the key plus its '&' and '='. For "type", that is at + 6.
  const auto start = at + key.size() + 2;
  return frag.substr(start, frag.find('&', start) - start);
}

// A confirmed account through sign-up and its link.
inline std::string confirmedAccount() {
  // Signs up a fresh address and opens its confirmation link, expecting the 303 redirect of a
  // successful confirmation.
  const std::string email = freshEmail();
  EXPECT_EQ(signUp(email).status, 200);
  EXPECT_EQ(openLink(newestLink(email)).first, 303);
  return email;
}

inline nlohmann::json session(const std::string& email) {
  const Reply r = signIn(email);
  EXPECT_EQ(r.status, 200) << r.body;
  return nlohmann::json::parse(r.body);
}

}  // namespace tamlo::server::testing
