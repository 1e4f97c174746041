#include "app/root_page_state.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/local_tree_scan.h"
#include "notifications/notification_service.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "settings/settings_service.h"
#include "support/read_only_folder.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"
#include "support/tree_fixture.h"
#include "teams/team_access.h"
#include "tree/tree_changes.h"
#include "unit/startup/startup_fixtures.h"

namespace tamlo {
namespace {

using platform::Task;
using testing::GuardedStore;
using testing::list;
using testing::rootWith;
using testing::task;
using testing::topIds;

const std::string kUser = "user-1";
const std::string kUserKey = "velkanstrom.root.v1.user-1";
const std::string kSignedOut = "quarn.root.v3";

class CountingNotifications : public InactiveNotificationService {
 public:
  explicit CountingNotifications(platform::Clock& clock) : clock_(clock) {}
  std::vector<int64_t> rescheduledAt;
  Task<void> rescheduleAll(TodoNodePtr) override {
    rescheduledAt.push_back(clock_.nowMs());
    co_return;
  }

 private:
  platform::Clock& clock_;
};

class RootPageStateTest : public ::testing::Test {
 protected:
  void put(const std::string& key, const TodoNode& tree) { store->setString(key, encodeTreeDocument(tree)); }
  TodoNodePtr stored(const std::string& key) { return decodeTreeDocument(*store->getString(key)); }

