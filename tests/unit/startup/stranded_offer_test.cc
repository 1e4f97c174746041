// The offer of stored trees the account cannot see, and its silent sweep.
#include "app/stranded_offer.h"

#include <gtest/gtest.h>

#include "app/local_data_texts.h"
#include "l10n/app_localizations.h"

#include "notifications/notification_service.h"
#include "support/run_loop.h"
#include "teams/team_access.h"
#include "unit/startup/startup_fixtures.h"

namespace tamlo {
namespace {

using platform::Task;
using tamlo::testing::runSync;
using testing::rootWith;
using testing::task;

// Account id of the signed-in user; its tree is stored under the root key prefix followed by this
// id.
const std::string kUser = "u1";
// Same prefix but a different account id, so the offer treats this tree as another account's.
const std::string kOtherKey = "velkanstrom.root.v1.u2";

// Wires a RootPageState and a StrandedOffer to a GuardedStore and to lambda ports that record
// prompts, answer with `answer`, report server-known ids from serverIds, and count syncs and kept
// copies.
struct StrandedFixture : ::testing::Test {
  platform::FakeClock clock;
  std::shared_ptr<testing::GuardedStore> store = std::make_shared<testing::GuardedStore>();
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  InactiveNotificationService notifications;
  RootPageState state{store, clock, teams, notifications};
  std::set<std::string> serverIds;
  std::vector<std::pair<std::string, bool>> asked;  // key, adoptable
  LocalDataChoice answer = LocalDataChoice::later;
  int syncs = 0;
  int kept = 0;
  StrandedOffer offer{
      state, *store, teams,
      StrandedOfferPorts{[this](const StrandedLocalTree& t, bool adoptable) -> Task<LocalDataChoice> {
                           asked.emplace_back(t.key, adoptable);
                           co_return answer;
                         },
                         [](int64_t) -> Task<bool> { co_return true; },
                         [this](std::vector<std::string> ids) -> Task<std::set<std::string>> {
                           std::set<std::string> known;
                           for (auto& id : ids)
                             if (serverIds.count(id)) known.insert(id);
                           co_return known;
                         },
                         [this]() -> Task<void> {
                           ++syncs;
                           co_return;
                         },
                         [this] { ++kept; }}};

  // Writes the encoded tree straight to the store, bypassing RootPageState, as if an earlier run
  // had left it.
  void put(const std::string& key, const TodoNodePtr& tree) {
    store->setString(key, encodeTreeDocument(*tree));
  }
};

// The signed-out copy matches the loaded tree (same id, updatedAt 100) and the server knows "a",
// so the sweep deletes it without asking; kOtherKey has the same content yet survives.
TEST_F(StrandedFixture, SweepRemovesOnlyAnUnchangedSignedOutTreeTheServerHas) {
  put("velkanstrom.root.v1." + kUser, rootWith({task("a", {.updatedAt = 100})}));
  put(kOtherKey, rootWith({task("a", {.updatedAt = 100})}));
  serverIds = {"a"};
  state.loadLocal(kUser);
  put(kSignedOutTreeKey, rootWith({task("a", {.updatedAt = 100})}));  // written after the load
  runSync(offer.offer(kUser));
  EXPECT_FALSE(store->getString(kSignedOutTreeKey));
  // Another account's copy is never removed without asking, even when covered.
  EXPECT_TRUE(store->getString(kOtherKey));
}

// A signed-out edit of a known task goes into the account's tree; only one
// the merge could not take (a team task while the teams are unknown) keeps
// the signed-out tree.
TEST(StrandedOfferTest, SignedOutEditOfAKnownTaskIsTakenOrItsTreeKept) {
  // Runs once for a personal task and once for a team task, each with a fresh fixture since the
  // fixture carries state.
  for (bool team : {false, true}) {
    SCOPED_TRACE(team ? "team task" : "personal task");
    // An anonymous subclass with an empty TestBody makes the gtest fixture, whose TestBody is pure
    // virtual, constructible outside TEST_F.
    struct : StrandedFixture {
      void TestBody() override {}
    } f;
    const std::optional<std::string> owner = team ? std::optional<std::string>("t") : std::nullopt;
    f.put("velkanstrom.root.v1." + kUser, rootWith({task("a", {.updatedAt = 100, .ownerTeamId = owner})}));
    TodoNodePtr edited = task("a", {.isDone = true, .updatedAt = 200, .ownerTeamId = owner});
    f.put(kSignedOutTreeKey, rootWith({edited}));
    f.serverIds = {"a"};
    f.state.loadLocal(kUser);
    runSync(f.offer.offer(kUser));
    // The edit (done, updatedAt 200 over 100) reaches the account's tree only for the personal
    // task.
    EXPECT_EQ(f.state.root()->children[0]->isDone, !team);
    // The signed-out tree survives exactly when its edit was not taken.
    EXPECT_EQ(f.store->getString(kSignedOutTreeKey).has_value(), team);
  }
}

TEST_F(StrandedFixture, AnotherAccountsTreeCanOnlyBeDeleted) {
  put(kOtherKey, rootWith({task("theirs")}));
  state.loadLocal(kUser);
  answer = LocalDataChoice::adopt;
  runSync(offer.offer(kUser));
  ASSERT_EQ(asked.size(), 1u);
  // adoptable is false for another account's key, so even an adopt answer merges nothing and
  // triggers no sync.
  EXPECT_EQ(asked[0], std::make_pair(kOtherKey, false));
  EXPECT_EQ(state.root()->children.size(), 0u);
  EXPECT_EQ(syncs, 0);

  // Once per sign-in; after a reset the user may delete it.
  runSync(offer.offer(kUser));
  EXPECT_EQ(asked.size(), 1u);
  offer.reset();
  answer = LocalDataChoice::discard;
  runSync(offer.offer(kUser));
  // With discard, the other account's tree is deleted from the store.
  EXPECT_FALSE(store->getString(kOtherKey));
}

TEST_F(StrandedFixture, SignedOutTreeThatWentToAnotherAccountIsNotAdoptable) {
  // Marks the signed-out tree as already merged into account u2, which makes it not adoptable for
  // u1.
  store->setString(kSignedOutMergedIntoKey, "u2");
  put(kSignedOutTreeKey, rootWith({task("theirs")}));
  state.loadLocal(kUser);
  // Because of that mark, loadLocal does not fold the signed-out tree into u1's root.
  EXPECT_TRUE(state.root()->children.empty());
  answer = LocalDataChoice::adopt;
  runSync(offer.offer(kUser));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(std::string(kSignedOutTreeKey), false));
  EXPECT_TRUE(state.root()->children.empty());

