// The authentication client end to end against the throwaway stand-in:
// sign-up through the mailed link, the second factor up to aal2, rotation and
// reuse of refresh tokens, sign-out scopes, the recovery link, sign-in
// outcomes, recovery from the backup copy, and a log free of secrets.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "accounts/resilient_local_storage.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/rest_client.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "server/auth/auth_helpers.h"
#include "support/run_loop.h"
#include "totp.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::AuthChangeEvent;
using platform::backend::AuthClient;
using platform::backend::AuthError;
using platform::backend::AuthSession;
using platform::backend::AuthSubscription;
using platform::backend::BackendEndpoint;
using platform::backend::CallbackOutcome;
using platform::backend::PasswordSignIn;
using platform::backend::RestClient;
using platform::backend::SignOutScope;
using tamlo::testing::runSync;

// kBackupKey is the session key with "_backup" appended; the tests read both entries straight from
// the secure store.
constexpr const char* kSessionKey = "sb-authclient-auth-token";
constexpr const char* kBackupKey = "sb-authclient-auth-token_backup";

// One installation: its secure store, session storage, auth and REST clients.
struct Device {
  platform::SystemClock clock;
  // The constructor replaces this default with the store it is given, so a second Device can share
  // another's secure contents.
  std::shared_ptr<platform::InMemorySecureStore> secure = platform::makeInMemorySecureStore();
  std::shared_ptr<ResilientLocalStorage> storage;
  std::shared_ptr<RestClient> rest;
  std::unique_ptr<AuthClient> auth;
  // Change event names in the order raised, so tests compare a whole sequence or only the last
  // entry.
  std::vector<std::string> events;
  // Collects refresh tokens from state changes and access tokens from token changes; the log test
  // treats all of them as secrets.
  std::vector<std::string> tokensSeen;
  AuthSubscription eventSub, tokenSub;

  explicit Device(
      BackendEndpoint endpoint = {backendUrl(), anonKey()},
      std::shared_ptr<platform::InMemorySecureStore> store = platform::makeInMemorySecureStore()) {
    secure = std::move(store);
    storage =
        std::make_shared<ResilientLocalStorage>(kSessionKey, secure, platform::makeInMemoryPreferenceStore());
    rest = std::make_shared<RestClient>(endpoint);
    auth = std::make_unique<AuthClient>(endpoint, storage, clock);
    auth->bindRestClient(rest);
    // A state change without a session still records its name but adds no token.
    eventSub = auth->onAuthStateChange([this](AuthChangeEvent e, const AuthSession* s) {
      events.push_back(platform::backend::authChangeEventName(e));
      if (s) tokensSeen.push_back(s->refreshToken);
    });
    // Empty access tokens are skipped, so every entry is non-empty as the log test requires.
    tokenSub = auth->onAccessTokenChanged([this](const std::string& t) {
      if (!t.empty()) tokensSeen.push_back(t);
    });
  }
  // Reads the secure store directly, not through ResilientLocalStorage; a missing key gives
  // nullopt, which the tests use as false.
  std::optional<std::string> stored(const std::string& key) const {
    const auto it = secure->contents().find(key);
    return it == secure->contents().end() ? std::nullopt : std::optional(it->second);
  }
  // Keeps only the outcome of the synchronous sign-in; the password defaults to kPassword.
  PasswordSignIn::Outcome signIn(const std::string& email, const std::string& password = kPassword) {
    return runSync(auth->signInWithPassword(email, password)).outcome;
  }
  std::string aal() const { return auth->assuranceLevel().current; }
};

// Opens the newest mailed link to the address and hands its redirect to the client.
CallbackOutcome followMailedLink(Device& d, const std::string& email) {
  // The redirect must be a 303 whose location starts with the app's callback prefix; rfind at
  // position 0 is a starts-with test.
  const std::string link = newestLink(email);
  EXPECT_FALSE(link.empty());
  const auto [status, location] = openLink(link);
  EXPECT_EQ(status, 303);
  EXPECT_EQ(location.rfind("velkanstrom-tamlo://callback#", 0), 0u);
  return runSync(d.auth->handleCallbackLink(location));
}

