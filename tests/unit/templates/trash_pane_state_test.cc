// The trash pane's rules: restore places and undo, template restore to the
// top level, final deletion (also after the pane went) and emptying, and the
// texts of a row in two languages.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "support/run_loop.h"
#include "sync/outbox.h"
#include "templates/pending_purges.h"
#include "templates/template_rows.h"
#include "templates/template_service.h"
#include "templates/trash_pane_state.h"

namespace tamlo::templates {
namespace {

using tamlo::testing::runSync;

// The fixed start of the fake clock. Entries are given deletion times relative to it.
constexpr int64_t kNow = 1'700'000'000'000;

class TrashPaneTest : public ::testing::Test {
 protected:
  // The sender works for "me" and the templates are loaded signed out. The task root holds the
  // list "Groceries" with tasks a, b and c.
  TrashPaneTest() {
    sender.setAccount("me");
    templates.load(std::nullopt);
    list->children = {TodoNode::make("a", "A", false), TodoNode::make("b", "B", false),
                      TodoNode::make("c", "C", false)};
    root->children.push_back(list);
  }

  // The final deletion gets the given user, and the hooks count saves and refreshes. Messages are
  // logged and only the last undo is kept, so a test calls the undo of the latest action.
  // canChange is passed as it is at this call, so a test sets it first.
  std::unique_ptr<TrashPaneState> makeState(std::optional<std::string> user = "me") {
    FinalDeletion deletion{[user] { return user; }, &purges};
    TrashPaneHooks hooks{[this] { ++saves; }, [this] { ++refreshes; },
                         [this](std::string message, std::function<void()> undo) {
                           messages.push_back(message);
                           lastUndo = std::move(undo);
                         },
                         canChange};
    return std::make_unique<TrashPaneState>(root, templates, hooks, deletion, clock,
                                            l10n::lookupAppLocalizations("en"));
  }

