// The authentication client without a server: callback links, the assurance
// level from the token, the stored document, and refreshes on the fake clock
// through a scripted transport.
#include <gtest/gtest.h>

#include <glib.h>

#include "accounts/resilient_local_storage.h"
#include "platform/backend/auth_client.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "support/auth_script.h"
#include "support/run_loop.h"

namespace tamlo::platform::backend {
namespace {

using tamlo::testing::base64Url;
using tamlo::testing::jwt;
using tamlo::testing::runSync;
using tamlo::testing::ScriptedTransport;
using tamlo::testing::sessionJson;
using tamlo::testing::token;
using tamlo::testing::userJson;

// Each test gets a fake clock and an in-memory secure store behind a ResilientLocalStorage under
// "sb-test-auth-token", whose copy appears under that key plus "_backup". It also gets a scripted
// transport and a client whose state-change events are recorded by name.
struct AuthClientTest : ::testing::Test {
  // Time moves only when a test calls advance, and due refresh timers run inside that call. That
  // is why request counts are checked right after each advance.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'700'000'000'000);
  std::shared_ptr<InMemorySecureStore> secure = makeInMemorySecureStore();
  std::shared_ptr<ResilientLocalStorage> storage =
      std::make_shared<ResilientLocalStorage>("sb-test-auth-token", secure, makeInMemoryPreferenceStore());
  ScriptedTransport script;
  std::unique_ptr<AuthClient> client;
  std::vector<std::string> events;
  AuthSubscription subscription;

  // What the client's requests go to; tests swap it mid-way.
  AuthTransport active;

