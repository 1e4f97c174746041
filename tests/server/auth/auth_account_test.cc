// Recovery and resent confirmation links, the user update and the grants of
// connected apps against the throwaway stand-in; the outbox writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config.h"
#include "mail_outbox.h"
#include "server/auth/auth_helpers.h"
#include "server/backend/backend_fixture.h"
#include "server/backend/own_server.h"

namespace tamlo::server::testing {
namespace {

// Wraps request with only the token option set. The body defaults to an empty JSON object, so
// every PUT or POST sent through here carries at least "{}".
Reply authed(const std::string& method, const std::string& path, const std::string& token,
             const nlohmann::json& body = nlohmann::json::object()) {
  RequestOptions o;
  o.token = token;
  return request(method, path, body.dump(), o);
}

// The redirect target is passed through enc because it contains "://" and sits inside the query
// string. options lets a test choose which client the request comes from.
Reply recover(const std::string& email, const RequestOptions& options = {}) {
  return post("/auth/v1/recover?redirect_to=" + enc("velkanstrom-tamlo://callback"), {{"email", email}},
              options);
}

// The session taken first plays a second device, so the end of the test can tell which sessions
// the password change ended and which it kept.
TEST(AuthRecovery, LinkSignsInForANewPassword) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  const auto otherDevice = session(email);
  const Reply sent = recover(email);
  ASSERT_EQ(sent.status, 200) << sent.body;
  // An address with an account answers exactly like one without (see the next test), so the reply
  // alone does not reveal whether an account exists.
  EXPECT_EQ(sent.body, "{}");
  const auto mails = outbox(email);
  ASSERT_EQ(mails.back().at("subject"), "Reset your password");
  // The outbox already holds the sign-up mail from confirmedAccount. newestLink reads only the
  // last mail, and type=recovery shows it is the new link.
  const std::string link = newestLink(email);
  EXPECT_NE(link.find("type=recovery"), std::string::npos);

  // The 303 hands the session to the app through the Location fragment instead of answering with a
  // page.
  const auto [status, location] = openLink(link);
  ASSERT_EQ(status, 303);
  // rfind with position 0 is a starts-with check. Only 40 characters are printed on failure, so
  // the token is not dumped whole.
  EXPECT_EQ(location.rfind("velkanstrom-tamlo://callback#access_token=", 0), 0u) << location.substr(0, 40);
  EXPECT_EQ(fragmentValue(location, "type"), "recovery");
  EXPECT_EQ(fragmentValue(location, "token_type"), "bearer");
  EXPECT_EQ(fragmentValue(location, "expires_in"), "3600");
  const std::string access = fragmentValue(location, "access_token");
  ASSERT_FALSE(fragmentValue(location, "refresh_token").empty());
  // The second opening must not yield a second session. It redirects with an error fragment
  // instead.
  EXPECT_EQ(fragmentValue(openLink(link).second, "error_code"), "otp_expired");  // one use

  // The recovery session's access token alone is enough to set a new password; no old password is
  // sent.
  const Reply changed = authed("PUT", "/auth/v1/user", access, {{"password", "brand new words"}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json().at("email"), email);
  // value with a default yields "" when error_code is absent, so a sign-in that wrongly succeeded
  // fails this check instead of throwing.
  EXPECT_EQ(signIn(email).json().value("error_code", ""), "invalid_credentials");
  EXPECT_EQ(signIn(email, "brand new words").status, 200);
  // The password change ended the other sessions, not the one that made it.
  EXPECT_EQ(getUser(otherDevice.at("access_token")).status, 403);
  // The session that changed the password still reads the user.
  EXPECT_EQ(getUser(access).status, 200);
}

// An unknown address gets the same 200 and "{}" as a registered one, but no mail. Only a malformed
// address is refused with 400.
TEST(AuthRecovery, SameAnswerForUnknownAddressesAndExpiredLinks) {
  REQUIRE_BACKEND();
  const std::string unknown = freshEmail();
  const Reply r = recover(unknown);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}");
  EXPECT_TRUE(outbox(unknown).empty());
  EXPECT_EQ(recover("not an address").status, 400);

