// The authentication service over a scripted auth transport and a fake
// profile backend: sign-in outcomes, session recovery, sign-out without a
// server, the recovery session's end, stale enrolments and the avatar order.
#include <gtest/gtest.h>

#include "accounts/auth_service.h"
#include "accounts/resilient_local_storage.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "support/auth_script.h"
#include "support/run_loop.h"

namespace tamlo {
namespace {

using platform::Task;
using platform::backend::AuthClient;
using platform::backend::AuthError;
using platform::backend::BackendEndpoint;
using testing::runSync;
using testing::ScriptedTransport;
using testing::sessionJson;
using testing::token;
using testing::userJson;

// `kKey` holds the session in the secure store and `kBackup` its copy. The tests check for both by
// these exact names.
constexpr const char* kKey = "sb-test-auth-token";
constexpr const char* kBackup = "sb-test-auth-token_backup";

// Records what the service asks of the profile side; a step can be made to fail.
struct FakeProfiles : ProfileBackend {
  // The calls are kept in order, so the tests can demand that upload, update and remove happen in
  // that sequence.
  std::vector<std::string> calls;
  // Each failure flag makes its step throw after the call has been recorded, so refused steps
  // still show up in `calls`.
  bool failUpdate = false;
  bool failAvatar = false;
  // This is returned as the avatar lookup's rows, and it is empty unless a test sets it.
  nlohmann::json avatarAnswer = nlohmann::json::array();

  // It always answers with the same profile for any id, including an existing avatar path that
  // later uploads must replace.
  Task<std::optional<nlohmann::json>> readProfile(std::string userId) override {
    calls.push_back("read " + userId);
    co_return nlohmann::json{
        {"id", userId}, {"email", "ann@example.test"}, {"avatar_path", "u1/avatar/1.png"}};
  }
  Task<void> updateProfile(std::string userId, nlohmann::json values) override {
    calls.push_back("update " + userId + " " + values.dump());
    if (failUpdate) throw std::runtime_error("update refused");
    co_return;
  }
  // The byte content is ignored; only the path and content type matter to the assertions.
  Task<void> uploadObject(std::string path, std::string, std::string contentType) override {
    calls.push_back("upload " + path + " " + contentType);
    co_return;
  }
  Task<void> removeObject(std::string path) override {
    calls.push_back("remove " + path);
    co_return;
  }
  // Expected URLs in the tests are built with the same prefix.
  std::string publicUrl(const std::string& path) const override { return "https://cdn.test/" + path; }
  Task<nlohmann::json> userAvatar(std::string userId) override {
    calls.push_back("avatar " + userId);
    if (failAvatar) throw std::runtime_error("rpc failed");
    co_return avatarAnswer;
  }
};

struct AuthServiceTest : ::testing::Test {
  // The clock stands still at this millisecond value unless it is moved, so expiry times and
  // avatar file names are fixed.
  platform::FakeClock clock{1'700'000'000'000};
  // These initialisers are replaced in SetUp; they only give the members a valid first value.
  std::shared_ptr<platform::InMemorySecureStore> secure = platform::makeInMemorySecureStore();
  std::shared_ptr<ResilientLocalStorage> storage =
      std::make_shared<ResilientLocalStorage>(kKey, secure, platform::makeInMemoryPreferenceStore());
  ScriptedTransport script;
  FakeProfiles profiles;
  // It records what the sign-out clean-up callbacks were asked to do, in call order.
  std::vector<std::string> cleaned;
  std::unique_ptr<AuthClient> client;
  std::unique_ptr<AuthService> auth;
  std::vector<AccountEvent> events;
  // The subscription keeps `events` filling. TearDown drops it first, before the service it
  // belongs to.
  platform::backend::AuthSubscription subscription;