// If the secret does not decode, the expectation fails and an empty key is used, giving a wrong
// code rather than a crash.
std::string currentCode(const std::string& secret) {
  const auto key = base32Decode(secret);
  EXPECT_TRUE(key.has_value());
  return hotpCode(key.value_or(""), static_cast<std::uint64_t>(totpStep(time(nullptr))));
}

// A stored document of the device's session made to look expired.
std::string expiredCopy(const Device& d) {
  // Needs a current session. Setting expires_at a minute in the past means restoring the copy
  // requires a refresh, which the recovery test sees as a changed refresh token.
  auto doc = nlohmann::json::parse(d.auth->currentSession()->toDocument());
  doc["expires_at"] = time(nullptr) - 60;
  return doc.dump();
}

TEST(AuthClientFlow, SignUpLinkSecondFactorAndProfile) {
  REQUIRE_BACKEND();
  Device d;
  const std::string email = freshEmail();
  // The name is sent with surrounding spaces and expected back trimmed as "Ann".
  const auto signUp = runSync(d.auth->signUp(email, kPassword, "  Ann "));
  EXPECT_TRUE(signUp.confirmationPending);
  EXPECT_FALSE(d.auth->hasSession());
  EXPECT_EQ(signUp.user.userMetadata.value("display_name", ""), "Ann");
  EXPECT_EQ(d.signIn(email), PasswordSignIn::Outcome::emailNotConfirmed) << "not confirmed yet";

  // A second mail on request; its link confirms the address and signs in.
  runSync(d.auth->resendSignupConfirmation(email));
  // Two mails, the one from sign-up and the resent one; followMailedLink opens the newer.
  EXPECT_EQ(outbox(email).size(), 2u);
  EXPECT_EQ(followMailedLink(d, email).kind, CallbackOutcome::Kind::signedIn);
  // Sign-up and resend raise no event; the confirming link raises exactly one signedIn.
  EXPECT_EQ(d.events, (std::vector<std::string>{"signedIn"}));
  EXPECT_EQ(d.auth->currentUser()->email, email);
  runSync(d.auth->signOut(SignOutScope::local));

  ASSERT_EQ(d.signIn(email), PasswordSignIn::Outcome::signedIn);
  EXPECT_EQ(d.aal(), "aal1");
  EXPECT_TRUE(d.auth->assuranceLevel().reached());
  const std::string userId = d.auth->currentUser()->id;

  const auto enrolment = runSync(d.auth->enrollTotp());
  // The factor's friendly name is expected to be the account email.
  EXPECT_EQ(enrolment.friendlyName, email);
  EXPECT_EQ(enrolment.uri.rfind("otpauth://totp/", 0), 0u);
  EXPECT_EQ(enrolment.qrCode.rfind("data:image/svg+xml;utf-8,", 0), 0u);
  std::string wrong = currentCode(enrolment.secret);
  // Changes only the first digit, wrapping 9 to 0 so it stays a digit and always differs: 482913
  // becomes 582913, 912345 becomes 012345.
  wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
  EXPECT_THROW(runSync(d.auth->challengeAndVerify(enrolment.id, wrong)), AuthError);
  // A refused code leaves the level at aal1.
  EXPECT_EQ(d.aal(), "aal1");
  runSync(d.auth->challengeAndVerify(enrolment.id, currentCode(enrolment.secret)));
  EXPECT_EQ(d.aal(), "aal2");
  EXPECT_EQ(d.events.back(), "mfaChallengeVerified");
  // The stored session document holds the new access token, so the aal2 session reached storage
  // and not only memory.
  EXPECT_NE(d.stored(kSessionKey)->find(d.auth->accessToken()), std::string::npos) << "aal2 session stored";

  // The REST client follows the session's token: the own profile row reads through it.
  const auto profile = runSync(d.rest->from("profiles").select("id,mfa_enabled").eq("id", userId).single());
  EXPECT_EQ(profile.at("mfa_enabled"), true);

  const auto factors = runSync(d.auth->listFactors());
  ASSERT_EQ(factors.totp.size(), 1u);
  EXPECT_EQ(factors.totp[0].id, enrolment.id);

  // Another device signing in with the password waits for its second factor,
  // and may not remove it from there.
  Device other;
  // The second device's password sign-in succeeds but stays at aal1 with aal2 as the next level,
  // and unenrolling from there is refused.
  ASSERT_EQ(other.signIn(email), PasswordSignIn::Outcome::signedIn);
  EXPECT_EQ(other.aal(), "aal1");
  EXPECT_FALSE(other.auth->assuranceLevel().reached());
  EXPECT_EQ(other.auth->assuranceLevel().next, "aal2");
  EXPECT_THROW(runSync(other.auth->unenroll(enrolment.id)), AuthError);

  // From the aal2 device unenrolling works, and the profile's mfa_enabled goes back to false.
  runSync(d.auth->unenroll(enrolment.id));
  EXPECT_TRUE(runSync(d.auth->listFactors()).totp.empty());
  const auto after = runSync(d.rest->from("profiles").select("mfa_enabled").eq("id", userId).single());
  EXPECT_EQ(after.at("mfa_enabled"), false);
}

