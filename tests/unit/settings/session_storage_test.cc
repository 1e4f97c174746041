/*
 * Tests for ResilientLocalStorage, which keeps an auth session in a secure store under a key and a
 * "_backup" copy, and moves an older session out of the preference store on start. It also covers
 * the free helpers isValidSession and supabaseSessionKeyFor. Each storage case builds a Fixture,
 * so the storage and the test share one in-memory secure store and one preference store: the test
 * seeds them, runs initialize() or a call through runSync, then inspects the raw contents. The
 * tests expect migration to run once, restore from the backup when the main session is unusable,
 * and keep the backup except inside an ExplicitSignOutScope. An unavailable store at start should
 * give a signed-out state, while later store failures should reach the caller; log captures check
 * that no token text is ever written.
 */
#include <gtest/gtest.h>

#include "accounts/resilient_local_storage.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "support/run_loop.h"
#include "unit/settings/fake_preference_store.h"

namespace tamlo {
namespace {

using testing::runSync;
// The session key these tests use; B below is the name the storage is expected to give its backup
// slot.
const std::string K = "sb-proj-auth-token";
const std::string B = K + "_backup";
// The token values "a1" and "r2" in these sessions are the substrings the log checks search for.
const std::string kSessionA = R"({"access_token":"a1","refresh_token":"r1","user":{"id":"u"}})";
const std::string kSessionB = R"({"access_token":"a2","refresh_token":"r2"})";

// The table expects a session to be valid only when it is a top-level JSON object with both token
// keys. Arrays, nested objects, plain strings, truncated text and a very deep run of brackets must
// all give false rather than fail.
TEST(SessionStorageTest, ValidSessionShape) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {kSessionA, true},
      {R"({"access_token":null,"refresh_token":5})", true},  // values are not checked
      {"", false},
      {"{}", false},
      {R"({"access_token":"a"})", false},
      {R"({"refresh_token":"r"})", false},
      {R"([{"access_token":"a","refresh_token":"r"}])", false},
      {R"({"inner":{"access_token":"a","refresh_token":"r"}})", false},
      {R"("access_token refresh_token")", false},
      {R"({"access_token":"a","refresh_token":"r")", false},  // cut short
      {std::string(100000, '['), false},
  };
  // Only the first 60 characters go into the failure message, so the 100000-character case does
  // not flood the output.
  for (const Case& c : cases) EXPECT_EQ(isValidSession(c.text), c.valid) << c.text.substr(0, 60);
}

TEST(SessionStorageTest, KeyFromEndpoint) {
  EXPECT_EQ(supabaseSessionKeyFor("https://abcdefgh.supabase.co"), "sb-abcdefgh-auth-token");
  EXPECT_EQ(supabaseSessionKeyFor("http://127.0.0.1:54321"), "sb-127-auth-token");
  EXPECT_EQ(supabaseSessionKeyFor("http://localhost:54321/"), "sb-localhost-auth-token");
}

// Members are initialised in declaration order, so secure and prefs exist before storage is built
// over them. The test and the storage therefore see the same two stores.
struct Fixture {
  std::shared_ptr<platform::InMemorySecureStore> secure = platform::makeInMemorySecureStore();
  std::shared_ptr<testing::FakePreferenceStore> prefs = std::make_shared<testing::FakePreferenceStore>();
  ResilientLocalStorage storage{K, secure, prefs};

  // Reads the secure store directly, bypassing the storage's validation, and gives nullopt when
  // the key is absent.
  std::optional<std::string> secureAt(const std::string& key) const {
    auto it = secure->contents().find(key);
    return it == secure->contents().end() ? std::nullopt : std::optional(it->second);
  }
  // Writes through the store's async API and waits, so a value is present before the storage under
  // test runs.
  void seedSecure(const std::string& key, const std::string& value) { runSync(secure->write(key, value)); }
};