  // Also between the cases of a table: a new store, script and client.
  void SetUp() override {
    // Tearing down first means the old subscription and service are gone before the store and
    // client they refer to are replaced. SetUp runs once per table case.
    TearDown();
    secure = platform::makeInMemorySecureStore();
    storage = std::make_shared<ResilientLocalStorage>(kKey, secure, platform::makeInMemoryPreferenceStore());
    // Clearing the answers and requests makes every request count in a case start from zero.
    script.answers.clear();
    script.requests.clear();
    events.clear();
    cleaned.clear();
    // Every request goes through the script's transport, so answers are consumed from
    // `script.answers` in order.
    client = std::make_unique<AuthClient>(BackendEndpoint{"http://127.0.0.1:1", "anon"}, storage, clock,
                                          script.transport());
    // With auto-refresh off, the only requests are the ones a test triggers, which the exact
    // request counts depend on.
    client->setAutoRefresh(false);
    SignOutCleanup cleanup;
    cleanup.resetWatermark = [this](const std::string& id) { cleaned.push_back("watermark " + id); };
    cleanup.clearUserCaches = [this] { cleaned.push_back("caches"); };
    // The service holds the client, storage, profiles and clock, so TearDown destroys it before
    // the client.
    auth = std::make_unique<AuthService>(*client, *storage, profiles, clock, std::move(cleanup));
    subscription = auth->onAccountEvent([this](AccountEvent e) { events.push_back(e); });
  }
  void TearDown() override {
    subscription.reset();
    auth.reset();
    client.reset();
  }
  int64_t nowS() const { return clock.nowMs() / 1000; }
  bool stored(const char* key) const { return secure->contents().count(key) == 1; }
  void signInPlain() {
    // This queues one answer: an aal1 session whose access token expires an hour after the fixed
    // clock time.
    script.answers.push_back({200, sessionJson(token("aal1"), "r1", nowS() + 3600).dump()});
    ASSERT_EQ(runSync(auth->signIn("ann@example.test", "pw")).result, SignInResult::success);
  }
};

// Every case gets a fresh fixture. A case without `result` expects an `AuthError` with
// `errorStatus`, and expects no session afterwards.
TEST_F(AuthServiceTest, SignInOutcomes) {
  // This session's user has only a verified phone factor, so a second factor is required, but
  // there is no TOTP id to offer.
  nlohmann::json phoneOnly = sessionJson(token("aal1"), "r1", nowS() + 3600);
  phoneOnly["user"]["factors"] = {{{"id", "p1"}, {"factor_type", "phone"}, {"status", "verified"}}};
  struct Case {
    const char* name;
    std::vector<ScriptedTransport::Answer> answers;
    std::optional<SignInResult> result{};  // none: the error reaches the caller
    std::optional<std::string> factorId{};
    int errorStatus = 0;
  };
  // Cases with a factor need a second answer, a refreshed session, and the count check demands
  // exactly that one extra request. An answer that has a user but no session counts as an
  // unconfirmed email. `{0, "", true}` stands for the failed network call.
  const std::vector<Case> cases = {
      {"no factor", {{200, sessionJson(token("aal1"), "r1", nowS() + 3600).dump()}}, SignInResult::success},
      {"totp factor",
       {{200, sessionJson(token("aal1"), "r1", nowS() + 3600, true).dump()},
        {200, sessionJson(token("aal1"), "r2", nowS() + 3600, true).dump()}},
       SignInResult::mfaRequired,
       "f1"},
      {"phone factor only",
       {{200, phoneOnly.dump()}, {200, phoneOnly.dump()}},
       SignInResult::mfaRequired,
       std::nullopt},
      {"unconfirmed",
       {{400, R"({"error_code":"email_not_confirmed","msg":"Email not confirmed"})"}},
       SignInResult::emailNotVerified},
      {"answer without a session", {{200, userJson().dump()}}, SignInResult::emailNotVerified},
      {"rate limited",
       {{429, R"({"error_code":"over_request_rate_limit","msg":"Too many requests"})"}},
       std::nullopt,
       std::nullopt,
       429},
      {"network", {{0, "", true}}, std::nullopt, std::nullopt, 0},
  };
  // The early `continue` skips TearDown, but the next SetUp calls it, so no state leaks between
  // cases.
  for (const Case& c : cases) {
    SetUp();
    script.answers.assign(c.answers.begin(), c.answers.end());
    std::optional<SignInOutcome> outcome;
    std::optional<AuthError> error;
    try {
      outcome = runSync(auth->signIn("ann@example.test", "pw"));
    } catch (const AuthError& e) {
      error = e;
    }
    // The number of requests must match the number of scripted answers, which rules out extra
    // listings or retries.
    EXPECT_EQ(script.requests.size(), c.answers.size()) << c.name << ": one listing only with a factor";
    if (!c.result) {
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->status(), c.errorStatus) << c.name;
      EXPECT_FALSE(auth->isLoggedIn()) << c.name;
      continue;
    }
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(outcome->result, *c.result) << c.name;
    EXPECT_EQ(outcome->factorId, c.factorId) << c.name;
    if (outcome->result == SignInResult::mfaRequired) {
      // While the second factor is awaited, the aal1 session stays stored but no signed-in event
      // is sent.
      EXPECT_EQ(auth->assuranceLevel().current, "aal1") << c.name << ": the aal1 session stays";
      EXPECT_TRUE(events.empty()) << c.name << ": no sign-in before the second factor";
    }
    TearDown();
  }
  // The text form is the enum type and value joined by a dot.
  EXPECT_EQ(signInResultText(SignInResult::mfaRequired), "SignInResult.mfaRequired");
}

TEST_F(AuthServiceTest, VerifiedCodeCountsAsTheSignIn) {
  // The root page hears the same events, with the session's user.
  std::vector<std::pair<AccountEvent, std::optional<std::string>>> heard;
  // `AccountPort` is the interface the root page uses, and its listener also receives the
  // session's user id.
  AccountPort& port = *auth;
  auto listening = port.listen(
      [&](AccountEvent e, const std::optional<std::string>& userId) { heard.emplace_back(e, userId); });
  // With the TOTP flag, sign-in uses a second answer to list the factors and then stops at
  // `mfaRequired`.
  script.answers.push_back({200, sessionJson(token("aal1"), "r1", nowS() + 3600, true).dump()});
  script.answers.push_back({200, sessionJson(token("aal1"), "r2", nowS() + 3600, true).dump()});
  ASSERT_EQ(runSync(auth->signIn("ann@example.test", "pw")).result, SignInResult::mfaRequired);
  // The port's listener stays silent too until the code is verified.
  EXPECT_TRUE(heard.empty());
  // Verifying needs a challenge answer with id "c1", followed by the verify answer that carries
  // the aal2 session.
  script.answers.push_back({200, R"({"id":"c1"})"});
  script.answers.push_back({200, sessionJson(token("aal2"), "r3", nowS() + 3600, true).dump()});
  runSync(auth->verifyTotp("f1", "123456"));
  EXPECT_EQ(auth->assuranceLevel().current, "aal2");
  // Exactly one signed-in event is sent, and it comes from the verification, not from the first
  // sign-in.
  EXPECT_EQ(events, std::vector<AccountEvent>{AccountEvent::signedIn});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, AccountEvent::signedIn);
  EXPECT_EQ(heard[0].second, port.sessionUserId());
  EXPECT_TRUE(heard[0].second);
  EXPECT_EQ(script.paths().back(), "POST /auth/v1/factors/f1/verify");
}