  const std::string email = confirmedAccount();
  ASSERT_EQ(recover(email).status, 200);
  const std::string first = newestLink(email);
  ASSERT_EQ(recover(email).status, 200);
  // A second request issues a new link; the first is checked against it below.
  const std::string second = newestLink(email);
  // A newer link replaces the older one.
  EXPECT_EQ(fragmentValue(openLink(first).second, "error_code"), "otp_expired");
  // Moves the recovery token's expiry one second into the past in the database, so expiry is
  // tested without waiting. $1 binds the address.
  adminSql(
      "update auth.one_time_tokens set expires_at = now() - interval '1 second' where kind = 'recovery'"
      " and user_id = (select id from auth.users where email = $1)",
      {email});
  EXPECT_EQ(fragmentValue(openLink(second).second, "error_code"), "otp_expired");
  // A signup link is not a recovery link.
  const std::string swapped = std::regex_replace(second, std::regex("type=recovery"), "type=signup");
  // The link with its type rewritten to signup must also get otp_expired rather than a session.
  EXPECT_EQ(fragmentValue(openLink(swapped).second, "error_code"), "otp_expired");
}

TEST(AuthRecovery, MailsAreLimitedPerAddressAndClientAlikeForEveryAddress) {
  REQUIRE_BACKEND();
  // A private server with both mail limits lowered, 2 per address and 5 per client, reaches the
  // limits in a few requests and keeps these counters away from the other tests.
  OwnServer server({"link_mails_per_address = 2\nlink_mails_per_client = 5", true, 0});
  ASSERT_TRUE(server.started());
  UseServer use(server.url());
  const std::string registered = confirmedAccount();
  const std::string unknown = freshEmail();
  // Loopback addresses of their own: clients no other test sends from.
  auto someClient = [] {
    const std::string hex = randomId("");  // "-" and 16 hex digits
    RequestOptions o;
    o.from = "127." + std::to_string(std::stoi(hex.substr(1, 2), nullptr, 16)) + "." +
             std::to_string(std::stoi(hex.substr(3, 2), nullptr, 16)) + "." +
             std::to_string(1 + std::stoi(hex.substr(5, 2), nullptr, 16) % 254);
    return o;
  };
  const RequestOptions client = someClient();
  // The same answers for an address with an account and one without, up to
  // the limit and past it; only the account gets mail, at most twice.
  for (const std::string* email : {&registered, &unknown}) {
    // Each address gets three requests from the same client.
    for (int i = 0; i < 3; ++i) {
      const Reply r = recover(*email, client);
      // Requests 0 and 1 pass. Request 2 exceeds link_mails_per_address = 2 and gets 429,
      // identically for the registered and the unknown address.
      EXPECT_EQ(r.status, i < 2 ? 200 : 429) << *email << " #" << i << ": " << r.body;
      // A successful "{}" body has no error_code, so the expected code is "" for the first two
      // requests.
      EXPECT_EQ(nlohmann::json::parse(r.body).value("error_code", ""),
                i < 2 ? "" : "over_email_send_rate_limit");
    }
  }
  int recoveryMails = 0;
  // Each bool adds 0 or 1, so only recovery mails are counted, not the confirmation mail from
  // confirmedAccount.
  for (const auto& mail : outbox(registered)) recoveryMails += mail.at("subject") == "Reset your password";
  EXPECT_EQ(recoveryMails, 2);
  // Four requests passed from this client; the fifth does, then it is limited too.
  EXPECT_EQ(recover(freshEmail(), client).status, 200);
  // The passed requests were 2 + 2 = 4. The fresh address above was the fifth and reached
  // link_mails_per_client = 5, so this sixth is refused. A fresh address rules out the per-address
  // limit as the cause.
  EXPECT_EQ(recover(freshEmail(), client).status, 429);
  // Another client still gets through to a fresh address.
  EXPECT_EQ(recover(freshEmail(), someClient()).status, 200);
}

TEST(AuthResend, NewConfirmationOnlyForUnconfirmedAccounts) {
  REQUIRE_BACKEND();
  // type defaults to signup; other values test the type check.
  auto resend = [](const std::string& email, const std::string& type = "signup") {
    return post("/auth/v1/resend?redirect_to=" + enc("velkanstrom-tamlo://callback"),
                {{"type", type}, {"email", email}});
  };
  const std::string email = freshEmail();
  ASSERT_EQ(signUp(email).status, 200);
  const std::string first = newestLink(email);
  const Reply r = resend(email);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{}");
  // Two mails: the sign-up confirmation and the resent one.
  ASSERT_EQ(outbox(email).size(), 2u);
  const std::string second = newestLink(email);
  EXPECT_NE(first, second);
  // The resend replaced the first link, so only the second one confirms.
  EXPECT_EQ(fragmentValue(openLink(first).second, "error_code"), "otp_expired");
  // Opening the second link confirms the account. That lets the sign-in pass and makes email a
  // confirmed address for the loop below.
  EXPECT_EQ(fragmentValue(openLink(second).second, "type"), "signup");
  EXPECT_EQ(signIn(email).status, 200);

  // Confirmed and unknown addresses: the same answer and no mail.
  const std::string unknown = freshEmail();
  // A confirmed address and an unknown one both get 200 with "{}", so resend reveals nothing about
  // either.
  for (const std::string& who : {email, unknown}) {
    const Reply same = resend(who);
    EXPECT_EQ(same.status, 200);
    EXPECT_EQ(same.body, "{}");
  }
  // Still two mails: the confirmed address got nothing new.
  EXPECT_EQ(outbox(email).size(), 2u);
  EXPECT_TRUE(outbox(unknown).empty());
  // An unsupported type and an invalid address are the only inputs refused, each with 400.
  EXPECT_EQ(resend(email, "sms").status, 400);
  EXPECT_EQ(resend("x").status, 400);
}

TEST(AuthUpdateUser, ChecksInputAndMergesMetadata) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  const std::string token = session(email).at("access_token");
  // One refused update: the body sent, the expected status and the expected error_code.
  struct Case {
    nlohmann::json body;
    int status;
    std::string code;
  };
  // A short password is a 422 weak_password. A number for the password and non-object data are
  // 400. Changing the email is refused with 422.
  const std::vector<Case> cases = {
      {{{"password", "short"}}, 422, "weak_password"},
      {{{"password", 12345678}}, 400, "validation_failed"},
      {{{"email", "someone.else@example.test"}}, 422, "validation_failed"},
      {{{"data", "text"}}, 400, "validation_failed"},
  };
  for (const auto& c : cases) {
    const Reply r = authed("PUT", "/auth/v1/user", token, c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " -> " << r.body;
    EXPECT_EQ(r.json().value("error_code", ""), c.code) << c.body.dump();
  }
  // Without a token the update is refused with 401 before the body is looked at.
  EXPECT_EQ(authed("PUT", "/auth/v1/user", "", {{"password", "long enough"}}).status, 401);
  EXPECT_EQ(signIn(email).status, 200);  // nothing above changed the password

  // Sets metadata keys a and b as the base for the merge below.
  ASSERT_EQ(authed("PUT", "/auth/v1/user", token, {{"data", {{"a", 1}, {"b", "x"}}}}).status, 200);
  // A null value deletes key a, the absent key b is kept, and c is added, so the result is
  // {"b":"x","c":true}.
  const Reply merged = authed("PUT", "/auth/v1/user", token, {{"data", {{"a", nullptr}, {"c", true}}}});
  ASSERT_EQ(merged.status, 200) << merged.body;
  EXPECT_EQ(merged.json().at("user_metadata"), (nlohmann::json{{"b", "x"}, {"c", true}}));
  // A fresh read shows that the merged metadata was stored, not only echoed in the reply.
  EXPECT_EQ(getUser(token).json().at("user_metadata"), (nlohmann::json{{"b", "x"}, {"c", true}}));
}

TEST(AuthGrants, ListNewestFirstAndRevokeOnlyOwn) {
  REQUIRE_BACKEND();
  const TestUser a = createUser("Grant A");
  const TestUser b = createUser("Grant B");
  // Posts a grant to the test-only route with the given key and returns just the status.
  auto seed = [](const nlohmann::json& grant, const std::string& key) {
    RequestOptions o;
    o.apikey = key;
    return request("POST", "/_test/oauth-grants", grant.dump(), o).status;
  };
  // a's three grants are seeded out of time order (old, new, mid), so the list order below can
  // only come from sorting by granted_at.
  EXPECT_EQ(seed({{"user_id", a.id},
                  {"client_id", "c-old"},
                  {"client_name", "Old app"},
                  {"scopes", {"openid", "tasks"}},
                  {"granted_at", "2026-01-01T10:00:00Z"}},
                 serviceKey()),
            201);
  EXPECT_EQ(
      seed({{"user_id", a.id}, {"client_id", "c-new"}, {"granted_at", "2026-03-01T10:00:00Z"}}, serviceKey()),
      201);
  EXPECT_EQ(seed({{"user_id", a.id},
                  {"client_id", "c-mid"},
                  {"client_name", " Mid "},
                  {"client_uri", "https://mid.example"},
                  {"granted_at", "2026-02-01T10:00:00Z"}},
                 serviceKey()),
            201);
  // b holds a grant of the same client id c-old, to show that revoking is per user.
  EXPECT_EQ(seed({{"user_id", b.id}, {"client_id", "c-old"}, {"client_name", "Old app"}}, serviceKey()), 201);
  // The anon key is refused with 403, an unparsable time with 400, and an unknown user with 404.
  EXPECT_EQ(seed({{"user_id", a.id}, {"client_id", "x"}}, anonKey()), 403);
  EXPECT_EQ(seed({{"user_id", a.id}, {"client_id", "x"}, {"granted_at", "yesterday"}}, serviceKey()), 400);
  EXPECT_EQ(seed({{"user_id", "nobody"}, {"client_id", "x"}}, serviceKey()), 404);

  const Reply list = authed("GET", "/auth/v1/user/oauth/grants", a.token);
  ASSERT_EQ(list.status, 200) << list.body;
  const auto grants = nlohmann::json::parse(list.body);
  // Only a's three grants are listed, not b's.
  ASSERT_EQ(grants.size(), 3u);
  // c-new has the latest granted_at and comes first. Its missing name and scopes come back as
  // null.
  EXPECT_EQ(grants[0].at("client").at("id"), "c-new");
  EXPECT_TRUE(grants[0].at("client").at("name").is_null());
  EXPECT_TRUE(grants[0].at("scopes").is_null());
  // The name keeps its surrounding spaces; it is not trimmed.
  EXPECT_EQ(grants[1].at("client").at("name"), " Mid ");
  EXPECT_EQ(grants[1].at("client").at("uri"), "https://mid.example");
  EXPECT_TRUE(grants[1].at("client").at("logo_uri").is_null());
  EXPECT_EQ(grants[2].at("scopes"), (nlohmann::json{"openid", "tasks"}));
  // granted_at comes back with microseconds and an explicit +00:00 offset, not in the form it was
  // sent.
  EXPECT_EQ(grants[2].at("granted_at"), "2026-01-01T10:00:00.000000+00:00");

  RequestOptions o;
  o.token = a.token;
  o.extra["Content-Type"] = "application/json";
  // The first revoke answers 204, a repeat 404 because the grant is gone, and a missing client_id
  // 400.
  EXPECT_EQ(request("DELETE", "/auth/v1/user/oauth/grants?client_id=c-old", "{}", o).status, 204);
  EXPECT_EQ(request("DELETE", "/auth/v1/user/oauth/grants?client_id=c-old", "{}", o).status, 404);
  EXPECT_EQ(request("DELETE", "/auth/v1/user/oauth/grants", "{}", o).status, 400);
  // a keeps the other two grants.
  EXPECT_EQ(nlohmann::json::parse(authed("GET", "/auth/v1/user/oauth/grants", a.token).body).size(), 2u);
  // The other user's grant of the same client stays.
  const auto others = nlohmann::json::parse(authed("GET", "/auth/v1/user/oauth/grants", b.token).body);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].at("client").at("id"), "c-old");
  EXPECT_EQ(authed("GET", "/auth/v1/user/oauth/grants", "").status, 401);
}

