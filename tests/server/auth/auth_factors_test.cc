// The TOTP second factor: the code algorithm against the published test
// vectors, sealed secrets, and enrolment → challenge → verify → aal2 against
// the throwaway stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "jwt.h"
#include "server/auth/auth_helpers.h"
#include "server/backend/backend_fixture.h"
#include "totp.h"

namespace tamlo::server::testing {
namespace {

// Current Unix time in whole seconds, the form totpStep is given throughout this file.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Decodes the JWT payload, the part between the first and second dot, without checking the
// signature. An undecodable payload parses as an empty object.
nlohmann::json claimsOf(const std::string& token) {
  const auto dot1 = token.find('.');
  const auto dot2 = token.find('.', dot1 + 1);
  return nlohmann::json::parse(base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1)).value_or("{}"));
}

Reply authed(const std::string& method, const std::string& path, const std::string& token,
             const nlohmann::json& body = nlohmann::json::object()) {
  RequestOptions o;
  o.token = token;
  return request(method, path, body.dump(), o);
}

// Computes the code an authenticator app would show for the base32 secret now. stepOffset shifts
// by whole steps to reach neighbouring windows.
std::string codeFor(const std::string& secret, std::int64_t stepOffset = 0) {
  return hotpCode(base32Decode(secret).value_or(""),
                  static_cast<std::uint64_t>(totpStep(now()) + stepOffset));
}