// `backupKept` tells whether the backup key survives. `logLine` is a log text expected during
// recovery, and null means no particular line is checked.
TEST_F(AuthServiceTest, TryRecoverSessionTable) {
  struct Case {
    const char* name;
    bool sessionPresent;
    std::optional<nlohmann::json> backup;
    std::vector<ScriptedTransport::Answer> answers;
    bool result;
    bool backupKept;
    const char* logLine;
  };
  // An unexpired backup is restored without a request. An expired one costs one refresh. A refused
  // refresh deletes the backup, while a network failure keeps it for a later try. An aal1 backup
  // whose user has a TOTP factor is dropped without a request.
  const std::vector<Case> cases = {
      {"present", true, std::nullopt, {}, true, true, nullptr},
      {"no backup", false, std::nullopt, {}, false, false, nullptr},
      {"unexpired backup", false, sessionJson(token("aal1"), "b1", nowS() + 600), {}, true, true, nullptr},
      {"expired, refresh works",
       false,
       sessionJson(token("aal1"), "b1", nowS() - 10),
       {{200, sessionJson(token("aal1"), "b2", nowS() + 3600).dump()}},
       true,
       true,
       nullptr},
      {"refused",
       false,
       sessionJson(token("aal1"), "b1", nowS() - 10),
       {{400, R"({"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})"}},
       false,
       false,
       "[auth] tryRecoverSession failed (auth): Invalid Refresh Token"},
      {"network",
       false,
       sessionJson(token("aal1"), "b1", nowS() - 10),
       {{0, "", true}},
       false,
       true,
       "[auth] tryRecoverSession failed (network): "},
      {"aal1 backup where aal2 is needed",
       false,
       sessionJson(token("aal1"), "b1", nowS() + 600, true),
       {},
       false,
       false,
       nullptr},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.sessionPresent) signInPlain();
    // Requests from the preparatory sign-in are counted out, so the check below sees only recovery
    // traffic.
    const size_t before = script.requests.size();
    // The backup is written straight into the secure store, as a leftover from an earlier run
    // would be.
    if (c.backup) runSync(secure->write(kBackup, c.backup->dump()));
    script.answers.assign(c.answers.begin(), c.answers.end());
    log::Capture capture;
    EXPECT_EQ(runSync(auth->tryRecoverSession()), c.result) << c.name;
    EXPECT_EQ(auth->isLoggedIn(), c.result) << c.name;
    EXPECT_EQ(stored(kBackup), c.backupKept) << c.name;
    EXPECT_EQ(script.requests.size() - before, c.answers.size()) << c.name;
    if (c.logLine) {
      EXPECT_TRUE(capture.contains(c.logLine)) << c.name << "\n" << capture.text();
    }
    // The backup's refresh token "b1" must not appear in any captured line, whatever the outcome.
    EXPECT_FALSE(capture.contains("b1")) << c.name << ": no token in the log";
    TearDown();
  }
}