TEST(AuthClientFlow, ConnectedAppsListAndRevoke) {
  REQUIRE_BACKEND();
  Device d;
  const std::string email = confirmedAccount();
  ASSERT_EQ(d.signIn(email), PasswordSignIn::Outcome::signedIn);
  RequestOptions service;
  service.apikey = serviceKey();
  const std::string userId = d.auth->currentUser()->id;
  // Grants are inserted through the test hook with the service key; the second carries no name and
  // no scopes.
  for (const nlohmann::json& grant :
       {nlohmann::json{{"user_id", userId},
                       {"client_id", "c&one=1"},
                       {"client_name", "Notes AI"},
                       {"scopes", {"tasks"}},
                       {"granted_at", "2026-01-01T10:00:00Z"}},
        nlohmann::json{
            {"user_id", userId}, {"client_id", "c-two"}, {"granted_at", "2026-02-01T10:00:00Z"}}}) {
    ASSERT_EQ(request("POST", "/_test/oauth-grants", grant.dump(), service).status, 201);
  }
  auto grants = runSync(d.auth->listOAuthGrants());
  ASSERT_EQ(grants.size(), 2u);
  const auto named =
      std::find_if(grants.begin(), grants.end(), [](const auto& g) { return g.clientId == "c&one=1"; });
  ASSERT_NE(named, grants.end());
  EXPECT_EQ(named->clientName, "Notes AI");
  EXPECT_EQ(named->scopes, (std::vector<std::string>{"tasks"}));

  // The client id is one query value, whatever it holds.
  runSync(d.auth->revokeOAuthGrant("c&one=1"));
  grants = runSync(d.auth->listOAuthGrants());
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].clientId, "c-two");
  // The grant inserted without a name lists with no client name.
  EXPECT_FALSE(grants[0].clientName.has_value());

  // A Device that never signed in must get an AuthError with status 401; reaching ADD_FAILURE
  // fails the test.
  Device signedOut;
  try {
    runSync(signedOut.auth->listOAuthGrants());
    ADD_FAILURE() << "grants listed without a session";
  } catch (const AuthError& e) {
    EXPECT_EQ(e.status(), 401) << e.what();
  }
}