  std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
  std::shared_ptr<CountingNotifications> notifications = std::make_shared<CountingNotifications>(*clock);
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  std::shared_ptr<GuardedStore> store = std::make_shared<GuardedStore>();
  RootPageState state{store, *clock, teams, *notifications};
};

TEST_F(RootPageStateTest, FirstStartSignedOutShowsTheEmptyRoot) {
  int rebuilds = 0;
  ListenerSubscription sub(state, [&] { ++rebuilds; });
  EXPECT_EQ(state.root(), nullptr);
  state.loadLocal(std::nullopt);
  ASSERT_NE(state.root(), nullptr);
  EXPECT_EQ(*state.root(), *makeEmptyRoot());
  EXPECT_EQ(state.root()->text, "tamlo");
  EXPECT_EQ(state.storageKey(), kSignedOut);
  EXPECT_EQ(rebuilds, 1);
  EXPECT_FALSE(store->containsKey(kSignedOut));  // loading alone writes nothing

  TodoNodePtr saved = rootWith({list("l", {task("t")})});
  saved->themeIndex = 4;
  put(kSignedOut, *saved);
  state.loadLocal(std::nullopt);
  EXPECT_EQ(*state.root(), *saved);
  EXPECT_EQ(rebuilds, 2);
}

TEST_F(RootPageStateTest, SignedInMergesTheSignedOutTreeOnceAndRemovesIt) {
  put(kUserKey, *rootWith({task("u1"), list("shared", {task("s1")})}));
  TodoNodePtr legacy = rootWith(
      {task("l1", {.updatedAt = 42, .ownerUserId = "someone"}), list("shared", {task("s1")}), task("l2")});
  legacy->globalOrder = {"l1", "ghost", "l2"};
  put(kSignedOut, *legacy);
  const std::string legacyText = *store->getString(kSignedOut);

  log::Capture capture;
  state.loadLocal(kUser);
  EXPECT_EQ(capture.text(), "[loadLocal] signed-out tree merged into the account — quarn.root.v3 removed\n");
  EXPECT_EQ(topIds(*state.root()), (std::vector<std::string>{"u1", "shared", "l1", "l2"}));
  EXPECT_EQ(state.root()->globalOrder, (std::vector<std::string>{"l1", "l2"}));
  EXPECT_EQ(state.root()->children[2]->ownerUserId, std::nullopt);
  EXPECT_EQ(state.root()->children[2]->updatedAt, 0);
  EXPECT_EQ(*stored(kUserKey), *state.root());
  EXPECT_FALSE(store->containsKey(kSignedOut));

  // Loading again adds nothing twice.
  state.loadLocal(kUser);
  EXPECT_EQ(topIds(*state.root()), (std::vector<std::string>{"u1", "shared", "l1", "l2"}));
}

// A signed-out tree goes to one account only: either it is merged and
// removed, or (holding later edits the merge could not take, here of a team
// entry while the teams are unknown) it stays for that account, and the next
// account to sign in does not receive it.
TEST_F(RootPageStateTest, SignedOutTreeIsMergedIntoOneAccountOnly) {
  const std::string otherKey = "velkanstrom.root.v1.user-2";
  put(kUserKey, *rootWith({task("held", {.updatedAt = 10, .ownerTeamId = "team"})}));
  put(kSignedOut, *rootWith({task("held", {.updatedAt = 20, .ownerTeamId = "team"}), task("new")}));
  state.loadLocal(kUser);
  EXPECT_EQ(topIds(*state.root()), (std::vector<std::string>{"held", "new"}));
  EXPECT_TRUE(store->containsKey(kSignedOut));  // the later edit of "held" is not lost

  state.loadLocal(std::string("user-2"));
  EXPECT_TRUE(state.root()->children.empty());
  EXPECT_FALSE(store->containsKey(otherKey));

  // Once removed, new signed-out work goes to whoever signs in next.
  LocalTreeScan::discard(kSignedOut, *store);
  put(kSignedOut, *rootWith({task("later")}));
  state.loadLocal(std::string("user-2"));
  EXPECT_EQ(topIds(*state.root()), (std::vector<std::string>{"later"}));
  EXPECT_FALSE(store->containsKey(kSignedOut));
}

// Edits made signed out to entries the account already held reach the
// account's tree (and so its next push); nothing is left to keep aside.
TEST_F(RootPageStateTest, LaterSignedOutEditOfAHeldEntryReachesTheAccount) {
  put(kUserKey, *rootWith({list("l", {task("held", {.updatedAt = 10})})}));
  TodoNodePtr edited = task("held", {.isDone = true, .updatedAt = 20});
  edited->text = "edited while signed out";
  put(kSignedOut, *rootWith({list("l", {edited})}));
  state.loadLocal(kUser);
  const TodoNode& held = *state.root()->children[0]->children[0];
  EXPECT_EQ(held.text, "edited while signed out");
  EXPECT_TRUE(held.isDone);
  EXPECT_EQ(*stored(kUserKey), *state.root());
  EXPECT_FALSE(store->containsKey(kSignedOut));
}

TEST_F(RootPageStateTest, MergeCases) {
  struct Case {
    std::string name;
    std::optional<std::string> userText;
    std::string legacyText;
    std::vector<std::string> expectTop;
    std::string expectLog;  // a line the load must log ("" when the merge worked)
  };
  const std::string user = encodeTreeDocument(*rootWith({task("a"), task("b")}));
  const std::vector<Case> cases = {
      {"all ids present", user, encodeTreeDocument(*rootWith({task("b")})), {"a", "b"}, ""},
      {"user has no tree yet", std::nullopt, encodeTreeDocument(*rootWith({task("x")})), {"x"}, ""},
      {"signed-out tree unreadable",
       user,
       "{not json",
       {"a", "b"},
       "[loadLocal] merge failed — keeping quarn.root.v3 for the recovery prompt"},
  };
  for (const Case& c : cases) {
    auto fresh = std::make_shared<GuardedStore>();
    if (c.userText) fresh->setString(kUserKey, *c.userText);
    fresh->setString(kSignedOut, c.legacyText);
    RootPageState page(fresh, *clock, teams, *notifications);
    log::Capture capture;
    page.loadLocal(kUser);
    EXPECT_EQ(topIds(*page.root()), c.expectTop) << c.name;
    if (c.expectLog.empty()) {
      EXPECT_EQ(*decodeTreeDocument(*fresh->getString(kUserKey)), *page.root()) << c.name;
      EXPECT_FALSE(fresh->containsKey(kSignedOut)) << c.name;
    } else {
      EXPECT_TRUE(capture.contains("[loadLocal] legacy merge failed, keeping user tree: ")) << c.name;
      EXPECT_TRUE(capture.contains(c.expectLog)) << c.name;
      EXPECT_EQ(fresh->getString(kUserKey), c.userText) << c.name;
      EXPECT_EQ(fresh->getString(kSignedOut), c.legacyText) << c.name;
    }
  }
}

// Entries below a list the user already holds are not merged, so the check
// finds them missing and the signed-out document stays for the offer.
TEST_F(RootPageStateTest, EntriesBelowAHeldListAreReportedNotMerged) {
  put(kUserKey, *rootWith({list("shared", {task("s1")})}));
  put(kSignedOut, *rootWith({list("shared", {task("s1"), task("s2")})}));
  log::Capture capture;
  state.loadLocal(kUser);
  EXPECT_EQ(capture.text(), "[loadLocal] adopted tree did not read back intact — keeping quarn.root.v3\n");
  EXPECT_EQ(state.root()->children[0]->children.size(), 1u);
  EXPECT_TRUE(store->containsKey(kSignedOut));
}

TEST_F(RootPageStateTest, MergedTreeThatDoesNotReadBackIsLoggedAndStillUsed) {
  put(kUserKey, *rootWith({task("a")}));
  put(kSignedOut, *rootWith({task("x")}));
  store->failOn = kUserKey;
  log::Capture capture;
  state.loadLocal(kUser);
  EXPECT_TRUE(capture.contains("[loadLocal] adopted tree did not read back intact — keeping quarn.root.v3"));
  EXPECT_EQ(topIds(*state.root()), (std::vector<std::string>{"a", "x"}));
  EXPECT_TRUE(store->containsKey(kSignedOut));
}

TEST_F(RootPageStateTest, UnreadableDocumentIsKeptAsideBeforeTheEmptyRootIsSaved) {
  const std::string broken = "{\"id\":\"root\",\"text\":";
  store->setString(kUserKey, broken);
  log::Capture capture;
  state.loadLocal(kUser);
  EXPECT_EQ(*state.root(), *makeEmptyRoot());
  EXPECT_TRUE(capture.contains("[loadLocal] corrupt blob for user user-1 — using empty root. Cause: "));
  const std::string aside = kUserKey + ".corrupt." + std::to_string(clock->nowMs());
  EXPECT_TRUE(capture.contains("[loadLocal] unreadable document kept as " + aside));
  EXPECT_EQ(store->getString(aside), broken);

  // The first edit overwrites the document, never the copy.
  state.root()->children.push_back(task("new"));
  EXPECT_TRUE(state.save());
  EXPECT_EQ(topIds(*stored(kUserKey)), std::vector<std::string>{"new"});
  EXPECT_EQ(store->getString(aside), broken);
}

TEST_F(RootPageStateTest, SameUnreadableTextIsKeptOnceAcrossStarts) {
  store->setString(kSignedOut, "garbage");
  log::Capture capture;
  state.loadLocal(std::nullopt);
  clock->advance(5000);
  RootPageState again(store, *clock, teams, *notifications);
  again.loadLocal(std::nullopt);
  EXPECT_TRUE(capture.contains("corrupt blob for user null"));
  int copies = 0;
  for (const std::string& key : store->keys()) copies += key.starts_with(kSignedOut + ".corrupt.");
  EXPECT_EQ(copies, 1);
}

TEST_F(RootPageStateTest, UnreadableDocumentThatCannotBeKeptAsideIsNeverOverwritten) {
  store->setString(kUserKey, "[1,2");
  store->failOn = ".corrupt.";
  log::Capture capture;
  state.loadLocal(kUser);
  EXPECT_FALSE(state.save());
  EXPECT_EQ(store->getString(kUserKey), "[1,2");
  EXPECT_TRUE(capture.contains("could not keep the unreadable document aside"));

  // A later load of a readable tree writes normally again.
  store->failOn.clear();
  store->setString(kUserKey, encodeTreeDocument(*rootWith({task("a")})));
  state.loadLocal(kUser);
  EXPECT_TRUE(state.save());
}

// Edits made before the initial sync has named the user go to the user's
// document, never to the signed-out one.
TEST_F(RootPageStateTest, SavesFollowTheUserTheTreeWasLoadedFor) {
  put(kUserKey, *rootWith({task("mine")}));
  state.loadLocal(kUser);
  ASSERT_EQ(state.userId(), std::nullopt);
  state.root()->children.push_back(task("edit"));
  EXPECT_TRUE(state.save());
  EXPECT_EQ(topIds(*stored(kUserKey)), (std::vector<std::string>{"mine", "edit"}));
  EXPECT_FALSE(store->containsKey(kSignedOut));

  // After a sign-out the signed-out tree is loaded and saved under its own key.
  state.loadLocal(std::nullopt);
  state.root()->children.push_back(task("offline"));
  state.save();
  EXPECT_EQ(topIds(*stored(kSignedOut)), std::vector<std::string>{"offline"});
  EXPECT_EQ(topIds(*stored(kUserKey)), (std::vector<std::string>{"mine", "edit"}));
}

TEST_F(RootPageStateTest, ChangeRoadRaisesTheCounterAndWritesTheWholeTree) {
  state.loadLocal(std::nullopt);
  int heard = 0;
  ListenerSubscription sub(state.treeChanges(), [&] { ++heard; });
  state.root()->children.push_back(task("t1"));
  EXPECT_TRUE(state.save());
  state.root()->children.push_back(task("t2"));
  EXPECT_TRUE(state.save());
  EXPECT_EQ(state.treeChanges().value(), 2);
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(*stored(kSignedOut), *state.root());
}

// Two devices simulated in one process: each root's screens and sync hear
// only their own root's edits.
TEST_F(RootPageStateTest, TwoRootsInOneProcessKeepTheirChangeCountersApart) {
  RootPageState other{platform::makeInMemoryPreferenceStore(), *clock, teams, *notifications};
  state.loadLocal(std::nullopt);
  other.loadLocal(std::nullopt);
  int heardHere = 0, heardThere = 0;
  ListenerSubscription here(state.treeChanges(), [&] { ++heardHere; });
  ListenerSubscription there(other.treeChanges(), [&] { ++heardThere; });

  state.root()->children.push_back(task("t1"));
  state.save();
  EXPECT_EQ(std::make_pair(heardHere, heardThere), std::make_pair(1, 0));
  EXPECT_EQ(other.treeChanges().value(), 0);

  other.root()->children.push_back(task("t2"));
  other.save();
  other.changeRootTheme(2);
  EXPECT_EQ(std::make_pair(heardHere, heardThere), std::make_pair(1, 2));
  EXPECT_EQ(state.treeChanges().value(), 1);
}

TEST_F(RootPageStateTest, AFailingRunOfSavesIsReportedOnceAndAgainAfterARecovery) {
  state.loadLocal(std::nullopt);
  store->failOn = kSignedOut;
  std::vector<bool> news;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(state.save());
    news.push_back(state.saveFailureIsNew());
  }
  store->failOn.clear();
  EXPECT_TRUE(state.save());
  news.push_back(state.saveFailureIsNew());
  store->failOn = kSignedOut;
  EXPECT_FALSE(state.save());
  news.push_back(state.saveFailureIsNew());
  EXPECT_EQ(news, (std::vector<bool>{true, false, false, false, true}));
}

TEST_F(RootPageStateTest, TenEditsWithinOneSecondRescheduleOnceTwoSecondsAfterTheLast) {
  state.loadLocal(std::nullopt);
  const int64_t start = clock->nowMs();
  for (int i = 0; i < 10; ++i) {
    if (i > 0) clock->advance(100);
    state.save();
  }
  const int64_t last = clock->nowMs();
  EXPECT_EQ(last - start, 900);
  clock->advance(RootPageState::kRescheduleDebounceMs - 1);
  EXPECT_TRUE(notifications->rescheduledAt.empty());
  clock->advance(1);
  EXPECT_EQ(notifications->rescheduledAt, std::vector<int64_t>{last + 2000});
  clock->advance(10'000);
  EXPECT_EQ(notifications->rescheduledAt.size(), 1u);
  EXPECT_FALSE(state.reschedulePending());
}

TEST_F(RootPageStateTest, SettingsChangesRescheduleToo) {
  auto settingsStore = platform::makeInMemoryPreferenceStore();
  SettingsService settings(settingsStore, teams);
  state.loadLocal(std::nullopt);
  state.listenToSettings(settings);
  settings.setUndoDurationSeconds(5);
  clock->advance(1000);
  state.save();
  clock->advance(2000);
  EXPECT_EQ(notifications->rescheduledAt.size(), 1u);
}

TEST_F(RootPageStateTest, GoneStateCancelsItsReschedule) {
  {
    RootPageState shortLived(store, *clock, teams, *notifications);
    shortLived.loadLocal(std::nullopt);
    shortLived.save();
  }
  clock->advance(5000);
  EXPECT_TRUE(notifications->rescheduledAt.empty());
}

TEST_F(RootPageStateTest, PushAfterSaveOnlyForTheSignedInOwnerWithADevice) {
  struct Push {
    std::string device, user;
  };
  std::vector<Push> pushes;
  int pulls = 0;
  std::string answer = "false";  // "true", "false" or "throw"
  RootPageHooks hooks;
  hooks.push = [&](TodoNodePtr root, std::string device, std::string user) -> Task<bool> {
    EXPECT_EQ(root, state.root());
    pushes.push_back({device, user});
    if (answer == "throw") throw std::runtime_error("offline");
    co_return answer == "true";
  };
  hooks.pullAfterPush = [&] { ++pulls; };
  state.setHooks(hooks);

  put(kUserKey, *rootWith({}));
  state.loadLocal(kUser);
  state.save();  // user not known yet
  state.setUserId(kUser);
  state.save();  // no device id yet
  EXPECT_TRUE(pushes.empty());

  state.setDeviceId("dev");
  log::Capture capture;
  state.save();
  answer = "true";
  state.save();
  answer = "throw";
  state.save();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0].device, "dev");
  EXPECT_EQ(pushes[0].user, kUser);
  EXPECT_EQ(pulls, 1);  // only after the push that left rows behind
  // A failed push keeps the edit for the next one and says why.
  EXPECT_EQ(capture.text(), "[sync] push failed, the edit stays kept: offline\n");

