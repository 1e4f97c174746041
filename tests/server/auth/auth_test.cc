// Accounts under /auth/v1 against the throwaway stand-in: sign-up with the
// confirmation mail, the link, password and refresh grants, the user object
// and logout scopes.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "jwt.h"
#include "password_hash.h"
#include "server/auth/auth_helpers.h"
#include "server/backend/backend_fixture.h"

namespace tamlo::server::testing {
namespace {

// Hashes carry the scrypt parameters in their prefix and are salted, so two hashes of one password
// differ. Verification refuses empty, truncated, prefix-only, oddly parameterised, plain and
// suffixed stored values.
TEST(AuthPasswordHash, RoundTripsAndRefusesOthers) {
  const std::string stored = hashPassword("secret words");
  ASSERT_EQ(stored.rfind("$scrypt$ln=15,r=8,p=1$", 0), 0u) << stored;
  EXPECT_EQ(stored.find("secret words"), std::string::npos);
  EXPECT_NE(stored, hashPassword("secret words"));  // salted
  EXPECT_TRUE(verifyPassword("secret words", stored));
  const std::vector<std::string> wrong = {
      "", "$scrypt$", "$scrypt$ln=15,r=8,p=1$", "$scrypt$ln=40,r=8,p=1$AAAA$AAAA", "plain", stored + "x"};
  EXPECT_FALSE(verifyPassword("secret word", stored));
  for (const auto& w : wrong) EXPECT_FALSE(verifyPassword("secret words", w)) << w;
}

// Sign-up returns the user without a session until the address is confirmed. The metadata keeps
// display_name verbatim, while the profile row stores it trimmed.
TEST(AuthSignUp, NewAddressGetsUserMailAndProfile) {
  REQUIRE_BACKEND();
  const std::string email = freshEmail();
  const Reply r = signUp(email, kPassword, {{"display_name", "  Ada Example "}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto user = nlohmann::json::parse(r.body);
  EXPECT_EQ(user.at("email"), email);
  EXPECT_TRUE(user.at("email_confirmed_at").is_null());
  EXPECT_EQ(user.at("user_metadata").at("display_name"), "  Ada Example ");
  EXPECT_FALSE(user.contains("access_token"));

  const auto mails = outbox(email);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].at("subject"), "Confirm your signup");
  EXPECT_NE(newestLink(email).find("type=signup"), std::string::npos);

  const auto rows = adminSql(
      "select p.display_name, p.email, u.encrypted_password from public.profiles p join auth.users u on u.id "
      "= p.id"
      " where u.id = $1",
      {user.at("id").get<std::string>()});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or(""), "Ada Example");
  EXPECT_EQ(rows[0][1].value_or(""), email);
  // The stored password is an scrypt hash, never the plain text.
  EXPECT_EQ(rows[0][2].value_or("").rfind("$scrypt$", 0), 0u);
}

TEST(AuthSignUp, RefusesBadInputWithProtocolErrors) {
  REQUIRE_BACKEND();
  const std::string taken = freshEmail();
  ASSERT_EQ(signUp(taken).status, 200);
  struct Case {
    std::string body;
    int status;
    std::string code;
  };
  // Covers a missing '@', a CR LF header break in the address, a short password, non-object data,
  // a taken address, broken JSON, a top-level array and 100 levels of nesting. Each is refused
  // with its status and error_code.
  const std::vector<Case> cases = {
      {nlohmann::json{{"email", "no-at-sign"}, {"password", kPassword}}.dump(), 400, "validation_failed"},
      {nlohmann::json{{"email", "a@b.test\r\nBcc: x@y.test"}, {"password", kPassword}}.dump(), 400,
       "validation_failed"},
      {nlohmann::json{{"email", freshEmail()}, {"password", "short"}}.dump(), 422, "weak_password"},
      {nlohmann::json{{"email", freshEmail()}, {"password", kPassword}, {"data", "x"}}.dump(), 400,
       "validation_failed"},
      {nlohmann::json{{"email", taken}, {"password", kPassword}}.dump(), 422, "user_already_exists"},
      {"{not json", 400, "bad_json"},
      {"[1,2]", 400, "bad_json"},
      {std::string(100, '[') + std::string(100, ']'), 400, "bad_json"},
  };
  for (const auto& c : cases) {
    const Reply r = request("POST", "/auth/v1/signup", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    EXPECT_EQ(r.json().value("error_code", ""), c.code) << c.body;
  }
  // Signing up again with the taken address sent no second mail.
  EXPECT_EQ(outbox(taken).size(), 1u);  // no second mail for a taken address
}

TEST(AuthSignIn, UnconfirmedAddressAnswersEmailNotConfirmed) {
  REQUIRE_BACKEND();
  const std::string email = freshEmail();
  ASSERT_EQ(signUp(email).status, 200);
  const Reply wrong = signIn(email, "not the password");
  // A wrong password gets invalid_credentials even before confirmation. Only the right password
  // learns that the address is unconfirmed.
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json().value("error_code", ""), "invalid_credentials");
  const Reply r = signIn(email);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json().value("error_code", ""), "email_not_confirmed");
  EXPECT_EQ(r.json().value("msg", ""), "Email not confirmed");
}