  // Puts a task entry in the task root's trash and returns it as a task entry, not a template one.
  // Its node's updatedAt is 5, so a restore's new stamp is easy to see.
  TrashPaneEntry taskEntry(const std::string& id, const std::string& parent, int64_t position,
                           int64_t deletedAt = kNow - 1000) {
    TrashedItem item{TodoNode::make(id, "Task " + id, false, {.updatedAt = 5}), parent, position, deletedAt};
    root->trashBin.push_back(item);
    return {item, false};
  }

  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  platform::FakeClock clock{kNow};
  TemplateService templates{*prefs, nullptr, clock};
  TodoNodePtr root = makeEmptyRoot();
  TodoNodePtr list = TodoNode::make("list", "Groceries", true);
  // When set, recording throws, so a test can see a deletion whose recording failed.
  bool failRecord = false;
  std::vector<std::pair<std::string, std::map<std::string, PendingDeletion>>> recorded;
  std::vector<std::vector<std::string>> purged;
  // The recording step: it logs the user and the deletions it was given, unless told to fail.
  PendingPurges::Record record = [this](std::string userId,
                                        std::map<std::string, PendingDeletion> map) -> platform::Task<void> {
    if (failRecord) throw std::runtime_error("offline");
    recorded.push_back({userId, map});
    co_return;
  };
  // The purge step: it logs the ids it was asked to purge.
  PendingPurges::Purge purge = [this](std::string, std::vector<std::string> ids) -> platform::Task<void> {
    purged.push_back(std::move(ids));
    co_return;
  };
  std::unique_ptr<sync::Outbox> outbox = sync::Outbox::inMemory();
  sync::OutboxSender sender{*outbox, clock};
  PendingPurges purges{*outbox, sender, clock, record, purge};
  // The sender's turn: it starts its sends on the clock.
  void turn() {
    // Three rounds let work that starts further work run to its end, as long as no delay is
    // needed.
    for (int i = 0; i < 3; ++i) {
      clock.advance(0);
      tamlo::testing::drainMainContext();
    }
  }
  int saves = 0, refreshes = 0;
  std::vector<std::string> messages;
  std::function<void()> lastUndo;
  // Left empty unless a test sets it before makeState.
  std::function<bool(const TodoNode&)> canChange;
};

std::vector<std::string> childIds(const TodoNode& n) {
  std::vector<std::string> out;
  for (const auto& c : n.children) out.push_back(c->id);
  return out;
}

TEST_F(TrashPaneTest, RestoreClampsThePlaceAndUndoPutsTheEntryBackFirst) {
  auto state = makeState();
  // The remembered position 7 is past the end of a list of three, so the task goes last.
  auto entry = taskEntry("x", "list", 7, kNow - 99);
  taskEntry("other", "list", 0);
  // Restoring the entry takes every trash entry of the same node, so only "other" is left.
  taskEntry("x", "list", 1);  // the same node twice: both leave the trash
  state->restore(entry);
  EXPECT_EQ(childIds(*list), (std::vector<std::string>{"a", "b", "c", "x"}));
  EXPECT_EQ(root->globalOrder, std::vector<std::string>{"x"});
  // A restored task is stamped with the current time.
  EXPECT_EQ(list->children[3]->updatedAt, kNow);
  ASSERT_EQ(root->trashBin.size(), 1u);
  EXPECT_EQ(messages, std::vector<std::string>{"\"Task x\" restored"});
  EXPECT_EQ(saves, 1);

  // The clock moves on to show the undo keeps the entry's own deletion time rather than stamping a
  // new one.
  clock.advance(5000);
  lastUndo();
  EXPECT_EQ(childIds(*list), (std::vector<std::string>{"a", "b", "c"}));
  // Only the restored entry comes back, at the front. The duplicate entry stays gone.
  ASSERT_EQ(root->trashBin.size(), 2u);
  EXPECT_EQ(root->trashBin[0].node->id, "x");
  EXPECT_EQ(root->trashBin[0].deletedAt, kNow - 99);
  EXPECT_EQ(root->trashBin[0].position, 7);
  // The restore's stamp and global order stay.
  EXPECT_EQ(root->trashBin[0].node->updatedAt, kNow);
  EXPECT_EQ(root->globalOrder, std::vector<std::string>{"x"});
}

TEST_F(TrashPaneTest, TaskOfAGoneParentReturnsAtTheEndOfTheRoot) {
  auto state = makeState();
  root->globalOrder = {"a"};
  // The parent "deleted-list" no longer exists, so the task is appended to the root. The global
  // order is left as it was in that case.
  state->restore(taskEntry("x", "deleted-list", 0));
  EXPECT_EQ(childIds(*root), (std::vector<std::string>{"list", "x"}));
  EXPECT_EQ(root->globalOrder, std::vector<std::string>{"a"});
  lastUndo();
  EXPECT_EQ(childIds(*root), std::vector<std::string>{"list"});
}

TEST_F(TrashPaneTest, TemplateFromAFolderReturnsToTheTopLevel) {
  auto folder = TodoNode::make("folder", "Trips", true);
  folder->children.push_back(TodoNode::make("inner", "Passport", false));
  templates.root()->children.push_back(folder);
  TrashedItem item{TodoNode::make("tpl", "Packing", false), "folder", 0, kNow};
  templates.root()->trashBin.push_back(item);
  auto state = makeState();
  // The parent name is the folder's title.
  EXPECT_EQ(state->parentName({item, true}), std::optional<std::string>("Trips"));
  // The restore ignores the folder: the template goes to the front of the templates root.
  state->restore({item, true});
  EXPECT_EQ(childIds(*templates.root()), (std::vector<std::string>{"tpl", "folder"}));
  EXPECT_EQ(childIds(*folder), std::vector<std::string>{"inner"});
  EXPECT_TRUE(templates.root()->trashBin.empty());
  EXPECT_EQ(templates.root()->children[0]->updatedAt, 0);  // no stamp for templates
  // The template tree was saved under the signed-out key, since the templates were loaded signed
  // out.
  EXPECT_TRUE(prefs->containsKey(TemplateService::kSignedOutKey));
  lastUndo();
  EXPECT_EQ(childIds(*templates.root()), std::vector<std::string>{"folder"});
  ASSERT_EQ(templates.root()->trashBin.size(), 1u);
  // Undo puts back an entry equal to the one trashed.
  EXPECT_EQ(templates.root()->trashBin[0], item);
}

TEST_F(TrashPaneTest, EntriesMergeNewestFirstAndFollowTheOwnerFilter) {
  // The entries are deleted at kNow-5000, kNow-10 and kNow-100. Merged newest first across both
  // trashes they read "team", "tpl", "old".
  taskEntry("old", "list", 0, kNow - 5000);
  TrashedItem team{TodoNode::make("team", "T", false, {.ownerTeamId = "t1"}), "root", 0, kNow - 10};
  root->trashBin.push_back(team);
  templates.root()->trashBin.push_back({TodoNode::make("tpl", "P", false), kTemplatesRootId, 0, kNow - 100});
  auto state = makeState();
  std::vector<std::string> ids;
  for (const auto& e : state->entries(OwnerFilter::all())) ids.push_back(e.item.node->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"team", "tpl", "old"}));
  // "mine" counts the entries without a team: "old" and "tpl".
  EXPECT_EQ(state->entries(OwnerFilter::mine()).size(), 2u);
  EXPECT_EQ(state->entries(OwnerFilter::forTeam("t1")).size(), 1u);
  EXPECT_EQ(state->totalCount(), 3u);
  // "team" remembers "root" as its parent, so it shows no parent name. "old" shows its list's
  // title.
  EXPECT_EQ(state->parentName(state->entries(OwnerFilter::all())[0]), std::nullopt);  // the root
  EXPECT_EQ(state->parentName(state->entries(OwnerFilter::all())[2]),
            std::optional<std::string>("Groceries"));
}