  // The tree of another account is never pushed under this user.
  state.loadLocal(std::string("user-2"));
  state.save();
  EXPECT_EQ(pushes.size(), 3u);
}

TEST_F(RootPageStateTest, RootThemeChangeWritesProfileSettingsAndSaves) {
  std::vector<std::string> settingsPushes;
  RootPageHooks hooks;
  hooks.pushSettings = [&](std::string user, TodoNodePtr root) {
    settingsPushes.push_back(user + ":" + std::to_string(root->themeIndex));
  };
  state.setHooks(hooks);
  state.loadLocal(std::nullopt);
  const int64_t before = state.treeChanges().value();
  state.changeRootTheme(3);  // signed out: no profile to write
  EXPECT_TRUE(settingsPushes.empty());
  EXPECT_EQ(stored(kSignedOut)->themeIndex, 3);

  put(kUserKey, *rootWith({}));
  state.loadLocal(kUser);
  state.setUserId(kUser);
  state.changeRootTheme(5);
  EXPECT_EQ(settingsPushes, std::vector<std::string>{"user-1:5"});
  EXPECT_EQ(stored(kUserKey)->themeIndex, 5);
  EXPECT_EQ(state.treeChanges().value(), before + 2);
}

TEST_F(RootPageStateTest, ReplacedRootIsShownWithoutCountingAChange) {
  state.loadLocal(std::nullopt);
  int rebuilds = 0;
  ListenerSubscription sub(state, [&] { ++rebuilds; });
  const int64_t before = state.treeChanges().value();
  state.replaceRoot(rootWith({task("pulled")}));
  EXPECT_EQ(topIds(*state.root()), std::vector<std::string>{"pulled"});
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(state.treeChanges().value(), before);
  state.replaceRoot(nullptr);  // a root never returns to none
  EXPECT_NE(state.root(), nullptr);
  state.save();
  EXPECT_EQ(topIds(*stored(kSignedOut)), std::vector<std::string>{"pulled"});

  // A tree that belongs to a user is saved under that user's key from then on.
  state.replaceRootFor(rootWith({task("theirs")}), kUser);
  state.save();
  EXPECT_EQ(topIds(*stored(kUserKey)), std::vector<std::string>{"theirs"});
  EXPECT_EQ(topIds(*stored(kSignedOut)), std::vector<std::string>{"pulled"});
}

}  // namespace
}  // namespace tamlo