  offer.reset();
  answer = LocalDataChoice::discard;
  runSync(offer.offer(kUser));
  // Discarding removes both the tree and its merge mark.
  EXPECT_FALSE(store->containsKey(kSignedOutTreeKey));
  EXPECT_FALSE(store->containsKey(kSignedOutMergedIntoKey));
}

TEST_F(StrandedFixture, AdoptionThatDidNotReachTheServerKeepsTheCopy) {
  state.loadLocal(kUser);
  put(kSignedOutTreeKey, rootWith({task("mine")}));  // written after the load: not merged
  answer = LocalDataChoice::adopt;
  runSync(offer.offer(kUser));
  ASSERT_EQ(asked.size(), 1u);
  // A signed-out tree with no merge mark is offered as adoptable.
  EXPECT_TRUE(asked[0].second);
  // Adopting merges the task into the root and syncs once; serverIds lacks "mine", so the copy is
  // kept and the kept port fires.
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(state.root()->children.size(), 1u);
  EXPECT_EQ(kept, 1);
  EXPECT_TRUE(store->getString(kSignedOutTreeKey));

  offer.reset();
  // After reset, "mine" is both in the tree and known to the server, the case the sweep needs.
  serverIds = {"mine"};
  asked.clear();
  runSync(offer.offer(kUser));
  // Now in the tree and on the server: swept without asking.
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(store->getString(kSignedOutTreeKey));
}

TEST(LocalDataTexts, NameTheSourceCountAndExamplesAndOfferAdoptionOnlyWhenAllowed) {
  const auto en = l10n::lookupAppLocalizations("en");
  StrandedLocalTree other;
  other.key = kOtherKey;
  other.source = StrandedSource::otherAccount;
  other.taskCount = 3;
  other.listCount = 2;
  other.sampleTitles = {"Buy milk", "Taxes"};
  // The second argument is the adoptable flag; with false there is no adopt label.
  const LocalDataTexts a = localDataTexts(other, false, *en);
  EXPECT_EQ(a.title, "Local tasks found");
  // The count is taskCount plus listCount: 3 + 2 = 5.
  EXPECT_EQ(a.message,
            "This device holds 5 entries from another account. They do not belong to your current account, "
            "which is why you cannot see them.");
  EXPECT_EQ(a.examples, "For example: Buy milk, Taxes");
  EXPECT_EQ(a.adoptLabel, std::nullopt);
  EXPECT_EQ(a.discardLabel, "Delete");
  EXPECT_EQ(a.cancelLabel, "Cancel");

  StrandedLocalTree signedOut;
  signedOut.key = kSignedOutTreeKey;
  signedOut.taskCount = 1;
  const LocalDataTexts b = localDataTexts(signedOut, true, *en);
  // rfind at position 0 checks that the message starts with this text; with a count of 1 it reads
  // "1 entries", since the text is not pluralised.
  EXPECT_EQ(b.message.rfind("This device holds 1 entries that never reached the server", 0), 0u);
  // No sampleTitles gives no examples line.
  EXPECT_EQ(b.examples, std::nullopt);
  EXPECT_EQ(b.adoptLabel, "Adopt");
}

}  // namespace
}  // namespace tamlo