TEST_F(TrashPaneTest, DeletionForGoodIsRecordedThenPurgedEvenAfterThePaneWent) {
  auto entry = taskEntry("x", "list", 0);
  // Children are added so the purge can be seen to take the whole subtree.
  entry.item.node->children.push_back(TodoNode::make("x1", "sub", false));
  entry.item.node->children[0]->children.push_back(TodoNode::make("x2", "subsub", false));
  entry.item.node->children.push_back(TodoNode::make("x3", "sub", false));
  auto state = makeState();
  // The deletion is started, then the pane is destroyed before it is awaited, so the work cannot
  // depend on the pane being alive.
  auto deletion = platform::start(state->deleteForGood(entry));
  state.reset();  // the pane is gone before the recording finished
  runSync([&]() -> platform::Task<void> { co_await deletion; }());
  turn();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].first, "me");
  EXPECT_EQ(recorded[0].second.size(), 1u);
  EXPECT_EQ(recorded[0].second.count("x"), 1u);
  // One recording, keyed by the entry's id, then one purge of every node in the subtree, depth
  // first.
  EXPECT_EQ(purged, (std::vector<std::vector<std::string>>{{"x", "x1", "x2", "x3"}}));
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(purges.records().empty());
}

TEST_F(TrashPaneTest, AFailedRecordingIsKeptAndFinishedLaterAndSignedOutDeletesLocallyOnly) {
  auto entry = taskEntry("x", "list", 0);
  failRecord = true;
  auto state = makeState();
  // The recording throws, but the entry still leaves the trash here and the deletion stays
  // pending.
  runSync(state->deleteForGood(entry));
  turn();
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_TRUE(purged.empty());
  ASSERT_EQ(purges.records().size(), 1u);
  failRecord = false;
  sender.setAccount("someone else");
  // Waiting out the longest backoff makes the sender try again. It does not, because the pending
  // deletion belongs to "me" and the sender now works for someone else.
  clock.advance(sync::OutboxSender::kLongestBackoffMs);
  turn();
  EXPECT_TRUE(recorded.empty());
  sender.setAccount("me");
  turn();
  EXPECT_EQ(recorded.size(), 1u);
  EXPECT_EQ(purged.size(), 1u);
  EXPECT_TRUE(purges.records().empty());
  // The entry is put back, and the logs cleared, for the signed-out part.
  root->trashBin.push_back(entry.item);
  recorded.clear();
  purged.clear();

  // With no user, deleting for good only removes the entry here: nothing is recorded, purged or
  // queued.
  auto signedOut = makeState(std::nullopt);
  runSync(signedOut->deleteForGood(entry));
  turn();
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_TRUE(recorded.empty());
  EXPECT_TRUE(purged.empty());
  EXPECT_EQ(outbox->all().size(), 0u);
}