namespace tamlo {
namespace {

// Two app instances on one data folder, each editing its tree: every stored
// document stays whole and readable, and one instance's key never drops the
// other's.
TEST(RootPageTwoInstancesTest, DocumentsStayWholeOnASharedFolder) {
  char* made = g_dir_make_tmp("tamlo-startup-XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  const std::string dir = made;
  g_free(made);
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  InactiveNotificationService notifications;
  TodoNodePtr firstTree, secondTree, thirdTree;
  {
    RootPageState first(platform::openSqlitePreferenceStore(dir), clock, teams, notifications);
    RootPageState second(platform::openSqlitePreferenceStore(dir), clock, teams, notifications);
    RootPageState third(platform::openSqlitePreferenceStore(dir), clock, teams, notifications);
    first.loadLocal(std::nullopt);
    second.loadLocal(std::nullopt);
    third.loadLocal(std::string("user-9"));
    for (int i = 0; i < 20; ++i) {
      first.root()->children.push_back(testing::task("a" + std::to_string(i)));
      first.save();
      second.root()->children.push_back(testing::task("b" + std::to_string(i)));
      second.save();
      third.root()->children.push_back(testing::task("c" + std::to_string(i)));
      third.save();
    }
    firstTree = first.root();
    secondTree = second.root();
    thirdTree = third.root();
  }  // each store finishes its queued writes as it goes
  {
    auto reopened = platform::openSqlitePreferenceStore(dir);
    // Each writes in the background, so either instance may have landed
    // last, but always with its whole tree.
    TodoNodePtr signedOut = decodeTreeDocument(*reopened->getString("quarn.root.v3"));
    EXPECT_TRUE(*signedOut == *firstTree || *signedOut == *secondTree);
    TodoNodePtr user = decodeTreeDocument(*reopened->getString("velkanstrom.root.v1.user-9"));
    EXPECT_EQ(*user, *thirdTree);
  }
  g_autoptr(GFile) folder = g_file_new_for_path(dir.c_str());
  for (const char* name : {"preferences.sqlite3", "preferences.sqlite3-wal", "preferences.sqlite3-shm"}) {
    g_autoptr(GFile) file = g_file_get_child(folder, name);
    g_file_delete(file, nullptr, nullptr);
  }
  g_file_delete(folder, nullptr, nullptr);
}

// After a save has landed the next one repeats ranges of its file instead of
// holding the text; if that file is damaged meanwhile, the save that needed
// it is written again whole, and the user is not told of a failure.
TEST(RootPageKeptFileTest, ADamagedFileIsWrittenAroundAndARestartMatchesTheFile) {
  testing::TempDir temp;
  const std::string& dir = temp.path();
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  InactiveNotificationService notifications;
  auto store = platform::openSqlitePreferenceStore(dir);
  bool toldOfFailure = false;
  {
    RootPageState state(store, clock, teams, notifications);
    state.onSaveFailed([&] { toldOfFailure = true; });
    state.loadLocal(std::nullopt);
    state.replaceRoot(testing::makeRealisticTree(3000, 11));
    // Landed: nothing held in memory, and the store reads the tree as it is.
    auto landedWhole = [&] {
      return testing::spinUntil(
          [&] {
            state.finishPendingSave();
            return state.keptTextInMemory() == 0 &&
                   store->getString(kSignedOut) == encodeTreeDocument(*state.root());
          },
          5000);
    };
    state.save();
    ASSERT_TRUE(landedWhole());

    // Cut the file the next save will repeat ranges of.
    const std::string folder = dir + "/documents";
    GDir* files = g_dir_open(folder.c_str(), 0, nullptr);
    ASSERT_NE(files, nullptr);
    const std::string name = g_dir_read_name(files);
    g_dir_close(files);
    ASSERT_EQ(truncate((folder + "/" + name).c_str(), 100), 0);

    state.root()->children.front()->text = "after the damage";
    state.save();
    ASSERT_TRUE(landedWhole());
    EXPECT_FALSE(toldOfFailure);

    state.root()->children.back()->text = "from the new file";
    state.save();
    ASSERT_TRUE(landedWhole());
    store->close();
    store = platform::openSqlitePreferenceStore(dir);
  }
  // At the next start the text read is matched against its file, so the
  // first edit writes a run or two, not the whole document.
  RootPageState restarted(store, clock, teams, notifications);
  restarted.loadLocal(std::nullopt);
  while (restarted.matchingStoredText()) clock.advance(1);
  EXPECT_GT(restarted.keptTextFigures().reusedRuns + restarted.keptTextFigures().writtenRuns, 20u);
  restarted.root()->children[1]->text = "the first edit";
  restarted.save();
  restarted.finishPendingSave();
  EXPECT_LE(restarted.keptTextFigures().writtenRuns, 2u);
  const TodoNodePtr expected = restarted.root()->clone();
  store->close();
  EXPECT_EQ(*decodeTreeDocument(*platform::openSqlitePreferenceStore(dir)->getString(kSignedOut)), *expected);
}

// A data folder that cannot be written: the stored tree and settings are
// there as stored, the state says changes cannot be kept, the user hears of
// it once, and an edit and its save leave the folder as it was.
TEST(RootPageReadOnlyFolderTest, TheStoredTreeAndSettingsShowAndNothingOnDiskChanges) {
  testing::TempDir temp;
  const std::string& dir = temp.path();
  const TodoNodePtr tree = testing::makeRealisticTree(400, 3);
  {
    auto store = platform::openSqlitePreferenceStore(dir);
    ASSERT_TRUE(store->setString(kSignedOut, encodeTreeDocument(*tree)));
    ASSERT_TRUE(store->setString(settings_keys::kLocale, "de"));
    ASSERT_TRUE(store->setString(settings_keys::kThemeMode, "dark"));
  }
  const auto before = testing::folderContents(dir);
  testing::ReadOnlyFolder readOnly(dir);
  if (!readOnly.available()) GTEST_SKIP() << readOnly.reason();
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  InactiveNotificationService notifications;
  auto store = platform::openSqlitePreferenceStore(dir);
  SettingsService settings(store, teams);
  settings.load();
  EXPECT_EQ(settings.locale(), "de");
  EXPECT_EQ(settings.themeMode(), theme::AppThemeMode::dark);
  RootPageState state(store, clock, teams, notifications);
  int toldOfFailure = 0;
  state.onSaveFailed([&] { ++toldOfFailure; });
  state.loadLocal(std::nullopt);
  ASSERT_NE(state.root(), nullptr);
  EXPECT_EQ(*state.root(), *tree);
  EXPECT_FALSE(state.canSave());
  for (const char* text : {"first edit", "second edit"}) {
    state.root()->children.front()->text = text;
    state.save();
    state.finishPendingSave();
  }
  EXPECT_TRUE(testing::spinUntil([&] { return toldOfFailure > 0; }, 5000));
  EXPECT_EQ(toldOfFailure, 1);
  EXPECT_EQ(state.root()->children.front()->text, "second edit") << "the edit stays in memory";
  store->close();
  EXPECT_EQ(testing::folderContents(dir), before);
}

// Saves of a tree larger than a slice are encoded a few nodes per timer tick.
class SlicedSaveTest : public RootPageStateTest {
 protected:
  static constexpr size_t kSlice = 3;
  void SetUp() override {
    sliced->loadLocal(std::nullopt);
    sliced->replaceRoot(rootWith({list("a", {task("a1"), task("a2"), task("a3")}),
                                  list("b", {task("b1"), task("b2"), task("b3")}), task("c")}));
  }
  void runSlices() {
    while (sliced->saveEncoding()) clock->advance(1);
  }
  std::unique_ptr<RootPageState> sliced =
      std::make_unique<RootPageState>(store, *clock, teams, *notifications, kSlice);
};

TEST_F(SlicedSaveTest, ALargeTreeLandsAfterItsSlicesAndEqualsTheTree) {
  sliced->root()->children[0]->children[0]->isDone = true;
  EXPECT_TRUE(sliced->save());
  EXPECT_TRUE(sliced->saveEncoding());
  EXPECT_FALSE(store->containsKey(kSignedOut));
  clock->advance(1);
  EXPECT_TRUE(sliced->saveEncoding());
  runSlices();
  EXPECT_EQ(*stored(kSignedOut), *sliced->root());
  EXPECT_EQ(store->stringWrites, 1);
}

// The save reads the tree only after the edit's own turn: whatever that
// turn changes after calling save() is in the document too.
TEST_F(SlicedSaveTest, TheSaveBeginsAfterTheEditsTurn) {
  sliced->root()->children[2]->text = "edited";
  sliced->save();
  sliced->root()->children[0]->children[0]->isDone = true;
  runSlices();
  EXPECT_EQ(*stored(kSignedOut), *sliced->root());
  EXPECT_EQ(store->stringWrites, 1);
}

// An edit while a save is being encoded restarts it, so what lands is the
// tree at one moment: a node moved from an encoded part into one not yet
// encoded is neither doubled nor lost, and a later text change is kept.
TEST_F(SlicedSaveTest, EditsDuringASlicedSaveRestartItAndNothingIsLostOrDoubled) {
  TodoNodePtr root = sliced->root();
  root->children[2]->text = "first";
  sliced->save();
  clock->advance(2);  // list a is written by now (the first slice waits a turn)
  TodoNodePtr moved = root->children[0]->children[0];
  root->children[0]->children.erase(root->children[0]->children.begin());
  root->children[1]->children.push_back(moved);
  moved->text = "moved";
  sliced->save();
  runSlices();
  EXPECT_EQ(*stored(kSignedOut), *root);
  EXPECT_EQ(store->stringWrites, 1);

  // replaceRoot (a pull's result) restarts it too.
  root->children[2]->text = "second";
  sliced->save();
  TodoNodePtr pulled = root->clone();
  pulled->children.push_back(task("pulled"));
  sliced->replaceRoot(pulled);
  runSlices();
  EXPECT_EQ(*stored(kSignedOut), *pulled);
}

TEST_F(SlicedSaveTest, AnEndlessBurstOfEditsIsWrittenWholeOnceItsFirstEditIsASecondOld) {
  int edits = 0;
  while (!store->containsKey(kSignedOut)) {
    ASSERT_LT(edits, 2000) << "the burst starved the save";
    sliced->root()->children[2]->text = "typed " + std::to_string(++edits);
    sliced->save();
    clock->advance(1);  // less than the slices need
  }
  EXPECT_GE(clock->nowMs() - 1'700'000'000'000, RootPageState::kMaxSaveDelayMs);
  EXPECT_LE(clock->nowMs() - 1'700'000'000'000, RootPageState::kMaxSaveDelayMs + 2);
  EXPECT_EQ(stored(kSignedOut)->children[2]->text, sliced->root()->children[2]->text);
}

// Whatever ends the save early hands the last edit to the store: quitting,
// loading another tree, a synchronous write, and changes brought in place
// across awaits (after which saves are written whole until they end).
TEST_F(SlicedSaveTest, QuittingSwitchingTreesAndInPlaceChangesLandTheSaveAtOnce) {
  sliced->root()->children[2]->text = "before quit";
  sliced->save();
  TodoNodePtr edited = sliced->root();
  sliced.reset();
  EXPECT_EQ(*stored(kSignedOut), *edited);
  EXPECT_EQ(clock->pendingCount(), 0u);

  sliced = std::make_unique<RootPageState>(store, *clock, teams, *notifications, kSlice);
  RootPageState& next = *sliced;
  next.loadLocal(std::nullopt);
  next.root()->children[2]->text = "before sign-in";
  next.save();
  next.replaceRootFor(rootWith({task("u")}), kUser);
  EXPECT_EQ(stored(kSignedOut)->children[2]->text, "before sign-in");
  next.loadLocal(std::nullopt);
  EXPECT_EQ(next.root()->children[2]->text, "before sign-in");

  next.root()->children[2]->text = "before pull";
  next.save();
  next.beginInPlaceChanges();
  EXPECT_FALSE(next.saveEncoding());
  EXPECT_EQ(stored(kSignedOut)->children[2]->text, "before pull");
  next.root()->children.push_back(task("pulled"));
  next.save();
  EXPECT_FALSE(next.saveEncoding());
  EXPECT_EQ(*stored(kSignedOut), *next.root());
  next.endInPlaceChanges();
  next.save();
  EXPECT_TRUE(next.saveEncoding());

  next.root()->children[2]->text = "synchronous";
  EXPECT_TRUE(next.saveLocal());
  EXPECT_FALSE(next.saveEncoding());
  EXPECT_EQ(*stored(kSignedOut), *next.root());
}

}  // namespace
}  // namespace tamlo