TEST(AuthSignIn, ConfirmedAccountGetsSession) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  const auto s = session(email);
  EXPECT_EQ(s.at("token_type"), "bearer");
  EXPECT_EQ(s.at("expires_in"), 3600);
  EXPECT_FALSE(s.at("refresh_token").get<std::string>().empty());
  EXPECT_EQ(s.at("user").at("email"), email);
  EXPECT_FALSE(s.at("user").at("email_confirmed_at").is_null());
  const Reply u = getUser(s.at("access_token"));
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(u.json().at("id"), s.at("user").at("id"));
  // Upper-case address and unknown address.
  std::string upper = email;
  // The whole address is upper-cased, so the match must ignore case.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(signIn(upper).status, 200);
  const Reply unknown = signIn(freshEmail());
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json().value("error_code", ""), "invalid_credentials");
  // An unsupported grant type is refused with 400.
  const Reply grant = post("/auth/v1/token?grant_type=magic", {{"email", email}});
  EXPECT_EQ(grant.status, 400);
}

TEST(AuthSignIn, FailedAttemptsPerAddressAnswer429) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  const std::string other = confirmedAccount();
  // Five wrong guesses are each a plain 400.
  for (int i = 0; i < 5; ++i) {
    const Reply r = signIn(email, "guess " + std::to_string(i));
    EXPECT_EQ(r.status, 400) << r.body;
  }
  // After five failures even the right password is limited. The other account still signs in, so
  // the limit is per address.
  const Reply limited = signIn(email);
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_EQ(limited.json().value("error_code", ""), "over_request_rate_limit");
  EXPECT_EQ(signIn(other).status, 200);
}

TEST(AuthVerify, LinkConfirmsOnceAndRedirectsIntoTheApp) {
  REQUIRE_BACKEND();
  const std::string email = freshEmail();
  ASSERT_EQ(signUp(email).status, 200);
  const std::string link = newestLink(email);
  ASSERT_FALSE(link.empty());
  const auto [status, location] = openLink(link);
  ASSERT_EQ(status, 303);
  EXPECT_EQ(location.rfind("velkanstrom-tamlo://callback#access_token=", 0), 0u) << location.substr(0, 40);
  EXPECT_EQ(fragmentValue(location, "token_type"), "bearer");
  EXPECT_EQ(fragmentValue(location, "type"), "signup");
  EXPECT_EQ(fragmentValue(location, "expires_in"), "3600");
  EXPECT_FALSE(fragmentValue(location, "refresh_token").empty());
  const Reply u = getUser(fragmentValue(location, "access_token"));
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_FALSE(u.json().at("email_confirmed_at").is_null());
  EXPECT_EQ(refresh(fragmentValue(location, "refresh_token")).status, 200);

  // A second opening still redirects, but with otp_expired in place of a session, while the
  // account stays confirmed.
  const auto again = openLink(link);
  EXPECT_EQ(again.first, 303);
  EXPECT_EQ(fragmentValue(again.second, "error_code"), "otp_expired");
  EXPECT_EQ(signIn(email).status, 200);

  // Tampered tokens and foreign redirect targets.
  const std::vector<std::string> bad = {
      "/auth/v1/verify?type=signup&token=nope", "/auth/v1/verify?type=signup",
      "/auth/v1/verify?type=signup&token=x&redirect_to=https%3A%2F%2Fevil.test"};
  // A wrong or missing token and a foreign redirect_to all redirect to the app's own callback with
  // an error fragment, never to the given target. Only an unknown type gets a plain 400.
  for (const auto& path : bad) {
    const auto [s, loc] = openLink(backendUrl() + path);
    EXPECT_EQ(s, 303) << path;
    EXPECT_EQ(loc.rfind("velkanstrom-tamlo://callback#error=", 0), 0u) << path << " " << loc;
  }
  EXPECT_EQ(openLink(backendUrl() + "/auth/v1/verify?type=weird&token=x").first, 400);
}