TEST_F(AuthServiceTest, SignOutLeavesNoSecureKeysWhenTheServerIsDown) {
  signInPlain();
  // The cached user's id is what the watermark clean-up receives.
  auth->setCachedUser(models::AppUser{.id = "u1", .email = "ann@example.test"});
  ASSERT_TRUE(stored(kKey) && stored(kBackup));
  // This queues the failed network answer for the logout request.
  script.answers.push_back({0, "", true});
  EXPECT_THROW(runSync(auth->signOut()), AuthError) << "the server's failure reaches the caller";
  // Even though the logout fails, both the session key and the backup are removed locally.
  EXPECT_TRUE(secure->contents().empty());
  EXPECT_FALSE(storage->explicitSignOut());
  EXPECT_FALSE(auth->isLoggedIn());
  EXPECT_FALSE(auth->cachedUser());
  // Clean-up resets the cached user's watermark first and clears the caches second.
  EXPECT_EQ(cleaned, (std::vector<std::string>{"watermark u1", "caches"}));
  EXPECT_EQ(events.back(), AccountEvent::signedOut);
  // A normal sign-out asks the server for a global logout.
  EXPECT_EQ(script.paths().back(), "POST /auth/v1/logout?scope=global");

  // Without a session: the local clean-up still runs and no request is made.
  cleaned.clear();
  // With no session and no cached user, only the caches are cleared, because there is no id to
  // reset a watermark for, and no request is sent.
  const size_t requests = script.requests.size();
  EXPECT_NO_THROW(runSync(auth->signOut()));
  EXPECT_EQ(cleaned, std::vector<std::string>{"caches"});
  EXPECT_EQ(script.requests.size(), requests);
}

TEST_F(AuthServiceTest, NewPasswordLeavesNoRecoverySessionBehind) {
  // This answers the user fetch that handling the recovery link makes.
  script.answers.push_back({200, userJson().dump()});
  // A link fragment carrying tokens with `type=recovery` yields a password-recovery outcome and
  // event, not a sign-in.
  const auto link = runSync(
      client->handleCallbackLink("velkanstrom-tamlo://callback#access_token=" + token("aal1", "rec") +
                                 "&refresh_token=rr&expires_in=3600&token_type=bearer&type=recovery"));
  ASSERT_EQ(link.kind, platform::backend::CallbackOutcome::Kind::passwordRecovery);
  EXPECT_EQ(events, std::vector<AccountEvent>{AccountEvent::passwordRecovery});
  script.answers.push_back({200, userJson().dump()});
  runSync(auth->updatePassword("new secret 1"));
  // An empty 204 answer is accepted for the local logout that ends the recovery session.
  script.answers.push_back({204, ""});
  runSync(auth->endRecoverySession());
  EXPECT_FALSE(auth->isLoggedIn());
  // Ending the recovery session also deletes the backup, so recovery has nothing left to restore.
  EXPECT_TRUE(secure->contents().empty()) << "the revoked session's backup is gone too";
  EXPECT_FALSE(runSync(auth->tryRecoverSession()));
  EXPECT_EQ(script.paths().back(), "POST /auth/v1/logout?scope=local");
}