TEST(AuthClientFlow, RefreshRotatesReuseFailsAndGlobalSignOutEndsOtherDevices) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  Device phone, laptop;
  ASSERT_EQ(phone.signIn(email), PasswordSignIn::Outcome::signedIn);
  ASSERT_EQ(laptop.signIn(email), PasswordSignIn::Outcome::signedIn);

  const std::string before = phone.auth->currentSession()->refreshToken;
  // Refreshing issues a new refresh token, raises tokenRefreshed and writes the new token to the
  // backup entry as well.
  const AuthSession fresh = runSync(phone.auth->refreshSession());
  EXPECT_NE(fresh.refreshToken, before);
  EXPECT_EQ(phone.events.back(), "tokenRefreshed");
  EXPECT_NE(phone.stored(kBackupKey)->find(fresh.refreshToken), std::string::npos);
  // refresh sends the old token to the server directly; having been used once, it is refused.
  EXPECT_EQ(refresh(before).status, 400) << "a used refresh token is refused";

  // The laptop ends every session: the phone's next refresh is refused and it is signed out.
  const std::string laptopBefore = laptop.auth->currentSession()->refreshToken;
  // A global sign-out ends every session of the user, the phone's included.
  runSync(laptop.auth->signOut(SignOutScope::global));
  EXPECT_FALSE(laptop.auth->hasSession());
  EXPECT_EQ(laptop.events.back(), "signedOut");
  EXPECT_EQ(refresh(laptopBefore).status, 400);
  try {
    runSync(phone.auth->refreshSession());
    ADD_FAILURE() << "refresh after a global sign-out succeeded";
  } catch (const AuthError& e) {
    // The refusal must not be retryable, and the client then drops the phone's session.
    EXPECT_FALSE(e.retryable()) << e.what();
  }
  EXPECT_FALSE(phone.auth->hasSession());
  EXPECT_EQ(phone.events.back(), "signedOut");
  // Both the session entry and its backup are deleted, and lastSessionEnd records that the server
  // refused.
  EXPECT_FALSE(phone.stored(kSessionKey));
  EXPECT_FALSE(phone.stored(kBackupKey)) << "a backup of the refused tokens could never recover the session";
  EXPECT_TRUE(phone.auth->lastSessionEnd().refusedByServer);
}

TEST(AuthClientFlow, RecoveryLinkLetsTheUserChooseANewPassword) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  Device d;
  // The mailed recovery link opens a session in recovery state, raising only passwordRecovery.
  runSync(d.auth->resetPasswordForEmail(email));
  EXPECT_EQ(followMailedLink(d, email).kind, CallbackOutcome::Kind::passwordRecovery);
  EXPECT_EQ(d.events, (std::vector<std::string>{"passwordRecovery"}));

  const std::string newPassword = "a new password 2";
  runSync(d.auth->updatePassword(newPassword));
  EXPECT_EQ(d.events.back(), "userUpdated");
  runSync(d.auth->signOut(SignOutScope::local));
  EXPECT_FALSE(d.auth->hasSession());
  // Unlike the refusal after a global sign-out, a local sign-out keeps the backup entry.
  EXPECT_TRUE(d.stored(kBackupKey)) << "a local sign-out keeps the backup";

  // The old password now fails as invalid credentials.
  EXPECT_EQ(d.signIn(email), PasswordSignIn::Outcome::invalidCredentials);
  EXPECT_EQ(d.signIn(email, newPassword), PasswordSignIn::Outcome::signedIn);
}

TEST(AuthClientFlow, SignInOutcomesOfTheServer) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  Device d;
  std::vector<PasswordSignIn::Outcome> seen;
  // Six wrong passwords in a row: the first is refused as invalid and the last as rate limited;
  // the point where the answer changes is not checked.
  for (int i = 0; i < 6; ++i) seen.push_back(d.signIn(email, "guess " + std::to_string(i)));
  EXPECT_EQ(seen.front(), PasswordSignIn::Outcome::invalidCredentials);
  EXPECT_EQ(seen.back(), PasswordSignIn::Outcome::rateLimited);
  EXPECT_FALSE(d.auth->hasSession());

  // No server answers at this endpoint, so sign-in reports networkError with a retryable error
  // instead of throwing.
  Device offline(BackendEndpoint{"http://127.0.0.1:1", anonKey()});
  const PasswordSignIn r = runSync(offline.auth->signInWithPassword(email, kPassword));
  EXPECT_EQ(r.outcome, PasswordSignIn::Outcome::networkError);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->retryable());
}