TEST(MailOutbox, RefusesHeaderBreaksAndWritesWholeMails) {
  // A fresh temporary directory means readOutbox sees only what this test writes.
  const auto dir = std::filesystem::temp_directory_path() / ("tamlo-outbox-" + randomId("t"));
  Config config;
  config.outboxDir = dir.string();
  // CR LF in the address or subject would add a header, and ">, <" would turn one recipient into
  // two. All three are refused.
  EXPECT_FALSE(writeOutboxMail(config, "a@b.test\r\nBcc: c@d.test", "Hi", "text"));
  EXPECT_FALSE(writeOutboxMail(config, "a@b.test", "Hi\r\nBcc: c@d.test", "text"));
  EXPECT_FALSE(writeOutboxMail(config, "a@b.test>, <c@d.test", "Hi", "text"));
  // CR LF inside the body is allowed and must read back unchanged.
  ASSERT_TRUE(writeOutboxMail(config, "a@b.test", "Hi", "line one\r\nline two"));
  const auto mails = readOutbox(config, "");
  // Exactly one mail shows that none of the three refused calls wrote a file.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].at("to"), "a@b.test");
  EXPECT_EQ(mails[0].at("subject"), "Hi");
  EXPECT_EQ(mails[0].at("text"), "line one\r\nline two");
  EXPECT_TRUE(readOutbox(config, "other@b.test").empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tamlo::server::testing
