// Which callback links may change the signed-in account without a question:
// only the ones this app asked a mail for (a state it issued, once, within
// its week).
#include "accounts/callback_states.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/preference_store.h"

namespace tamlo::accounts {
namespace {

TEST(CallbackStates, AStateCountsOnceWhileFreshAndSurvivesARestart) {
  auto prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock(1'700'000'000'000);
  CallbackStates states(*prefs, clock);
  const std::string a = states.issue(), b = states.issue();
  EXPECT_NE(a, b);
  EXPECT_GE(a.size(), 32u) << "not guessable";

  // Another start of the app over the same preferences knows them.
  CallbackStates later(*prefs, clock);
  EXPECT_TRUE(later.consume(b));
  EXPECT_FALSE(later.consume(b)) << "used up";
  EXPECT_FALSE(later.consume("")) << "a link without a state";
  EXPECT_FALSE(later.consume("guess"));

  clock.advance(CallbackStates::kKeepMs + 1);
  EXPECT_FALSE(later.consume(a)) << "too old";

  std::string first = states.issue();
  for (std::size_t i = 0; i < CallbackStates::kMaxKept; ++i) states.issue();
  EXPECT_FALSE(states.consume(first)) << "the oldest goes when too many are kept";

  prefs->setString("auth_callback_states", "{not json");
  EXPECT_FALSE(states.consume("x"));
  EXPECT_TRUE(states.consume(states.issue())) << "a broken entry is replaced, not fatal";
}

TEST(CallbackStates, OnlyReplacingTheSignedInAccountUnaskedNeedsTheUsersYes) {
  const std::string me = "u-me";
  const struct {
    const char* what;
    bool issuedHere;
    const std::string* signedIn;
    const char* linkUser;
    bool ask;
  } cases[] = {
      {"our own sign-up link", true, nullptr, "u-new", false},
      {"our link for another account", true, &me, "u-other", false},
      {"the signed-in account's own link", false, &me, "u-me", false},
      {"a foreign link while signed in", false, &me, "u-other", true},
      {"a sign-up made elsewhere, signed out", false, nullptr, "u-other", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(linkNeedsConsent(c.issuedHere, c.signedIn, c.linkUser), c.ask) << c.what;
}

}  // namespace
}  // namespace tamlo::accounts