// Each refresh hands out a new refresh token. Presenting an already rotated one counts as reuse
// and ends the whole session.
TEST(AuthRefresh, RotatesOnceAndReuseEndsTheSession) {
  REQUIRE_BACKEND();
  const auto s = session(confirmedAccount());
  const std::string first = s.at("refresh_token");
  const Reply r1 = refresh(first);
  ASSERT_EQ(r1.status, 200) << r1.body;
  const std::string second = r1.json().at("refresh_token");
  EXPECT_NE(second, first);
  EXPECT_EQ(getUser(r1.json().at("access_token")).status, 200);

  const Reply reused = refresh(first);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json().value("error_code", ""), "refresh_token_already_used");
  // The whole session ended: its newest token and its access tokens too.
  const Reply after = refresh(second);
  // The rotated token is gone as well, because the reuse ended its session.
  EXPECT_EQ(after.status, 400);
  EXPECT_EQ(after.json().value("error_code", ""), "refresh_token_not_found");
  // The session's original access token now reads as session_not_found.
  const Reply user = getUser(s.at("access_token"));
  EXPECT_EQ(user.status, 403);
  EXPECT_EQ(user.json().value("error_code", ""), "session_not_found");

  // An unknown, a missing and a non-string refresh token are each 400.
  for (const char* body : {R"({"refresh_token":"unknown"})", R"({})", R"({"refresh_token":5})"}) {
    const Reply r = request("POST", "/auth/v1/token?grant_type=refresh_token", body);
    EXPECT_EQ(r.status, 400) << body;
  }
}

TEST(AuthUser, NeedsAValidUserToken) {
  REQUIRE_BACKEND();
  const TestUser hooked = createUser("Hooked");
  const Reply ok = getUser(hooked.token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json().at("id"), hooked.id);
  // Empty, malformed, anon and service tokens are each refused as a user token. Only 8 characters
  // go into failure output.
  for (const std::string& token : std::vector<std::string>{"", "garbage", anonKey(), serviceKey()}) {
    const Reply r = getUser(token);
    EXPECT_EQ(r.status, 401) << token.substr(0, 8);
    EXPECT_TRUE(r.json().contains("error_code"));
  }
  // Well signed but expired.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Signed with the real secret but expired 10 seconds ago, the token must fail as bad_jwt, so
  // expiry is checked beyond the signature.
  const std::string expired = signJwt(
      {{"sub", hooked.id}, {"role", "authenticated"}, {"exp", now - 10}, {"iat", now - 100}}, jwtSecret());
  const Reply late = getUser(expired);
  EXPECT_EQ(late.status, 401);
  EXPECT_EQ(late.json().value("error_code", ""), "bad_jwt");
  RequestOptions noKey;
  noKey.apikey = "wrong";
  // A wrong apikey is refused with 401, and an unknown path under /auth/v1 answers 404.
  EXPECT_EQ(request("GET", "/auth/v1/user", {}, noKey).status, 401);
  EXPECT_EQ(request("GET", "/auth/v1/nothing").status, 404);
}

TEST(AuthLogout, ScopesEndTheRightSessions) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  auto logout = [](const std::string& token, const std::string& scope) {
    RequestOptions o;
    o.token = token;
    return request("POST", "/auth/v1/logout?scope=" + scope, {}, o).status;
  };
  const auto a = session(email), b = session(email), c = session(email);
  // "others" ends b and c but keeps a; "local" then ends a.
  EXPECT_EQ(logout(a.at("access_token"), "others"), 204);
  EXPECT_EQ(getUser(a.at("access_token")).status, 200);
  EXPECT_EQ(getUser(b.at("access_token")).status, 403);
  EXPECT_EQ(getUser(c.at("access_token")).status, 403);
  EXPECT_EQ(refresh(b.at("refresh_token")).status, 400);
  EXPECT_EQ(logout(a.at("access_token"), "local"), 204);
  EXPECT_EQ(getUser(a.at("access_token")).status, 403);
  // As on the hosted service, the access token itself stays valid for the
  // database until it expires: tokens are not looked up per request.
  RequestOptions ended;
  ended.token = a.at("access_token");
  EXPECT_EQ(request("GET", "/rest/v1/todos?select=id", {}, ended).status, 200);

  const auto d = session(email), e = session(email);
  // An unknown scope or invalid percent-encoding is 400 and leaves d's session running.
  EXPECT_EQ(logout(d.at("access_token"), "sideways"), 400);
  EXPECT_EQ(logout(d.at("access_token"), "%FF%FE"), 400);
  EXPECT_EQ(getUser(d.at("access_token")).status, 200);
  // "global" ends every session of the account, d and e alike, including e's refresh token.
  EXPECT_EQ(logout(d.at("access_token"), "global"), 204);
  EXPECT_EQ(getUser(d.at("access_token")).status, 403);
  EXPECT_EQ(getUser(e.at("access_token")).status, 403);
  EXPECT_EQ(refresh(e.at("refresh_token")).status, 400);
  EXPECT_EQ(logout("", "global"), 401);
}

TEST(AuthOutbox, NeedsTheServiceKey) {
  REQUIRE_BACKEND();
  // Without the service key the outbox route answers 403.
  EXPECT_EQ(request("GET", "/_test/outbox").status, 403);
}

}  // namespace
}  // namespace tamlo::server::testing