TEST_F(AuthServiceTest, EnrolmentRemovesAbandonedFactorsFirst) {
  // The refreshed session lists an unverified TOTP factor and an unverified phone factor.
  nlohmann::json withStale = sessionJson(token("aal1"), "r2", nowS() + 3600);
  withStale["user"]["factors"] = {{{"id", "old"}, {"factor_type", "totp"}, {"status", "unverified"}},
                                  {{"id", "ph"}, {"factor_type", "phone"}, {"status", "unverified"}}};
  signInPlain();
  script.answers.push_back({200, withStale.dump()});
  script.answers.push_back({200, "{}"});
  script.answers.push_back(
      {200, R"({"id":"new","totp":{"qr_code":"<svg/>","secret":"ABC","uri":"otpauth://totp/x"}})"});
  const auto enrolment = runSync(auth->enrollTotp());
  EXPECT_EQ(enrolment.id, "new");
  // Only the unverified TOTP factor is deleted, the phone factor is left alone, and the deletion
  // happens before the new enrolment.
  EXPECT_EQ(script.paths(),
            (std::vector<std::string>{"POST /auth/v1/token?grant_type=password",
                                      "POST /auth/v1/token?grant_type=refresh_token",
                                      "DELETE /auth/v1/factors/old", "POST /auth/v1/factors"}));
  // The new factor's friendly name is the account's email address.
  EXPECT_NE(script.requests.back().body->find(R"("friendly_name":"ann@example.test")"), std::string::npos);
}

TEST_F(AuthServiceTest, AnswerArrivingAfterTheServiceWentDoesNothingMore) {
  // The fixture's service and client are dropped before they are rebuilt around a transport that
  // can be held back.
  TearDown();
  // Requests wait for the gate while one is set.
  auto gate = std::make_shared<std::optional<platform::Completion<void>>>();
  auto scripted = script.transport();
  client = std::make_unique<AuthClient>(
      BackendEndpoint{"http://127.0.0.1:1", "anon"}, storage, clock,
      [gate, scripted](platform::backend::AuthHttpRequest r) -> platform::Task<platform::HttpResponse> {
        if (std::optional<platform::Completion<void>> wait = *gate) co_await *wait;
        co_return co_await scripted(std::move(r));
      });
  client->setAutoRefresh(false);
  // This service gets no clean-up callbacks and no event subscription; only its requests are
  // observed.
  auth = std::make_unique<AuthService>(*client, *storage, profiles, clock);
  // Sign-in runs before the gate is set, so it is not held back.
  signInPlain();
  nlohmann::json withStale = sessionJson(token("aal1"), "r2", nowS() + 3600);
  withStale["user"]["factors"] = {{{"id", "old"}, {"factor_type", "totp"}, {"status", "unverified"}}};
  script.answers.push_back({200, withStale.dump()});
  script.answers.push_back({200, "{}"});
  *gate = platform::Completion<void>();
  platform::Completion<platform::backend::TotpEnrollment> enrolment = platform::start(auth->enrollTotp());
  // The service is destroyed while its refresh request is still waiting.
  auth.reset();
  platform::Completion<void> open = **gate;
  // Releasing the gate lets the refresh answer arrive. Enrolment then ends with `CancelledError`
  // instead of going on to the delete and enrol requests.
  open.resolve();
  ASSERT_TRUE(enrolment.isDone());
  EXPECT_THROW(enrolment.get(), platform::CancelledError);
  EXPECT_EQ(script.paths(), (std::vector<std::string>{"POST /auth/v1/token?grant_type=password",
                                                      "POST /auth/v1/token?grant_type=refresh_token"}))
      << "no factor is removed or enrolled for a service that is gone";
}

TEST_F(AuthServiceTest, AvatarReplacesTheOldPictureOnlyAfterTheProfilePointsAway) {
  signInPlain();
  const models::AppUser ann{.id = "u1", .email = "ann@example.test", .avatarPath = "u1/avatar/1.png"};
  auth->setCachedUser(ann);

  // With the update refused, the upload has already happened but the old picture is not removed.
  // The result is empty and the cached user stays as it was.
  profiles.failUpdate = true;
  log::Capture capture;
  EXPECT_FALSE(runSync(auth->uploadAvatar("bytes", "PNG")));
  EXPECT_EQ(profiles.calls.size(), 2u) << "uploaded, update refused, nothing removed";
  EXPECT_TRUE(capture.contains("[auth] uploadAvatar failed: update refused"));
  EXPECT_EQ(auth->cachedUser(), ann);

  profiles.calls.clear();
  profiles.failUpdate = false;
  // The object name uses the clock's milliseconds and an extension cleaned from the given type.
  // For example, "J.p/G" loses its punctuation and is lowercased to "jpg", which also gives the
  // content type "image/jpg".
  const std::string path = "u1/avatar/" + std::to_string(clock.nowMs()) + ".jpg";
  EXPECT_EQ(runSync(auth->uploadAvatar("bytes", "J.p/G")), "https://cdn.test/" + path);
  // The old file is removed only after the profile update has pointed to the new one.
  ASSERT_EQ(profiles.calls.size(), 3u);
  EXPECT_EQ(profiles.calls[0], "upload " + path + " image/jpg");
  EXPECT_EQ(profiles.calls[1].rfind("update u1 ", 0), 0u);
  EXPECT_EQ(profiles.calls[2], "remove u1/avatar/1.png");
  EXPECT_EQ(auth->cachedUser()->avatarPath, path);
  // The URL for the user's own id comes from what the upload stored.
  EXPECT_EQ(runSync(auth->fetchAvatarUrlFor("u1")), "https://cdn.test/" + path) << "remembered";

  struct Ext {
    const char* given;
    std::optional<std::string> path;
  };
  // Characters other than letters and digits are stripped, so "../../x" yields "x". An empty
  // result, non-ASCII bytes or a too-long type give no path.
  for (const Ext& e : std::vector<Ext>{{"png", "u1/avatar/5.png"},
                                       {"p.n-g", "u1/avatar/5.png"},
                                       {"../../x", "u1/avatar/5.x"},
                                       {"", std::nullopt},
                                       {"\xc3\xa9", std::nullopt},
                                       {"averyveryverylongtype", std::nullopt}}) {
    EXPECT_EQ(avatarObjectPath("u1", 5, e.given), e.path) << e.given;
  }
}

TEST_F(AuthServiceTest, ProfileWritesAndAvatarLookUps) {
  // Without a session the name is not changed and the profile backend is never called.
  EXPECT_FALSE(runSync(auth->updateDisplayName("Ann"))) << "signed out: nothing changes";
  EXPECT_TRUE(profiles.calls.empty());
  signInPlain();
  // The cached user comes from the fake's fixed profile, so its id is "u1".
  auth->setCachedUser(runSync(auth->fetchProfile()));
  // The name is trimmed before it is stored and cached.
  EXPECT_TRUE(runSync(auth->updateDisplayName("  Ann  ")));
  EXPECT_EQ(auth->cachedUser()->displayName, "Ann");
  // A blank-only name still succeeds, but it writes JSON null and clears the cached name.
  EXPECT_TRUE(runSync(auth->updateDisplayName("   ")));
  EXPECT_EQ(profiles.calls.back(), R"(update u1 {"display_name":null})");
  EXPECT_FALSE(auth->cachedUser()->displayName);

  // A failed lookup returns none and is cached as none, so the later call for "u7" gets none even
  // though rows now exist, and the backend sees only one "avatar u7" call.
  profiles.failAvatar = true;
  EXPECT_FALSE(runSync(auth->fetchAvatarUrlFor("u7")));
  profiles.failAvatar = false;
  profiles.avatarAnswer = nlohmann::json::array({{{"avatar_url", "https://cdn.test/u8.png"}}});
  EXPECT_FALSE(runSync(auth->fetchAvatarUrlFor("u7"))) << "a failure is remembered as none";
  // The URL is taken from the first row's `avatar_url`.
  EXPECT_EQ(runSync(auth->fetchAvatarUrlFor("u8")), "https://cdn.test/u8.png");
  EXPECT_FALSE(runSync(auth->fetchAvatarUrlFor("")));
  EXPECT_EQ(std::count(profiles.calls.begin(), profiles.calls.end(), "avatar u7"), 1);
}

}  // namespace
}  // namespace tamlo