TEST_F(TrashPaneTest, EmptyingClearsBothAtOnceAndDeletesForGoodOnceTheUndoLapsed) {
  taskEntry("mine", "list", 0);
  root->trashBin.push_back({TodoNode::make("team", "T", false, {.ownerTeamId = "t1"}), "root", 0, kNow});
  templates.root()->trashBin.push_back({TodoNode::make("tpl", "P", false), kTemplatesRootId, 0, kNow});
  auto state = makeState();
  // Three entries across both trashes go in one step, with one save and one message that counts
  // them.
  state->emptyTrash();
  EXPECT_TRUE(root->trashBin.empty());
  EXPECT_TRUE(templates.root()->trashBin.empty());
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(messages, std::vector<std::string>{"3 items deleted permanently"});
  EXPECT_TRUE(recorded.empty());
  state.reset();  // the pane may be gone by then
  // The emptying is queued for "me" at once, before it is recorded, so a sign-out in the undo
  // window still finds it.
  EXPECT_EQ(outbox->count("me"), 1u) << "kept, and counted before a sign-out";
  turn();
  EXPECT_TRUE(recorded.empty()) << "held through the undo window";
  // Once the undo window has passed, the recording goes out. It holds both task entries, "mine"
  // and the team's; the template is not among them.
  clock.advance(TrashPaneState::kEmptyUndoWindowMs);
  // Every task entry, whatever the owner filter showed.
  turn();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].second.size(), 2u);
  EXPECT_EQ(purged.size(), 1u);
  // The undo is called after the window, and the trash stays empty.
  lastUndo();  // too late: nothing comes back
  EXPECT_TRUE(root->trashBin.empty());

  // Nothing left: nothing happens.
  auto again = makeState();
  // Emptying an empty trash shows no message and queues nothing.
  again->emptyTrash();
  EXPECT_EQ(messages.size(), 1u);
}

// An observer's team entries stay in both trashes whatever road is tried:
// the backend would refuse the change, so nothing may look done.
TEST_F(TrashPaneTest, EntriesTheUserMayNotChangeStayWhereTheyAre) {
  // Only entries of the team "observed" are refused.
  canChange = [](const TodoNode& n) { return n.ownerTeamId != "observed"; };
  TrashedItem teamTask{TodoNode::make("tt", "Team task", false, {.ownerTeamId = "observed"}), "list", 0,
                       kNow};
  TrashedItem teamTpl{TodoNode::make("tp", "Team template", false, {.ownerTeamId = "observed"}),
                      kTemplatesRootId, 0, kNow};
  root->trashBin.push_back(teamTask);
  templates.root()->trashBin.push_back(teamTpl);
  auto state = makeState();
  // Neither entry counts as removable.
  EXPECT_EQ(state->removableCount(), 0u);
  // Each entry goes through both restore and final deletion. Neither may touch it.
  for (const TrashPaneEntry& e : {TrashPaneEntry{teamTask, false}, TrashPaneEntry{teamTpl, true}}) {
    EXPECT_FALSE(state->mayChange(e)) << e.item.node->id;
    state->restore(e);
    runSync(state->deleteForGood(e));
  }
  // With nothing removable, no message is shown and no save is made.
  state->emptyTrash();  // nothing it may delete: nothing happens
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(childIds(*list), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(templates.root()->children.empty());

  // Beside the user's own entries, emptying takes and deletes only those.
  taskEntry("mine", "list", 0);
  TrashedItem myTpl{TodoNode::make("my-tpl", "Mine", false), kTemplatesRootId, 0, kNow};
  templates.root()->trashBin.push_back(myTpl);
  // Now two entries are the user's own.
  EXPECT_EQ(state->removableCount(), 2u);
  state->emptyTrash();
  EXPECT_EQ(messages, std::vector<std::string>{"2 items deleted permanently"});
  // Only the refused entries stay, one in each trash.
  ASSERT_EQ(root->trashBin.size(), 1u);
  EXPECT_EQ(root->trashBin[0].node->id, "tt");
  ASSERT_EQ(templates.root()->trashBin.size(), 1u);
  EXPECT_EQ(templates.root()->trashBin[0].node->id, "tp");
  clock.advance(TrashPaneState::kEmptyUndoWindowMs);
  turn();
  // The recording names the user's entry and not the team's.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].second.count("mine"), 1u);
  EXPECT_EQ(recorded[0].second.count("tt"), 0u);
}

TEST_F(TrashPaneTest, UndoOfEmptyingBringsEverythingBackAndDeletesNothing) {
  taskEntry("a", "list", 0, kNow - 10);
  taskEntry("b", "list", 1, kNow - 20);
  templates.root()->trashBin.push_back({TodoNode::make("tpl", "P", false), kTemplatesRootId, 0, kNow});
  auto state = makeState();
  state->emptyTrash();
  // A task is trashed after the emptying and before the undo. It is the newest and stays first,
  // with the restored entries after it in their old order.
  taskEntry("newer", "list", 0, kNow + 5);
  lastUndo();
  std::vector<std::string> ids;
  for (const auto& e : root->trashBin) ids.push_back(e.node->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"newer", "a", "b"}));
  EXPECT_EQ(templates.root()->trashBin.size(), 1u);
  // Even after the window nothing is recorded or purged, and no pending deletion is left.
  clock.advance(TrashPaneState::kEmptyUndoWindowMs);
  turn();
  EXPECT_TRUE(recorded.empty());
  EXPECT_TRUE(purged.empty());
  EXPECT_TRUE(purges.records().empty());
}