// prefK and prefB are the old session and backup in preferences; secureK and secureB are what the
// secure store already holds. Example: an old session "" is not migrated and both preference keys
// stay (prefKeysGone false). When the secure store already holds a valid session, it wins, yet the
// old preference keys are still removed.
TEST(SessionStorageTest, InitializeMigratesAndRestores) {
  struct Case {
    const char* name;
    std::optional<std::string> prefK, prefB, secureK, secureB;
    std::optional<std::string> wantK, wantB;
    bool prefKeysGone;
    bool hasToken;
  };
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, {}, {}, {}, {}, {}, true, false},
      {"old session moves to both keys", kSessionA, {}, {}, {}, kSessionA, kSessionA, true, true},
      {"old backup that is valid becomes the backup",
       kSessionA,
       kSessionB,
       {},
       {},
       kSessionA,
       kSessionB,
       true,
       true},
      {"old backup that is invalid is replaced by the session",
       kSessionA,
       "{}",
       {},
       {},
       kSessionA,
       kSessionA,
       true,
       true},
      {"secure store already signed in: left alone", kSessionB, kSessionB, kSessionA, kSessionA, kSessionA,
       kSessionA, true, true},
      {"empty old session: nothing happens", "", kSessionB, {}, {}, {}, {}, false, false},
      {"secure session invalid, backup valid: backup restored",
       {},
       {},
       "{}",
       kSessionB,
       kSessionB,
       kSessionB,
       true,
       true},
      {"session missing, backup valid: backup restored",
       {},
       {},
       {},
       kSessionB,
       kSessionB,
       kSessionB,
       true,
       true},
      {"both invalid: nothing restored",
       {},
       {},
       "{}",
       R"({"access_token":"x"})",
       "{}",
       R"({"access_token":"x"})",
       true,
       false},
  };
  // A new Fixture per case, so no store contents or storage state carry over between cases.
  for (const Case& c : cases) {
    Fixture f;
    if (c.prefK) f.prefs->values[K] = *c.prefK;
    if (c.prefB) f.prefs->values[B] = *c.prefB;
    if (c.secureK) f.seedSecure(K, *c.secureK);
    if (c.secureB) f.seedSecure(B, *c.secureB);
    log::Capture logs;
    runSync(f.storage.initialize());
    EXPECT_EQ(f.secureAt(K), c.wantK) << c.name;
    EXPECT_EQ(f.secureAt(B), c.wantB) << c.name;
    // True only when both the session and the backup key are gone from preferences.
    EXPECT_EQ(!f.prefs->containsKey(K) && !f.prefs->containsKey(B), c.prefKeysGone) << c.name;
    EXPECT_EQ(runSync(f.storage.hasAccessToken()), c.hasToken) << c.name;
    EXPECT_FALSE(logs.contains("a1") || logs.contains("r2")) << c.name << ": tokens never logged";
  }
}

// After the first start removes the old preference key, a second start finds nothing to migrate.
// So it logs nothing and keeps the newer session persisted in between.
TEST(SessionStorageTest, MigrationRunsOnce) {
  Fixture f;
  f.prefs->values[K] = kSessionA;
  log::Capture logs;
  runSync(f.storage.initialize());
  EXPECT_TRUE(logs.contains("[auth] Session moved"));
  // The user signs in elsewhere in the meantime; a second start must not bring
  // the old session back.
  runSync(f.storage.persistSession(kSessionB));
  log::Capture second;
  // A second instance over the same stores acts as the next app start.
  ResilientLocalStorage again(K, f.secure, f.prefs);
  runSync(again.initialize());
  EXPECT_EQ(second.text(), "");
  // accessToken() is expected to give back the whole stored session text, not just its
  // access_token field.
  EXPECT_EQ(runSync(again.accessToken()), kSessionB);
}