// Returns the new factor's id. On failure it records the failure and returns "", which callers
// check.
std::string enrol(const std::string& token, const std::string& name = "phone") {
  const Reply r =
      authed("POST", "/auth/v1/factors", token, {{"factor_type", "totp"}, {"friendly_name", name}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? r.json().at("id").get<std::string>() : "";
}

// Every verify needs its own challenge, so one is made first and its id is sent with the code. If
// the challenge fails, the id is "" and the verify fails too.
Reply verifyCode(const std::string& token, const std::string& factor, const std::string& code) {
  const Reply ch = authed("POST", "/auth/v1/factors/" + factor + "/challenge", token);
  EXPECT_EQ(ch.status, 200) << ch.body;
  return authed("POST", "/auth/v1/factors/" + factor + "/verify", token,
                {{"challenge_id", ch.json().value("id", "")}, {"code", code}});
}

// Postgres returns a boolean true as the text "t". A missing profile row counts as false.
bool mfaEnabled(const std::string& userId) {
  const auto rows = adminSql("select mfa_enabled from public.profiles where id = $1", {userId});
  return !rows.empty() && rows[0][0].value_or("") == "t";
}

// The eight-digit codes at the given times must match the published table for the 20-byte ASCII
// key.
TEST(Totp, RfcTestVectorsSha1) {
  // RFC 6238 appendix B, SHA-1 key, 8 digits.
  const std::string key = "12345678901234567890";
  const std::vector<std::pair<std::int64_t, std::string>> vectors = {
      {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
      {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
  };
  for (const auto& [time, code] : vectors) {
    EXPECT_EQ(hotpCode(key, static_cast<std::uint64_t>(totpStep(time)), 8), code) << time;
  }
  // The six-digit code is the low six digits of the eight-digit one for the same step, for example
  // "94287082" and "287082".
  EXPECT_EQ(hotpCode(key, static_cast<std::uint64_t>(totpStep(59))), "287082");  // 6 digits: the low ones
}

TEST(Totp, WindowOfOneStepAndNoReuse) {
  const std::string key = "12345678901234567890";
  const std::int64_t t = 1111111111;
  const std::int64_t step = totpStep(t);
  auto code = [&](std::int64_t s) { return hotpCode(key, static_cast<std::uint64_t>(s)); };
  // matchTotp returns the step that matched. Codes one step early or late pass, so clocks may be
  // one step apart either way; two steps away fails.
  EXPECT_EQ(matchTotp(key, code(step), t, std::nullopt), step);
  EXPECT_EQ(matchTotp(key, code(step - 1), t, std::nullopt), step - 1);
  EXPECT_EQ(matchTotp(key, code(step + 1), t, std::nullopt), step + 1);
  EXPECT_FALSE(matchTotp(key, code(step - 2), t, std::nullopt));
  EXPECT_FALSE(matchTotp(key, code(step + 2), t, std::nullopt));
  // A used step and anything before it are refused.
  EXPECT_FALSE(matchTotp(key, code(step), t, step));
  // The last argument is the last step already used. That step and earlier ones are refused and
  // only a later one passes, so a code cannot be replayed.
  EXPECT_FALSE(matchTotp(key, code(step - 1), t, step));
  EXPECT_EQ(matchTotp(key, code(step + 1), t, step), step + 1);
  // Empty, five digits, seven digits, a letter or a leading space are each refused.
  for (const std::string bad : {"", "12345", "1234567", "12345a", " 12345"}) {
    EXPECT_FALSE(matchTotp(key, bad, t, std::nullopt)) << bad;
  }
}

TEST(Totp, Base32SecretsAndSealing) {
  // Lower-case input decodes too. '1' is outside the base32 alphabet, so decoding "MZ1W" fails.
  EXPECT_EQ(base32Encode("foobar"), "MZXW6YTBOI");
  EXPECT_EQ(base32Decode("mzxw6ytboi").value_or(""), "foobar");
  EXPECT_FALSE(base32Decode("MZ1W"));
  const std::string key = newTotpKey();
  // A new key is 20 raw bytes and survives a base32 round trip.
  ASSERT_EQ(key.size(), 20u);
  EXPECT_EQ(base32Decode(base32Encode(key)).value_or(""), key);

  // Sealing binds the key to both the server secret and a context string naming the factor and
  // user. Opening with either one changed fails.
  const std::string sealed = sealSecret(key, "server secret", "totp:f1:u1");
  ASSERT_EQ(sealed.rfind("v1:", 0), 0u);
  EXPECT_EQ(openSecret(sealed, "server secret", "totp:f1:u1").value_or(""), key);
  EXPECT_FALSE(openSecret(sealed, "other secret", "totp:f1:u1"));
  EXPECT_FALSE(openSecret(sealed, "server secret", "totp:f2:u1"));  // copied to another factor
  std::string tampered = sealed;
  // Changing one character after the "v1:" prefix must break opening. A bare prefix or an unsealed
  // base32 secret must fail as well.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(openSecret(tampered, "server secret", "totp:f1:u1"));
  EXPECT_FALSE(openSecret("v1:", "server secret", "totp:f1:u1"));
  EXPECT_FALSE(openSecret(base32Encode(key), "server secret", "totp:f1:u1"));

  const std::string qr = qrCodeSvg("otpauth://totp/x:y?secret=" + base32Encode(key));
  EXPECT_EQ(qr.rfind("<svg", 0), 0u);
  EXPECT_NE(qr.find("<path"), std::string::npos);
}

// Walks enrolment, a failed and a successful verify that raises the same session to aal2, replay
// refusal, the effect on other sessions, and which operations need aal2.
TEST(AuthFactors, EnrolVerifyRaisesSessionAndDeleteNeedsAal2) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  const auto s = session(email);
  const std::string token = s.at("access_token");
  const std::string userId = s.at("user").at("id");
  // A password sign-in starts at aal1 with one amr entry, password.
  EXPECT_EQ(claimsOf(token).at("aal"), "aal1");
  EXPECT_EQ(claimsOf(token).at("amr")[0].at("method"), "password");
  // bystander is still at aal1 when the factor gets verified, so it shows what verification does
  // to other sessions.
  const auto bystander = session(email);  // another device, still at aal1 when the factor is verified

  const Reply enrolled =
      authed("POST", "/auth/v1/factors", token,
             {{"factor_type", "totp"}, {"issuer", "velkanstrom tamlo"}, {"friendly_name", email}});
  ASSERT_EQ(enrolled.status, 200) << enrolled.body;
  const auto factor = enrolled.json();
  const std::string factorId = factor.at("id");
  const std::string secret = factor.at("totp").at("secret");
  const std::string uri = factor.at("totp").at("uri");
  EXPECT_EQ(factor.at("type"), "totp");
  // The issuer is percent-encoded into the otpauth label. The URI carries the same base32 secret
  // the reply shows.
  EXPECT_EQ(uri.rfind("otpauth://totp/velkanstrom%20tamlo:", 0), 0u) << uri;
  EXPECT_NE(uri.find("secret=" + secret), std::string::npos);
  EXPECT_EQ(factor.at("totp").at("qr_code").get<std::string>().rfind("<svg", 0), 0u);
  // The database holds only the sealed secret.
  const auto stored = adminSql("select secret, status from auth.mfa_factors where id = $1", {factorId});
  // The stored value starts with "v1:" and does not contain the base32 secret. The factor stays
  // unverified, and mfa_enabled false, until a code succeeds.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][0].value_or("").rfind("v1:", 0), 0u);
  EXPECT_EQ(stored[0][0].value_or("").find(secret), std::string::npos);
  EXPECT_EQ(stored[0][1].value_or(""), "unverified");
  const auto listed = getUser(token).json().at("factors");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("status"), "unverified");
  EXPECT_EQ(listed[0].at("friendly_name"), email);
  EXPECT_FALSE(mfaEnabled(userId));

  const Reply challenge = authed("POST", "/auth/v1/factors/" + factorId + "/challenge", token);
  ASSERT_EQ(challenge.status, 200) << challenge.body;
  EXPECT_GT(challenge.json().at("expires_at").get<std::int64_t>(), now());
  std::string wrong = codeFor(secret);
  // Changes only the first digit, with 9 wrapping to 0. The code stays six digits and is refused
  // as wrong rather than as malformed.
  wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
  const Reply refused = authed("POST", "/auth/v1/factors/" + factorId + "/verify", token,
                               {{"challenge_id", challenge.json().at("id")}, {"code", wrong}});
  EXPECT_EQ(refused.status, 422) << refused.body;
  EXPECT_EQ(refused.json().value("error_code", ""), "mfa_verification_failed");

  // The code is computed just before verifying. A step boundary crossed in between is covered by
  // the one-step window.
  const std::string code = codeFor(secret);
  const Reply ok = authed("POST", "/auth/v1/factors/" + factorId + "/verify", token,
                          {{"challenge_id", challenge.json().at("id")}, {"code", code}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  const std::string aal2 = ok.json().at("access_token");
  const auto claims = claimsOf(aal2);
  EXPECT_EQ(claims.at("aal"), "aal2");
  // Verifying keeps the session id and puts totp before password in amr.
  EXPECT_EQ(claims.at("session_id"), claimsOf(token).at("session_id"));
  ASSERT_EQ(claims.at("amr").size(), 2u);
  EXPECT_EQ(claims.at("amr")[0].at("method"), "totp");
  EXPECT_EQ(claims.at("amr")[1].at("method"), "password");
  EXPECT_EQ(ok.json().at("user").at("factors")[0].at("status"), "verified");
  EXPECT_TRUE(mfaEnabled(userId));
  // The challenge is used up; the code is not taken a second time.
  EXPECT_EQ(authed("POST", "/auth/v1/factors/" + factorId + "/verify", aal2,
                   {{"challenge_id", challenge.json().at("id")}, {"code", code}})
                .json()
                .value("error_code", ""),
            "mfa_challenge_not_found");
  // A fresh challenge with the same code fails as well, because that code's step is already used.
  EXPECT_EQ(verifyCode(aal2, factorId, code).json().value("error_code", ""), "mfa_verification_failed");
  // The other device's aal1 session ended; a refresh keeps aal2.
  EXPECT_EQ(getUser(bystander.at("access_token")).status, 403);
  // Refreshing the raised session keeps it at aal2.
  const Reply refreshed = refresh(ok.json().at("refresh_token"));
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(claimsOf(refreshed.json().at("access_token")).at("aal"), "aal2");
  const std::string current = refreshed.json().at("access_token");

  // A password sign-in is aal1 now and may neither add nor remove factors, nor change the password.
  const std::string aal1 = session(email).at("access_token");
  // Once a factor is verified, a plain password sign-in is only aal1. Factor changes and password
  // changes then need aal2 and answer 403 insufficient_aal.
  EXPECT_EQ(claimsOf(aal1).at("aal"), "aal1");
  const Reply removeAal1 = authed("DELETE", "/auth/v1/factors/" + factorId, aal1);
  EXPECT_EQ(removeAal1.status, 403);
  EXPECT_EQ(removeAal1.json().value("error_code", ""), "insufficient_aal");
  EXPECT_EQ(
      authed("POST", "/auth/v1/factors", aal1, {{"factor_type", "totp"}, {"friendly_name", "second"}}).status,
      403);
  EXPECT_EQ(authed("PUT", "/auth/v1/user", aal1, {{"password", "taken over 123"}}).status, 403);
  // The refused password change did not take effect: signing in with it fails.
  EXPECT_EQ(signIn(email, "taken over 123").status, 400);

  // Deleting with the aal2 token works, returns the factor id and clears both mfa_enabled and the
  // factor list.
  const Reply removed = authed("DELETE", "/auth/v1/factors/" + factorId, current);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.json().at("id"), factorId);
  EXPECT_FALSE(mfaEnabled(userId));
  EXPECT_TRUE(getUser(current).json().at("factors").empty());
}

// Covers refusals of foreign or malformed ids and bodies, expired challenges, the guessing limit
// and the factor count limit with its cleanup of abandoned set-ups.
TEST(AuthFactors, RefusalsAndLimits) {
  REQUIRE_BACKEND();
  const std::string token = session(confirmedAccount()).at("access_token");
  const std::string other = session(confirmedAccount()).at("access_token");
  const std::string factorId = enrol(token);
  ASSERT_FALSE(factorId.empty());

  // Another user's factor, odd ids, bad bodies, no token.
  EXPECT_EQ(authed("POST", "/auth/v1/factors/" + factorId + "/challenge", other).status, 404);
  // Another user's factor answers 404, the same as a missing one.
  EXPECT_EQ(authed("DELETE", "/auth/v1/factors/" + factorId, other).status, 404);
  // An encoded path-traversal id must end in some error status; the exact one is not fixed.
  EXPECT_GE(authed("POST", "/auth/v1/factors/..%2F..%2Fx/challenge", token).status, 400);
  // An unsupported factor type, a non-string name and a verify without challenge_id are 422. No
  // token is 401.
  EXPECT_EQ(authed("POST", "/auth/v1/factors", token, {{"factor_type", "phone"}}).status, 422);
  EXPECT_EQ(authed("POST", "/auth/v1/factors", token, {{"factor_type", "totp"}, {"friendly_name", 5}}).status,
            422);
  EXPECT_EQ(authed("POST", "/auth/v1/factors/" + factorId + "/verify", token, {{"code", "123456"}}).status,
            422);
  EXPECT_EQ(authed("POST", "/auth/v1/factors", "", {{"factor_type", "totp"}}).status, 401);

  // An expired challenge is refused even with the right code.
  const Reply ch = authed("POST", "/auth/v1/factors/" + factorId + "/challenge", token);
  ASSERT_EQ(ch.status, 200);
  // Backdates the challenge's expiry. The answer is then mfa_challenge_expired, not a failed code.
  adminSql("update auth.mfa_challenges set expires_at = now() - interval '1 second' where id = $1",
           {ch.json().at("id").get<std::string>()});
  const Reply expired = authed("POST", "/auth/v1/factors/" + factorId + "/verify", token,
                               {{"challenge_id", ch.json().at("id")}, {"code", "000000"}});
  EXPECT_EQ(expired.status, 422);
  EXPECT_EQ(expired.json().value("error_code", ""), "mfa_challenge_expired");

  // Guessing is limited per factor.
  int lastStatus = 0;
  // Each attempt makes a new challenge, so the limit counts per factor, not per challenge. The
  // sixth wrong code is answered with 429.
  for (int i = 0; i < 6; ++i) lastStatus = verifyCode(token, factorId, i % 2 ? "000000" : "999999").status;
  EXPECT_EQ(lastStatus, 429);

  // An abandoned set-up under the same name is replaced; at most ten factors.
  enrol(token, "laptop");
  // The second unverified "laptop" replaces the first, leaving one factor of that name.
  enrol(token, "laptop");
  const auto names = getUser(token).json().at("factors");
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const auto& f) { return f.at("friendly_name") == "laptop"; }),
            1);
  // "phone", "laptop" and these 8 make 10 factors, so the next enrolment is the eleventh and is
  // refused.
  for (int i = 0; i < 8; ++i) enrol(token, "device " + std::to_string(i));
  const Reply eleventh =
      authed("POST", "/auth/v1/factors", token, {{"factor_type", "totp"}, {"friendly_name", "one too many"}});
  EXPECT_EQ(eleventh.status, 422);
  EXPECT_EQ(eleventh.json().value("error_code", ""), "too_many_enrolled_mfa_factors");
  // Unverified factors older than a day make room again.
  adminSql(
      "update auth.mfa_factors set created_at = now() - interval '2 days' where friendly_name = 'laptop'");
  // With the unverified "laptop" backdated two days, it no longer counts toward the limit, so the
  // same enrolment now succeeds.
  EXPECT_EQ(
      authed("POST", "/auth/v1/factors", token, {{"factor_type", "totp"}, {"friendly_name", "one too many"}})
          .status,
      200);
}

}  // namespace
}  // namespace tamlo::server::testing