// The app quits inside the undo window: the next start finishes the emptying.
TEST_F(TrashPaneTest, AnEmptyingLeftInItsUndoWindowIsFinishedAtTheNextStart) {
  taskEntry("a", "list", 0);
  auto state = makeState();
  state->emptyTrash();
  // The pending deletion exists as soon as the trash is emptied.
  EXPECT_EQ(purges.records().size(), 1u) << "kept from the moment the user confirmed";
  state.reset();
  // The pane is gone and the window has not passed, so nothing is purged.
  turn();
  EXPECT_TRUE(purged.empty());

  // The next start: a sender of its own over the same outbox, nothing held.
  sync::OutboxSender nextSender{*outbox, clock};
  // The old sender is signed out so that only the next start's sender can act on the outbox.
  sender.setAccount(std::nullopt);
  nextSender.setAccount("me");
  // A new PendingPurges over the same outbox stands for the next start.
  PendingPurges nextStart{*outbox, nextSender, clock, record, purge};
  turn();
  // With the clock not moved past the window, the next start still records and purges "a": it does
  // not hold the deletion again.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(purged, (std::vector<std::vector<std::string>>{{"a"}}));
  EXPECT_TRUE(nextStart.records().empty());
}

TEST(TrashDateTextTest, AgesInTwoLanguages) {
  // s is one second in milliseconds and h is one hour.
  constexpr int64_t s = 1000, h = 3600 * s;
  struct Case {
    int64_t age;
    std::string en, de;
  };
  // A negative age, from a deletion time in the future, reads as "Just now". Minutes start at 60
  // s, and 23 h 59 min still reads "23 h". Yesterday covers 25 h up to 47 h 59 min, and 48 h is 2
  // days.
  const std::vector<Case> cases{{-5 * s, "Just now", "Gerade eben"},
                                {59 * s, "Just now", "Gerade eben"},
                                {60 * s, "1 min. ago", "Vor 1 Min."},
                                {59 * 60 * s, "59 min. ago", "Vor 59 Min."},
                                {23 * h + 59 * 60 * s, "23 h ago", "Vor 23 Std."},
                                {25 * h, "Yesterday", "Gestern"},
                                {47 * h + 59 * 60 * s, "Yesterday", "Gestern"},
                                {48 * h, "2 days ago", "Vor 2 Tagen"},
                                {30 * 24 * h, "30 days ago", "Vor 30 Tagen"}};
  auto en = l10n::lookupAppLocalizations("en");
  auto de = l10n::lookupAppLocalizations("de");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(trashDateText(*en, kNow - c.age, kNow), c.en);
    EXPECT_EQ(trashDateText(*de, kNow - c.age, kNow), c.de);
  }
  EXPECT_EQ(de->trashRestoredSnack("Milch"), "\"Milch\" wiederhergestellt");
}