  void SetUp() override {
    // The client's transport forwards to active at call time, so replacing active later changes
    // where requests go without rebuilding the client.
    active = script.transport();
    client = std::make_unique<AuthClient>(BackendEndpoint{"http://127.0.0.1:1", "anon"}, storage, *clock,
                                          [this](AuthHttpRequest r) { return active(std::move(r)); });
    subscription = client->onAuthStateChange(
        [this](AuthChangeEvent e, const AuthSession*) { events.push_back(authChangeEventName(e)); });
  }
  // The subscription is dropped while the client that issued it still exists.
  void TearDown() override {
    subscription.reset();
    client.reset();
  }
  // Session expiry times are in seconds, while the clock counts milliseconds.
  int64_t nowS() const { return clock->nowMs() / 1000; }
  // Every request from now on is answered with body once the test resolves gate.
  Completion<void> gate;
  void holdAnswersUntilGate(std::string body) {
    // Records each request, then suspends until gate resolves. Every call made before that waits,
    // so concurrent refreshes overlap.
    active = ([this, body](AuthHttpRequest r) -> Task<HttpResponse> {
      script.requests.push_back(r);
      co_await gate;
      HttpResponse response;
      response.status = 200;
      response.body = body;
      co_return response;
    });
  }
  std::optional<std::string> stored(const std::string& key) const {
    auto it = secure->contents().find(key);
    // Reads the secure store directly, not through the storage wrapper, and gives nullopt when the
    // key is absent.
    return it == secure->contents().end() ? std::nullopt : std::optional(it->second);
  }
  void signIn(const std::string& access, const std::string& refresh, int64_t expiresAt) {
    // Scripts one successful answer and consumes it with a password sign-in, so the client holds a
    // session and one request is recorded.
    script.answers.push_back({200, sessionJson(access, refresh, expiresAt).dump()});
    const PasswordSignIn r = runSync(client->signInWithPassword("ann@example.test", "pw"));
    ASSERT_EQ(r.outcome, PasswordSignIn::Outcome::signedIn);
  }
};

TEST(AuthCallbackLinkTest, ReadsSessionsAndRefusesEverythingElse) {
  const std::string at = token("aal1");
  const std::string tail = "&refresh_token=r1&expires_in=3600&token_type=bearer";
  using K = CallbackLink::Kind;
  struct Case {
    std::string url;
    K kind;
    std::string type;
  };
  // The scheme is matched ignoring case, and a slash after the host is allowed; another scheme or
  // host is no callback. These are malformed: no fragment, no refresh token, a repeated access
  // token, a bad or NUL percent escape, a token type other than bearer, a negative expires_in, an
  // access token that is no JWT, or a non-numeric expires_at.
  const std::vector<Case> cases = {
      {"velkanstrom-tamlo://callback#access_token=" + at + tail + "&type=recovery", K::Session, "recovery"},
      {"velkanstrom-tamlo://callback/#access_token=" + at + tail + "&type=signup&expires_at=1700003600",
       K::Session, "signup"},
      {"VELKANSTROM-TAMLO://callback#access_token=" + at + tail, K::Session, ""},
      {"https://callback#access_token=" + at + tail, K::NotCallback, ""},
      {"velkanstrom-tamlo://share/abc", K::NotCallback, ""},
      {"velkanstrom-tamlo://callbackx#access_token=" + at + tail, K::NotCallback, ""},
      {"velkanstrom-tamlo://callback", K::Malformed, ""},
      {"velkanstrom-tamlo://callback#access_token=" + at + "&expires_in=3600&token_type=bearer", K::Malformed,
       ""},
      {"velkanstrom-tamlo://callback#access_token=" + at + tail + "&access_token=" + at, K::Malformed, ""},
      {"velkanstrom-tamlo://callback#access_token=" + at + tail + "&type=%zz", K::Malformed, ""},
      {"velkanstrom-tamlo://callback#access_token=" + at + tail + "&type=re%00covery", K::Malformed, ""},
      {"velkanstrom-tamlo://callback#access_token=" + at + "&refresh_token=r1&expires_in=3600&token_type=mac",
       K::Malformed, ""},
      {"velkanstrom-tamlo://callback#access_token=" + at +
           "&refresh_token=r1&expires_in=-5&token_type=bearer",
       K::Malformed, ""},
      {"velkanstrom-tamlo://callback#access_token=not-a-jwt" + tail, K::Malformed, ""},
      {"velkanstrom-tamlo://callback#access_token=" + at + tail + "&expires_at=soon", K::Malformed, ""},
  };
  for (const Case& c : cases) {
    const CallbackLink link = parseCallbackLink(c.url);
    EXPECT_EQ(link.kind, c.kind) << c.url;
    // Fields are compared only when both expected and actual are sessions, so a wrong kind is
    // reported once, by the check above.
    if (c.kind == K::Session && link.kind == K::Session) {
      EXPECT_EQ(link.accessToken, at);
      EXPECT_EQ(link.refreshToken, "r1");
      EXPECT_EQ(link.expiresIn, 3600);
      EXPECT_EQ(link.type, c.type);
    }
    if (link.kind == K::Malformed) {
      EXPECT_EQ(link.error.find(at), std::string::npos) << "never echoes a token";
    }
  }

  // The state this app put into the address comes back in the query.
  EXPECT_EQ(parseCallbackLink(callbackAddress("s1") + "#access_token=" + at + tail).state, "s1");
  EXPECT_EQ(parseCallbackLink(callbackAddress("") + "#access_token=" + at + tail).state, "");
  // The state is percent-decoded from the query, "%2B" giving "+", and other query fields are
  // ignored.
  EXPECT_EQ(parseCallbackLink("velkanstrom-tamlo://callback?x=1&state=a%2Bb#access_token=" + at + tail).state,
            "a+b");
  EXPECT_EQ(
      parseCallbackLink("velkanstrom-tamlo://callback#access_token=" + at + tail + "&state=forged").state, "")
      << "only the address's own query counts";

  const CallbackLink error = parseCallbackLink(
      "velkanstrom-tamlo://"
      "callback#error=access_denied&error_code=otp_expired&error_description=Email+link+is+"
      "invalid+or+has%20expired%0A%5Bauth%5D+forged");
  EXPECT_EQ(error.kind, K::Error);
  // "+" and "%20" become spaces, and the decoded line break becomes a space too. So
  // "has%20expired%0A%5Bauth%5D+forged" reads "has expired [auth] forged" on one line.
  EXPECT_EQ(error.error, "Email link is invalid or has expired [auth] forged")
      << "no line breaks from outside";
}

TEST(AuthSessionTest, AssuranceLevelsFromTokenAndFactors) {
  struct Case {
    std::string access;
    bool verifiedFactor;
    std::string current, next;
  };
  // current is the token's own level and is empty when the token cannot be read. next becomes aal2
  // with a verified factor even when the token is unreadable, as with "a.!!!.c". A payload that is
  // a JSON array reads as no level.
  const std::vector<Case> cases = {
      {token("aal1"), false, "aal1", "aal1"}, {token("aal1"), true, "aal1", "aal2"},
      {token("aal2"), true, "aal2", "aal2"},  {"garbage", false, "", ""},
      {"a.!!!.c", true, "", "aal2"},          {jwt(nlohmann::json::array({1, 2})), false, "", ""},
  };
  for (const Case& c : cases) {
    const AuthSession s = AuthSession::fromJson(sessionJson(c.access, "r", 0, c.verifiedFactor), 0);
    const AssuranceLevels levels = assuranceLevels(s);
    EXPECT_EQ(levels.current, c.current) << c.access;
    EXPECT_EQ(levels.next, c.next) << c.access;
  }
  // An unverified factor does not raise the next level.
  nlohmann::json j = sessionJson(token("aal1"), "r", 0);
  j["user"]["factors"] = {{{"id", "f"}, {"factor_type", "totp"}, {"status", "unverified"}}};
  // The unverified factor leaves next at aal1, equal to current, so reached() holds.
  EXPECT_TRUE(assuranceLevels(AuthSession::fromJson(j, 0)).reached());
  // A payload nested beyond reason is refused, not parsed.
  EXPECT_FALSE(jwtPayload("a." + base64Url(std::string(5000, '[')) + ".c").has_value());
}

TEST(AuthSessionTest, DocumentRoundTripAndRefusals) {
  nlohmann::json j = sessionJson(token("aal2"), "r9", 1'700'003'600, true);
  j["user"]["user_metadata"] = {{"display_name", "Ann"}};
  const AuthSession s = AuthSession::fromJson(j, 0);
  const std::string doc = s.toDocument();
  EXPECT_TRUE(isValidSession(doc));
  EXPECT_EQ(doc.rfind(R"({"access_token":)", 0), 0u);
  // The stored document parses back through fromJson with every field, metadata and factors
  // included.
  const AuthSession back = AuthSession::fromJson(nlohmann::json::parse(doc), 0);
  EXPECT_EQ(back.refreshToken, "r9");
  EXPECT_EQ(back.expiresAt, 1'700'003'600);
  EXPECT_EQ(back.user.userMetadata.at("display_name"), "Ann");
  ASSERT_EQ(back.user.factors.size(), 1u);
  EXPECT_TRUE(back.user.factors[0].verified());

  // expires_at is computed from expires_in when the answer has none.
  nlohmann::json noAt = j;
  noAt.erase("expires_at");
  // The second argument is now in milliseconds: 5,000,000 ms is 5,000 s, plus the answer's
  // expires_in of 3600.
  EXPECT_EQ(AuthSession::fromJson(noAt, 5'000'000).expiresAt, 5'000 + 3600);

  // Each required field, when missing, makes fromJson throw invalid_argument, as does an
  // expires_at of the wrong type.
  for (const char* bad : {"refresh_token", "access_token", "user"}) {
    nlohmann::json broken = j;
    broken.erase(bad);
    EXPECT_THROW(AuthSession::fromJson(broken, 0), std::invalid_argument) << bad;
  }
  nlohmann::json wrongType = j;
  wrongType["expires_at"] = "tomorrow";
  EXPECT_THROW(AuthSession::fromJson(wrongType, 0), std::invalid_argument);
}

TEST_F(AuthClientTest, RefreshesBeforeExpiryAndRetriesWhenUnreachable) {
  std::vector<std::string> tokens;
  AuthSubscription tokenSub =
      client->onAccessTokenChanged([&](const std::string& t) { tokens.push_back(t); });
  signIn(token("aal1", "first"), "r1", nowS() + 3600);
  EXPECT_EQ(events, (std::vector<std::string>{"signedIn"}));
  ASSERT_EQ(script.requests.size(), 1u);

  // Nothing happens until a minute before expiry.
  clock->advance(3600'000 - 60'000 - 1);
  EXPECT_EQ(script.requests.size(), 1u);

  // Scripted in order: an unreachable server (status 0 with the failure flag), a rate limit, then
  // a new session with r2 that expires 60 s later than the first.
  script.answers.push_back({0, "", true});
  script.answers.push_back(
      {429, R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})"});
  script.answers.push_back({200, sessionJson(token("aal1", "second"), "r2", nowS() + 3600 + 60).dump()});
  // Reaches the refresh point itself, where the first attempt finds the server unreachable.
  clock->advance(1);
  ASSERT_EQ(script.requests.size(), 2u) << "refresh due";
  EXPECT_EQ(script.requests[1].path, "/auth/v1/token?grant_type=refresh_token");
  EXPECT_NE(script.requests[1].body->find("\"r1\""), std::string::npos);
  EXPECT_TRUE(client->hasSession()) << "an unreachable server keeps the session";

  // The retry comes after 2000 ms: 1999 ms later nothing happens, and one more millisecond brings
  // the second attempt, which is rate-limited.
  clock->advance(1999);
  EXPECT_EQ(script.requests.size(), 2u);
  clock->advance(1);
  ASSERT_EQ(script.requests.size(), 3u) << "retried after two seconds";
  EXPECT_TRUE(client->hasSession()) << "too many requests is no refusal of the session";
  EXPECT_EQ(events, (std::vector<std::string>{"signedIn"}));

  // The third attempt, 4000 ms after the second, gets the new session, which is written to both
  // the main key and the backup.
  clock->advance(4000);
  ASSERT_EQ(script.requests.size(), 4u) << "retried after four more seconds";
  EXPECT_EQ(client->currentSession()->refreshToken, "r2");
  EXPECT_EQ(events, (std::vector<std::string>{"signedIn", "tokenRefreshed"}));
  EXPECT_EQ(tokens, (std::vector<std::string>{"", token("aal1", "first"), token("aal1", "second")}));
  EXPECT_NE(stored("sb-test-auth-token")->find("r2"), std::string::npos);
  EXPECT_NE(stored("sb-test-auth-token_backup")->find("r2"), std::string::npos);

  // A refused refresh ends the session, and the backup of the same tokens
  // with it (nothing could recover from it), before anyone hears of it.
  script.answers.push_back(
      {400, R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})"});
  log::Capture capture;
  bool backupAtSignOut = true;
  // Notes at the moment of signedOut whether the backup still exists, to show it is deleted before
  // listeners hear.
  AuthSubscription ended = client->onAuthStateChange([&](AuthChangeEvent e, const AuthSession*) {
    if (e == AuthChangeEvent::signedOut) backupAtSignOut = stored("sb-test-auth-token_backup").has_value();
  });
  // An hour on passes the new session's refresh point, and the scripted refusal ends the session.
  clock->advance(3600'000);
  EXPECT_FALSE(client->hasSession());
  EXPECT_EQ(events.back(), "signedOut");
  EXPECT_EQ(tokens.back(), "");
  EXPECT_FALSE(stored("sb-test-auth-token"));
  EXPECT_FALSE(stored("sb-test-auth-token_backup"));
  EXPECT_FALSE(backupAtSignOut);
  // lastSessionEnd keeps that the server refused the refresh and the level of the session that
  // ended.
  EXPECT_TRUE(client->lastSessionEnd().refusedByServer);
  EXPECT_EQ(client->lastSessionEnd().level, "aal1");
  EXPECT_TRUE(capture.contains("[auth] token refresh refused: Invalid Refresh Token"));
  EXPECT_EQ(clock->pendingCount(), 0u) << "no refresh timer without a session";
}

TEST_F(AuthClientTest, ConcurrentRefreshesShareOneRequest) {
  signIn(token("aal1"), "r1", nowS() + 3600);
  // Turning automatic refresh off leaves only the two explicit calls to make requests.
  client->setAutoRefresh(false);
  holdAnswersUntilGate(sessionJson(token("aal1", "new"), "r2", nowS() + 3600).dump());
  Completion<AuthSession> a = start(client->refreshSession());
  Completion<AuthSession> b = start(client->refreshSession());
  gate.resolve();
  // Both calls were waiting on the one held request when the gate opened.
  ASSERT_TRUE(a.isDone() && b.isDone());
  EXPECT_EQ(a.get().refreshToken, "r2");
  EXPECT_EQ(b.get().refreshToken, "r2");
  EXPECT_EQ(script.requests.size(), 2u) << "sign-in and one refresh";
}

TEST_F(AuthClientTest, RefreshAnsweredAfterTheClientWentEndsEveryWaiter) {
  signIn(token("aal1"), "r1", nowS() + 3600);
  client->setAutoRefresh(false);
  holdAnswersUntilGate(sessionJson(token("aal1", "new"), "r2", nowS() + 3600).dump());
  Completion<AuthSession> a = start(client->refreshSession());
  Completion<AuthSession> b = start(client->refreshSession());
  subscription.reset();
  // The client is destroyed while its refresh is still held. Resolving the gate afterwards must
  // finish both waiters with CancelledError rather than leave them suspended.
  client.reset();
  gate.resolve();
  ASSERT_TRUE(a.isDone() && b.isDone()) << "a waiter left hanging keeps its caller's frame forever";
  EXPECT_THROW(a.get(), CancelledError);
  EXPECT_THROW(b.get(), CancelledError);
}

TEST_F(AuthClientTest, ConcurrentRecoveriesOfOneBackupRefreshOnce) {
  // Only an already expired backup is stored, so recovery must refresh it; both concurrent
  // recoveries share that one request and one signedIn event.
  runSync(secure->write("sb-test-auth-token_backup", sessionJson(token("aal1"), "r1", nowS() - 10).dump()));
  holdAnswersUntilGate(sessionJson(token("aal1"), "r2", nowS() + 3600).dump());
  Completion<bool> a = start(client->tryRecoverSession());
  Completion<bool> b = start(client->tryRecoverSession());
  gate.resolve();
  ASSERT_TRUE(a.isDone() && b.isDone());
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(script.requests.size(), 1u) << "the backup's refresh token is used once";
  EXPECT_EQ(events, (std::vector<std::string>{"signedIn"}));
}

TEST_F(AuthClientTest, StartUpRestoresRefreshesOrEndsStoredSessions) {
  const std::string K = "sb-test-auth-token";
  struct Case {
    const char* name;
    nlohmann::json stored;
    std::vector<ScriptedTransport::Answer> answers;
    bool signedIn;
    bool keptK;
  };
  // Each case starts a fresh client on its own store. An unexpired session is kept with no
  // request, and an expired one is refreshed, kept when the server is unreachable, and deleted
  // when refused. An aal1 session with a verified factor is logged out on the server and deleted.
  const std::vector<Case> cases = {
      {"unexpired: no request", sessionJson(token("aal1"), "r1", nowS() + 3600), {}, true, true},
      {"expired: refreshed",
       sessionJson(token("aal1"), "r1", nowS() - 10),
       {{200, sessionJson(token("aal1"), "r2", nowS() + 3600).dump()}},
       true,
       true},
      {"expired and refused",
       sessionJson(token("aal1"), "r1", nowS() - 10),
       {{400, R"({"msg":"gone"})"}},
       false,
       false},
      {"expired, server unreachable",
       sessionJson(token("aal1"), "r1", nowS() - 10),
       {{0, "", true}},
       true,
       true},
      {"aal1 with a verified factor: ended on the server too",
       sessionJson(token("aal1"), "r1", nowS() + 3600, true),
       {{204, ""}},
       false,
       false},
  };
  for (const Case& c : cases) {
    auto store = makeInMemorySecureStore();
    runSync(store->write(K, c.stored.dump()));
    auto storage2 = std::make_shared<ResilientLocalStorage>(K, store, makeInMemoryPreferenceStore());
    ScriptedTransport s;
    s.answers.assign(c.answers.begin(), c.answers.end());
    // Shares the fixture's clock but not its store or transport.
    AuthClient restored(BackendEndpoint{"http://127.0.0.1:1", "anon"}, storage2, *clock, s.transport());
    log::Capture capture;
    runSync(restored.initialize());
    EXPECT_EQ(restored.hasSession(), c.signedIn) << c.name;
    EXPECT_EQ(store->contents().count(K) == 1, c.keptK) << c.name;
    // Each case uses exactly its scripted answers, no more.
    EXPECT_EQ(s.requests.size(), c.answers.size()) << c.name;
    // The refresh token never reaches the log.
    EXPECT_FALSE(capture.contains("r1")) << c.name;
  }
}

// Quitting at the code screen left a session waiting for its second
// factor: the next start deletes both stored copies and revokes it.
TEST_F(AuthClientTest, AnUnfinishedSessionIsDeletedAndRevokedAtStart) {
  const std::string K = "sb-test-auth-token";
  const std::string document = sessionJson(token("aal1", "half"), "r1", nowS() + 3600, true).dump();
  auto store = makeInMemorySecureStore();
  // Only the backup is written; initializing the storage copies it to the main key, as the next
  // check confirms.
  runSync(store->write(K + "_backup", document));
  auto storage2 = std::make_shared<ResilientLocalStorage>(K, store, makeInMemoryPreferenceStore());
  runSync(storage2->initialize());
  ASSERT_EQ(store->contents().count(K), 1u) << "the backup is restored at start";
  ScriptedTransport s;
  s.answers.push_back({204, ""});
  AuthClient restored(BackendEndpoint{"http://127.0.0.1:1", "anon"}, storage2, *clock, s.transport());
  runSync(restored.initialize());
  EXPECT_FALSE(restored.hasSession());
  EXPECT_EQ(store->contents().count(K), 0u);
  EXPECT_EQ(store->contents().count(K + "_backup"), 0u);
  // The single request is a logout with scope=local, and it carries the half session's access
  // token as the bearer.
  ASSERT_EQ(s.paths(), std::vector<std::string>{"POST /auth/v1/logout?scope=local"});
  bool bearer = false;
  for (const auto& [name, value] : s.requests.front().headers)
    bearer = bearer || (name == "Authorization" && value == "Bearer " + token("aal1", "half"));
  EXPECT_TRUE(bearer);
}

TEST_F(AuthClientTest, RecoveryLinkGivesSessionAndEvent) {
  // Before taking the recovery link's session, the client asks the server for the user with the
  // link's token; the scripted user answer supplies the e-mail.
  script.answers.push_back({200, userJson().dump()});
  const std::string at = token("aal1", "recovery");
  log::Capture capture;
  const CallbackOutcome ok = runSync(
      client->handleCallbackLink("velkanstrom-tamlo://callback#access_token=" + at +
                                 "&refresh_token=rr&expires_in=3600&token_type=bearer&type=recovery"));
  EXPECT_EQ(ok.kind, CallbackOutcome::Kind::passwordRecovery);
  EXPECT_EQ(events, (std::vector<std::string>{"passwordRecovery"}));
  ASSERT_EQ(script.requests.size(), 1u);
  EXPECT_EQ(script.requests[0].path, "/auth/v1/user");
  EXPECT_EQ(client->currentUser()->email, "ann@example.test");
  EXPECT_NE(stored("sb-test-auth-token")->find("rr"), std::string::npos);

  // A refused token, an error link and a foreign link: no session change, no crash.
  script.answers.push_back({401, R"({"msg":"invalid JWT"})"});
  const CallbackOutcome refused = runSync(
      client->handleCallbackLink("velkanstrom-tamlo://callback#access_token=" + token("aal1", "other") +
                                 "&refresh_token=r3&expires_in=3600&token_type=bearer&type=signup"));
  EXPECT_EQ(refused.kind, CallbackOutcome::Kind::failed);
  EXPECT_EQ(refused.error, "invalid JWT");
  const CallbackOutcome error = runSync(client->handleCallbackLink(
      "velkanstrom-tamlo://callback#error=access_denied&error_description=expired"));
  EXPECT_EQ(error.kind, CallbackOutcome::Kind::failed);
  EXPECT_EQ(error.error, "expired");
  // A link that is not a callback is ignored.
  EXPECT_EQ(runSync(client->handleCallbackLink("https://example.test/#access_token=x")).kind,
            CallbackOutcome::Kind::ignored);
  EXPECT_EQ(client->currentSession()->refreshToken, "rr");
  // Only the recovery link raised an event, and neither token was logged.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_FALSE(capture.contains(at));
  EXPECT_FALSE(capture.contains("rr"));
}

// The approval sees the link's user as the server confirmed it; a no
// leaves the signed-in session, its stored copy and the events as they were.
TEST_F(AuthClientTest, ACallbackLinkTheApprovalRefusesChangesNothing) {
  signIn(token("aal1", "mine"), "r-mine", nowS() + 3600);
  const auto before = stored("sb-test-auth-token");
  const std::string link = callbackAddress("st") + "#access_token=" + token("aal1", "theirs") +
                           "&refresh_token=r-theirs&expires_in=3600&token_type=bearer&type=signup";
  std::vector<std::string> asked;
  // Builds an approval that records the link's state and the confirmed user's e-mail, then answers
  // yes or no.
  const auto answer = [&](bool yes) {
    return [&asked, yes](const CallbackLink& l, const AuthUser& u) -> Task<bool> {
      asked.push_back(l.state + "/" + u.email);
      co_return yes;
    };
  };
  script.answers.push_back({200, userJson().dump()});
  // The user check still runs and the approval sees its answer, but a no keeps the signed-in
  // session r-mine.
  EXPECT_EQ(runSync(client->handleCallbackLink(link, answer(false))).kind, CallbackOutcome::Kind::declined);
  EXPECT_EQ(asked, std::vector<std::string>{"st/ann@example.test"});
  EXPECT_EQ(client->currentSession()->refreshToken, "r-mine");
  EXPECT_EQ(stored("sb-test-auth-token"), before);
  EXPECT_EQ(events, (std::vector<std::string>{"signedIn"}));

  script.answers.push_back({200, userJson().dump()});
  // A yes replaces the session with the link's and announces a second signedIn.
  EXPECT_EQ(runSync(client->handleCallbackLink(link, answer(true))).kind, CallbackOutcome::Kind::signedIn);
  EXPECT_EQ(client->currentSession()->refreshToken, "r-theirs");
  EXPECT_EQ(events, (std::vector<std::string>{"signedIn", "signedIn"}));
}

TEST_F(AuthClientTest, UnexpiredBackupIsAdoptedUnlessItWaitsForTheSecondFactor) {
  const std::string B = "sb-test-auth-token_backup";
  runSync(secure->write(B, sessionJson(token("aal1"), "r1", nowS() + 3600, true).dump()));
  // A backup with a verified factor but an aal1 token is waiting for its second factor, so it is
  // refused and deleted.
  EXPECT_FALSE(runSync(client->tryRecoverSession()));
  EXPECT_FALSE(client->hasSession());
  EXPECT_FALSE(stored(B)) << "a session waiting for its factor is not kept";

  runSync(secure->write(B, sessionJson(token("aal2"), "r2", nowS() + 3600, true).dump()));
  // The same backup at aal2 is adopted with no request because it has not expired.
  EXPECT_TRUE(runSync(client->tryRecoverSession()));
  EXPECT_EQ(client->currentSession()->refreshToken, "r2");
  EXPECT_TRUE(stored("sb-test-auth-token")) << "adopted and stored";
  EXPECT_TRUE(script.requests.empty()) << "unexpired copies need no request";
  EXPECT_TRUE(runSync(client->tryRecoverSession())) << "with a session: true at once";
}

TEST_F(AuthClientTest, SignInOutcomesAndSignOutOrder) {
  using O = PasswordSignIn::Outcome;
  struct Case {
    ScriptedTransport::Answer answer;
    O outcome;
  };
  // Both error body forms are read: error_code with msg, and error with error_description. A 200
  // that holds only a user and no session means the e-mail is unconfirmed, a 503 counts as a
  // network failure, and an unknown answer such as 422 is a plain failure.
  const std::vector<Case> cases = {
      {{400, R"({"code":400,"error_code":"email_not_confirmed","msg":"Email not confirmed"})"},
       O::emailNotConfirmed},
      {{200, userJson().dump()}, O::emailNotConfirmed},
      {{400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"},
       O::invalidCredentials},
      {{429, R"({"code":429,"error_code":"over_request_rate_limit","msg":"Too many"})"}, O::rateLimited},
      {{0, "", true}, O::networkError},
      {{503, "busy"}, O::networkError},
      {{400, R"({"error":"invalid_grant","error_description":"Invalid login credentials"})"},
       O::invalidCredentials},
      {{400, R"({"error":"invalid_grant","error_description":"Email not confirmed"})"}, O::emailNotConfirmed},
      {{422, R"({"msg":"odd"})"}, O::failed},
  };
  for (const Case& c : cases) {
    script.answers.push_back(c.answer);
    const PasswordSignIn r = runSync(client->signInWithPassword("a@example.test", "pw"));
    EXPECT_EQ(r.outcome, c.outcome) << c.answer.body;
    // Every outcome here carries an error text and leaves the client signed out and silent.
    EXPECT_TRUE(r.error.has_value());
    EXPECT_FALSE(client->hasSession());
  }
  EXPECT_TRUE(events.empty());

  // Sign-out: the local session is gone and announced before the server is asked;
  // a server that no longer knows the session is no failure.
  signIn(token("aal1"), "r1", nowS() + 3600);
  bool localGoneFirst = false;
  // The replaced transport checks, at the moment the server is asked, that the session is already
  // gone, announced and unstored, then answers 404.
  active = ([&](AuthHttpRequest r) -> Task<HttpResponse> {
    localGoneFirst = !client->hasSession() && events.back() == "signedOut" && !stored("sb-test-auth-token");
    script.requests.push_back(r);
    HttpResponse response;
    response.status = 404;
    co_return response;
  });
  // The 404 does not make signOut throw.
  EXPECT_NO_THROW(runSync(client->signOut(SignOutScope::global)));
  EXPECT_TRUE(localGoneFirst);
  EXPECT_EQ(script.requests.back().path, "/auth/v1/logout?scope=global");
}

}  // namespace
}  // namespace tamlo::platform::backend