TEST(AuthClientFlow, RecoveryFromBackupSeparatesRefusalFromNoConnection) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();

  // Server unreachable: "(network)", the backup stays; with the server back it is adopted.
  Device source;
  ASSERT_EQ(source.signIn(email), PasswordSignIn::Outcome::signedIn);
  // cut reaches no server; its secure store gets an expired copy of source's session under the
  // backup key.
  Device cut(BackendEndpoint{"http://127.0.0.1:1", anonKey()});
  runSync(cut.secure->write(kBackupKey, expiredCopy(source)));
  {
    log::Capture capture;
    EXPECT_FALSE(runSync(cut.auth->tryRecoverSession()));
    EXPECT_TRUE(capture.contains("[auth] tryRecoverSession failed (network): ")) << capture.text();
  }
  // A network failure keeps the backup so recovery can be tried again.
  EXPECT_TRUE(cut.stored(kBackupKey));
  // back shares cut's secure store, so it finds the same backup, reaches the server and refreshes
  // the expired copy.
  Device back({backendUrl(), anonKey()}, cut.secure);
  EXPECT_TRUE(runSync(back.auth->tryRecoverSession()));
  EXPECT_NE(back.auth->currentSession()->refreshToken, source.auth->currentSession()->refreshToken)
      << "expired copy refreshed";

  // Refresh token refused: "(auth)", the backup is deleted.
  Device refused;
  // source signs in again for a new session; its copy is stored before source's local sign-out
  // ends that session on the server.
  ASSERT_EQ(source.signIn(email), PasswordSignIn::Outcome::signedIn);
  runSync(refused.secure->write(kBackupKey, expiredCopy(source)));
  runSync(source.auth->signOut(SignOutScope::local));
  log::Capture capture;
  // The copied refresh token is now refused: the log tags it "(auth)", the backup is deleted and
  // no session is left.
  EXPECT_FALSE(runSync(refused.auth->tryRecoverSession()));
  EXPECT_TRUE(capture.contains("[auth] tryRecoverSession failed (auth): ")) << capture.text();
  EXPECT_FALSE(refused.stored(kBackupKey));
  EXPECT_FALSE(refused.auth->hasSession());
}

TEST(AuthClientFlow, LogOfAWholeSessionHoldsNoSecret) {
  REQUIRE_BACKEND();
  const std::string email = confirmedAccount();
  Device d;
  Device cut(BackendEndpoint{"http://127.0.0.1:1", anonKey()});
  // The capture runs across the whole session; every secret met on the way is added to this list.
  std::vector<std::string> secrets = {kPassword};
  log::Capture capture;

  ASSERT_EQ(d.signIn(email), PasswordSignIn::Outcome::signedIn);
  const auto enrolment = runSync(d.auth->enrollTotp());
  secrets.push_back(enrolment.secret);
  secrets.push_back(enrolment.uri);
  const std::string code = currentCode(enrolment.secret);
  secrets.push_back(code);
  runSync(d.auth->challengeAndVerify(enrolment.id, code));
  // Reusing the same code is refused.
  EXPECT_THROW(runSync(d.auth->challengeAndVerify(enrolment.id, code)), AuthError) << "a code works once";
  runSync(d.auth->refreshSession());

  // Failure paths that do log: an unreachable recovery and refused links.
  runSync(cut.secure->write(kBackupKey, expiredCopy(d)));
  EXPECT_FALSE(runSync(cut.auth->tryRecoverSession()));
  const std::string at = d.auth->accessToken();
  EXPECT_EQ(runSync(d.auth->handleCallbackLink("velkanstrom-tamlo://callback#access_token=" + at +
                                               "&refresh_token=x&expires_in=bad&token_type=bearer"))
                .kind,
            CallbackOutcome::Kind::failed);
  runSync(d.auth->signOut(SignOutScope::global));

  // An empty tokensSeen would leave the token checks testing nothing.
  ASSERT_FALSE(d.tokensSeen.empty());
  secrets.insert(secrets.end(), d.tokensSeen.begin(), d.tokensSeen.end());
  const std::string text = capture.text();
  EXPECT_FALSE(text.empty()) << "the failure paths above log";
  for (const std::string& s : secrets) {
    // find of an empty string always returns 0, so an empty secret would fail the check below;
    // asserting first gives a clear failure instead.
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(text.find(s), std::string::npos) << "log holds a secret";
  }
  // Header and field names must not appear either, which also catches tokens that tokensSeen did
  // not collect.
  for (const char* word : {"Authorization", "Bearer", "access_token", "refresh_token", "callback#"}) {
    EXPECT_EQ(text.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace tamlo::server::testing