// Both ways count on every entry; what shows behind the row is the trash's
// own (restore, delete for good), not the list's complete and delete.
TEST(TrashSwipeTest, RightShowsRestoreOnGreenLeftDeleteForGoodOnRed) {
  auto en = l10n::lookupAppLocalizations("en");
  const RowSwipeBackground right = trashSwipeBackground(*en, 1);
  const RowSwipeBackground left = trashSwipeBackground(*en, -1);
  // Swiping right gives the restore background, with its label on the left. Swiping left gives the
  // delete-for-good background, with its label on the right.
  EXPECT_EQ(right.color, 0xFF1B5E20u);
  EXPECT_EQ(right.label, "Restore");
  EXPECT_TRUE(right.atLeft);
  EXPECT_EQ(left.color, 0xFFB71C1Cu);
  EXPECT_EQ(left.label, "Delete permanently");
  EXPECT_FALSE(left.atLeft);
  // The icons differ from those of a list row's swipe in the same direction.
  EXPECT_NE(right.icon, rowSwipeBackground(*en, false, 1).icon);
  EXPECT_NE(left.icon, rowSwipeBackground(*en, false, -1).icon);
  EXPECT_EQ(trashSwipeBackground(*l10n::lookupAppLocalizations("de"), 1).label, "Wiederherstellen");
  // A drag of 200 either way counts, and one of 199 does not.
  EXPECT_EQ(rowSwipeOutcome(200, 0, 500, kTrashSwipeRights), 1);
  EXPECT_EQ(rowSwipeOutcome(-200, 0, 500, kTrashSwipeRights), -1);
  EXPECT_EQ(rowSwipeOutcome(-199, 0, 500, kTrashSwipeRights), 0);
}

// One selection is fed the steps in order, each from the state the last one left. The entry an
// action acts on is checked along with the selection.
TEST(TrashSelectionTest, KeysMoveTheSelectionAndAct) {
  using Kind = TrashKeyAction::Kind;
  std::vector<TrashPaneEntry> entries;
  for (const char* id : {"a", "b", "c"}) {
    entries.push_back({TrashedItem{TodoNode::make(id, id, false), "root", 0, 0}, false});
  }
  struct Step {
    TrashKeyPress press;
    Kind kind;
    std::optional<std::string> selected;
    std::optional<std::string> acted{};
  };
  const TrashKey down = TrashKey::down, up = TrashKey::up, right = TrashKey::right, left = TrashKey::left;
  // One session, step after step.
  const std::vector<Step> steps{
      {{up}, Kind::close, std::nullopt},  // nothing selected: Up closes
      {{down}, Kind::none, "a"},
      {{right}, Kind::none, "b"},
      {{down}, Kind::none, "c"},
      {{down}, Kind::none, "c"},  // stays on the last
      {{left}, Kind::none, "b"},
      {{up}, Kind::none, "a"},
      {{up}, Kind::none, "a"},  // stays on the first
      {{right, true}, Kind::navRight, "a"},
      {{left, true}, Kind::none, "a"},
      {{TrashKey::del}, Kind::confirmDelete, "a", "a"},
      {{left, false, true}, Kind::confirmDelete, "a", "a"},
      {{TrashKey::f3}, Kind::restore, std::nullopt, "a"},
      {{TrashKey::f3}, Kind::none, std::nullopt},  // nothing selected
      {{down}, Kind::none, "a"},
      {{right, false, true}, Kind::restore, std::nullopt, "a"},
      {{down}, Kind::none, "a"},
      {{TrashKey::escape}, Kind::none, std::nullopt},  // clears the selection
      {{TrashKey::escape}, Kind::close, std::nullopt},
      {{TrashKey::other}, Kind::none, std::nullopt},
  };
  TrashSelection selection;
  bool undoPending = false;
  // Reports whether an undo was pending and clears it, so Escape takes the undo only once.
  auto escUndo = [&] { return std::exchange(undoPending, false); };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    auto action = selection.handleKey(steps[i].press, entries, escUndo);
    EXPECT_EQ(action.kind, steps[i].kind);
    EXPECT_EQ(selection.selectedId(), steps[i].selected);
    EXPECT_EQ(action.entry ? std::optional(action.entry->item.node->id) : std::nullopt, steps[i].acted);
  }
  // A pending undo takes Escape first; a selection whose entry left the list
  // selects no row: Down starts at the first, Up closes.
  selection.handleKey({down}, entries, escUndo);
  undoPending = true;
  EXPECT_EQ(selection.handleKey({TrashKey::escape}, entries, escUndo).kind, Kind::none);
  EXPECT_EQ(selection.selectedId(), std::optional<std::string>("a"));
  // With "a" gone from the list the selection matches no row. Up closes the pane and Down selects
  // the new first entry, "b".
  entries.erase(entries.begin());
  EXPECT_EQ(selection.handleKey({up}, entries, escUndo).kind, Kind::close);
  selection.handleKey({down}, entries, escUndo);
  EXPECT_EQ(selection.selectedId(), std::optional<std::string>("b"));
}

}  // namespace
}  // namespace tamlo::templates