// Persisting writes both slots. A plain removal clears only the main slot, while a removal inside
// ExplicitSignOutScope clears both, and the flag drops back to false when the scope ends.
TEST(SessionStorageTest, PersistAndRemoveKeepTheBackupUnlessSigningOut) {
  Fixture f;
  runSync(f.storage.persistSession(kSessionA));
  EXPECT_EQ(f.secureAt(K), kSessionA);
  EXPECT_EQ(f.secureAt(B), kSessionA);

  runSync(f.storage.removePersistedSession());
  EXPECT_EQ(f.secureAt(K), std::nullopt);
  EXPECT_EQ(runSync(f.storage.backupSession()), kSessionA) << "the client's own removal keeps the backup";

  runSync(f.storage.persistSession(kSessionB));
  {
    ExplicitSignOutScope signingOut(f.storage);
    runSync(f.storage.removePersistedSession());
  }
  EXPECT_FALSE(f.storage.explicitSignOut());
  EXPECT_EQ(f.secureAt(K), std::nullopt);
  EXPECT_EQ(f.secureAt(B), std::nullopt);

  // backupSession() validates what it reads, so a backup of "{}" is reported as absent even though
  // the key exists.
  f.seedSecure(B, "{}");
  EXPECT_EQ(runSync(f.storage.backupSession()), std::nullopt) << "an invalid backup is no backup";
  runSync(f.storage.clearBackup());
  EXPECT_EQ(f.secureAt(B), std::nullopt);
}

// Runs with and without an old preference session. Initialize must not throw, must report the
// store as unavailable, must give no token, must log exactly one "[auth] " line, and must leave
// the old preference session for a later start.
TEST(SessionStorageTest, UnreachableSecureStoreStartsSignedOutAndKeepsTheBackup) {
  for (bool withOldSession : {false, true}) {
    Fixture f;
    f.seedSecure(K, kSessionA);
    f.seedSecure(B, kSessionA);
    if (withOldSession) f.prefs->values[K] = kSessionB;
    f.secure->setUnavailable(true);
    log::Capture logs;
    EXPECT_NO_THROW(runSync(f.storage.initialize()));
    EXPECT_TRUE(f.storage.storeUnavailable());
    EXPECT_FALSE(runSync(f.storage.hasAccessToken()));
    EXPECT_EQ(runSync(f.storage.accessToken()), std::nullopt);
    // One line, naming no token.
    EXPECT_EQ(std::count(logs.text().begin(), logs.text().end(), '\n'), 1) << logs.text();
    EXPECT_TRUE(logs.contains("[auth] ")) << logs.text();
    EXPECT_FALSE(logs.contains("a1") || logs.contains("a2"));
    EXPECT_EQ(f.prefs->containsKey(K), withOldSession) << "the old session stays for the next start";

    // The store comes back: the backup is still there, the next start restores it.
    f.secure->setUnavailable(false);
    EXPECT_EQ(f.secureAt(B), kSessionA);
    // With the store back, a fresh instance sees the secure session that was untouched while the
    // store was unreachable.
    ResilientLocalStorage nextRun(K, f.secure, f.prefs);
    runSync(nextRun.initialize());
    EXPECT_TRUE(runSync(nextRun.hasAccessToken()));
  }
}

// Once initialize has succeeded, store errors are expected to propagate as SecureStoreError rather
// than be hidden, and calls work again after the store recovers.
TEST(SessionStorageTest, AStoreFailingLaterStillReachesTheCaller) {
  Fixture f;
  runSync(f.storage.initialize());
  f.secure->setUnavailable(true);
  EXPECT_THROW(runSync(f.storage.persistSession(kSessionA)), platform::SecureStoreError);
  EXPECT_THROW(runSync(f.storage.hasAccessToken()), platform::SecureStoreError);
  f.secure->setUnavailable(false);
  runSync(f.storage.persistSession(kSessionA));
  EXPECT_TRUE(runSync(f.storage.hasAccessToken()));
}

}  // namespace
}  // namespace tamlo
