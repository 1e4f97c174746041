/*
 * Tests the in-memory secure store and the FallbackSecureStore wrapper around it, running each
 * coroutine call to completion with runSync. setFailure on the in-memory store makes later calls
 * throw a chosen error kind, and that kind decides what the wrapper does. An unreachable error,
 * here a timeout, switches the wrapper to memory for the rest of its life and logs one line that
 * never contains a secret. A plain failure is rethrown and leaves the wrapper on the primary
 * store.
 */
#include "platform/secure_store.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/run_loop.h"

namespace tamlo::platform {
namespace {

using tamlo::testing::runSync;

TEST(SecureStore, InMemoryRoundTripAndInjectedFailures) {
  auto store = makeInMemorySecureStore();
  EXPECT_EQ(runSync(store->read("session")), std::nullopt);
  runSync(store->write("session", "s1"));
  // The second write replaces the first, so the read below returns "s2".
  runSync(store->write("session", "s2"));
  EXPECT_EQ(runSync(store->read("session")), "s2");
  runSync(store->remove("session"));
  runSync(store->remove("session"));  // removing a missing key is fine
  EXPECT_EQ(runSync(store->read("session")), std::nullopt);

  for (auto kind : {SecureStoreError::Kind::Unavailable, SecureStoreError::Kind::Timeout,
                    SecureStoreError::Kind::Failed}) {
    store->setFailure(kind);
    try {
      runSync(store->write("k", "v"));
      ADD_FAILURE() << "no error";
    } catch (const SecureStoreError& e) {
      EXPECT_EQ(e.kind(), kind);
      // Unavailable and Timeout report unreachable and only Failed does not; the fallback tests
      // depend on this split to choose between switching to memory and rethrowing.
      EXPECT_EQ(e.unreachable(), kind != SecureStoreError::Kind::Failed);
    }
  }
  // Passing nullopt clears the injected failure; every write of "k" above threw, so nothing was
  // stored.
  store->setFailure(std::nullopt);
  EXPECT_EQ(runSync(store->read("k")), std::nullopt);
}

TEST(SecureStore, FallbackKeepsValuesInMemoryAfterTheServiceIsUnreachable) {
  log::Capture capture;
  auto primary = makeInMemorySecureStore();
  FallbackSecureStore store(primary);
  runSync(store.write("a", "in keyring"));
  // With no failure set, the wrapper writes through to the primary, which is checked through
  // contents().
  EXPECT_EQ(primary->contents().at("a"), "in keyring");

  primary->setFailure(SecureStoreError::Kind::Timeout);
  // The write times out on the primary, but instead of throwing, the wrapper switches to memory
  // and keeps the value there.
  runSync(store.write("session", "secret-token"));
  EXPECT_TRUE(store.usingMemory());
  EXPECT_EQ(runSync(store.read("session")), "secret-token");
  runSync(store.remove("session"));
  EXPECT_EQ(runSync(store.read("session")), std::nullopt);

  // Once fallen back it stays in memory: no more waits on the service.
  const int callsBefore = primary->callCount();
  primary->setFailure(std::nullopt);
  runSync(store.write("b", "v"));
  // The call count is unchanged even though the primary works again, so the wrapper has stopped
  // calling it.
  EXPECT_EQ(primary->callCount(), callsBefore);

  // The whole capture is exactly one line: the switch message followed by the error's text.
  EXPECT_EQ(capture.text(),
            "[SecureStore] no secret service answered; secrets are kept in memory for this run: "
            "secure store timed out\n");
  EXPECT_FALSE(capture.contains("secret-token"));
}

TEST(SecureStore, FallbackPassesOtherFailuresThrough) {
  auto primary = makeInMemorySecureStore();
  FallbackSecureStore store(primary);
  primary->setFailure(SecureStoreError::Kind::Failed);
  EXPECT_THROW(runSync(store.read("k")), SecureStoreError);
  // Failed is not an unreachable error, so it is rethrown and the wrapper stays on the primary.
  EXPECT_FALSE(store.usingMemory());
}

}  // namespace
}  // namespace tamlo::platform
