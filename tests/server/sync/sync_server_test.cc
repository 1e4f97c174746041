// Push, full pull and delta pull against the stand-in.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "server/backend/backend_fixture.h"
#include "server/sync/sync_device.h"
#include "support/run_loop.h"
#include "support/tree_builders.h"
#include "sync/sync_rows.h"

namespace tamlo {
namespace {

using namespace tamlo::server::testing;
using tamlo::testing::runSync;

using Device = tamlo::testing::SyncDevice;
using Fate = tamlo::testing::ScriptedSession::Fate;

// Rows of the user's table as the server holds them, by id.
std::map<std::string, nlohmann::ordered_json> serverRows(const TestUser& user, const std::string& table) {
  RequestOptions o;
  o.token = user.token;
  Reply r = request("GET", "/rest/v1/" + table + "?select=*&user_id=eq." + enc(user.id), {}, o);
  std::map<std::string, nlohmann::ordered_json> out;
  for (const auto& row : r.json()) out[row["id"].get<std::string>()] = row;
  return out;
}

// The tree as both sides must agree on it: the owner user of a row and the
// root's own stamp are what a pull adds, not content.
std::string doc(const TodoNodePtr& root) {
  auto copy = root->clone();
  copy->updatedAt = 0;
  testing::builders::forEachNode(*copy, [](TodoNode& n) { n.ownerUserId.reset(); });
  return encodeTreeDocument(*copy);
}

class SyncServer : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

// The node rows of a subtree as another device writes them.
std::vector<nlohmann::ordered_json> subtreeRows(const TodoNode& top, const std::string& parentId,
                                                int64_t sortOrder, const std::string& userId) {
  CachedTeamService noTeams(platform::makeInMemoryPreferenceStore());
  auto holder = makeEmptyRoot();
  holder->children = {top.clone()};
  std::vector<nlohmann::ordered_json> rows;
  sync::forEachNodeRow(*holder, noTeams, [&](const TodoNode& node, const std::string& parent, int64_t order) {
    sync::TodoRow row;
    const bool isTop = &node == holder->children[0].get();
    sync::writeNodeRow(row, node, isTop ? parentId : parent, isTop ? sortOrder : order, userId,
                       "other-device", noTeams);
    rows.push_back(sync::toWire(row));
  });
  return rows;
}

TodoNodePtr treeOf(int lists, int tasksPerList) {
  auto root = makeEmptyRoot();
  for (int l = 0; l < lists; ++l) {
    auto list =
        TodoNode::make("l" + std::to_string(l) + "-" + TodoNode::newId(), "List " + std::to_string(l), true);
    for (int t = 0; t < tasksPerList; ++t) {
      list->children.push_back(TodoNode::make(TodoNode::newId(), "Task " + std::to_string(t), false));
    }
    root->children.push_back(list);
  }
  return root;
}

TEST_F(SyncServer, FirstPushThenNothingThenFullPullGivesTheSameTree) {
  Device a(createUser());
  a.root = treeOf(10, 24);  // 250 nodes
  a.root->children[0]->children[0]->notes = {NoteEntry{.id = TodoNode::newId(), .content = "a note"}};
  a.root->trashBin = {TrashedItem{TodoNode::make("tr2", "gone too", false), "root", 1, 200},
                      TrashedItem{TodoNode::make("tr1", "gone", false), "root", 0, 100}};
  EXPECT_FALSE(a.push());
  auto todos = serverRows(a.user, "todos");
  EXPECT_EQ(todos.size(), 253u);  // meta row, 250 nodes, 2 markers
  EXPECT_EQ(todos.at("tr1")["is_deleted"], true);
  EXPECT_EQ(serverRows(a.user, "todo_trash").size(), 2u);
  EXPECT_GT(a.root->children[3]->children[5]->updatedAt, 0) << "stamps echoed onto the tree";

  // Unchanged tree: nothing is written again, so no stamp moves.
  EXPECT_FALSE(a.push());
  EXPECT_EQ(serverRows(a.user, "todos"), todos);

  Device b(a.user);
  auto pulled = b.fullPull();
  ASSERT_TRUE(pulled);
  EXPECT_EQ(doc(pulled), doc(a.root));
  b.root = pulled;
  EXPECT_FALSE(b.push());
  EXPECT_EQ(serverRows(a.user, "todos"), todos) << "a push right after a pull sends nothing";
}

TEST_F(SyncServer, DeltaPullFollowsMovesDeletionsTrashAndRestores) {
  Device a(createUser());
  a.root = treeOf(3, 3);
  a.push();
  a.root = a.fullPull();
  Device b(a.user);
  b.root = b.fullPull();
  ASSERT_TRUE(b.root);

  // On A: rename, move a task to another list, trash a list, add a nested pair.
  a.root->children[0]->children[0]->text = "renamed";
  auto moved = a.root->children[0]->children[1];
  a.root->children[0]->children.erase(a.root->children[0]->children.begin() + 1);
  a.root->children[1]->children.insert(a.root->children[1]->children.begin(), moved);
  auto trashed = a.root->children[2];
  a.root->children.erase(a.root->children.begin() + 2);
  a.root->trashBin.insert(a.root->trashBin.begin(), TrashedItem{trashed, "root", 2, 500});
  auto parent = TodoNode::make(TodoNode::newId(), "new parent", true,
                               {.children = {TodoNode::make(TodoNode::newId(), "new child", false)}});
  a.root->children.push_back(parent);
  a.push();

  auto result = b.delta();
  EXPECT_FALSE(result.needsFullPull);
  EXPECT_GT(result.todosApplied, 0);
  EXPECT_EQ(result.trashApplied, 1);
  EXPECT_EQ(doc(b.root), doc(b.fullPull()));
  EXPECT_EQ(doc(b.root), doc(a.root));

  // Restore on B (a user's edit, so stamped now); A follows.
  b.root->trashBin[0].node->stampUpdatedAt(tamlo::testing::wallClockMs());
  b.root->children.push_back(b.root->trashBin[0].node);
  b.root->trashBin.clear();
  b.push();
  auto back = a.delta();
  EXPECT_FALSE(back.needsFullPull);
  EXPECT_EQ(doc(a.root), doc(b.root));

  // Nothing new: nothing applied, watermark kept.
  auto idle = a.delta();
  EXPECT_EQ(idle.todosApplied + idle.trashApplied + idle.notesApplied, 0);
  EXPECT_EQ(idle.newWatermark, back.newWatermark);
}

TEST_F(SyncServer, PendingDeletionsSendMarkerAndTombstone) {
  Device a(createUser());
  a.root = treeOf(1, 2);
  auto doomed = a.root->children[0]->children[1];
  a.root->children[0]->children.pop_back();
  a.root->trashBin = {TrashedItem{doomed, a.root->children[0]->id, 1, 10}};
  a.push();
  // Deleted for good from the bin.
  a.root->trashBin.clear();
  runSync(a.sync.recordPendingDeletions(a.user.id, {{doomed->id, PendingDeletion::fromNode(*doomed)}}));
  EXPECT_FALSE(a.push());
  EXPECT_EQ(serverRows(a.user, "todo_trash").at(doomed->id)["is_deleted"], true);
  EXPECT_EQ(serverRows(a.user, "todos").at(doomed->id)["is_deleted"], true);
  EXPECT_TRUE(a.store().pendingDeletions(a.user.id).empty());
}

TEST_F(SyncServer, StaleWriteLeavesRowsUnacknowledgedAndTheyGoAgain) {
  Device a(createUser());
  a.root = treeOf(1, 1);
  a.push();
  Device b(a.user);
  b.root = b.fullPull();
  b.root->children[0]->text = "newer on B";
  b.push();
  // A edits the same node with its older stamp: the server keeps B's row.
  a.root->children[0]->text = "older on A";
  EXPECT_TRUE(a.push());
  EXPECT_FALSE(a.store().fingerprints(a.user.id).count("todos:" + a.root->children[0]->id));
  EXPECT_EQ(serverRows(a.user, "todos").at(a.root->children[0]->id)["text"], "newer on B");
}

TEST_F(SyncServer, LocalEditWhosePushFailedStillGoesAfterADeltaPull) {
  Device a(createUser());
  a.root = treeOf(2, 2);
  a.push();
  a.root = a.fullPull();
  Device b(a.user);
  b.root = b.fullPull();
  ASSERT_TRUE(b.root);

  // A's push fails (backend unreachable); B changes something else meanwhile.
  a.root->children[0]->children[0]->text = "edited while offline";
  a.transport.setScript([](const std::string&, const std::string&) { return Fate::Unreachable; });
  EXPECT_ANY_THROW(a.push());
  a.transport.setScript(nullptr);
  b.root->children[1]->text = "from B";
  b.push();

  EXPECT_FALSE(a.delta().needsFullPull);
  EXPECT_EQ(a.root->children[1]->text, "from B");
  a.push();
  EXPECT_EQ(serverRows(a.user, "todos").at(a.root->children[0]->children[0]->id)["text"],
            "edited while offline");
}

// An edit saved while a delta pull was on its way (its push queued behind
// the pull) meets the row of its own node: the newer of the two stays, as
// the server keeps the newer when the push arrives.
TEST_F(SyncServer, DeltaPullKeepsAnUnsentEditNewerThanItsRow) {
  Device a(createUser());
  a.root = treeOf(1, 2);
  a.push();
  a.root = a.fullPull();
  Device b(a.user);
  b.root = b.fullPull();
  TodoNode& mine = *a.root->children[0]->children[0];
  TodoNode& theirs = *a.root->children[0]->children[1];

  // A's own rename comes back with the next delta; B renames the other task.
  mine.text = "sent";
  mine.stampUpdatedAt(tamlo::testing::wallClockMs());
  a.push();
  const int64_t beforeB = tamlo::testing::wallClockMs() - 1;
  b.root->children[0]->children[1]->text = "from B";
  b.root->children[0]->children[1]->stampUpdatedAt(tamlo::testing::wallClockMs());
  b.push();

  // Unsent: a rename after its own row, and one older than B's row.
  mine.text = "saved during the pull";
  mine.stampUpdatedAt(std::max(tamlo::testing::wallClockMs(), mine.updatedAt + 1));
  theirs.text = "older than B's";
  theirs.stampUpdatedAt(beforeB);

  EXPECT_FALSE(a.delta().needsFullPull);
  EXPECT_EQ(mine.text, "saved during the pull");
  EXPECT_EQ(theirs.text, "from B");
  a.push();
  auto todos = serverRows(a.user, "todos");
  EXPECT_EQ(todos.at(mine.id)["text"], "saved during the pull");
  EXPECT_EQ(todos.at(theirs.id)["text"], "from B");
  EXPECT_FALSE(b.delta().needsFullPull);
  EXPECT_EQ(doc(b.root), doc(a.root));
}

// A rename saved while the push of the previous text is on its way: the
// stamp that push brings back and the pull of its own row leave it standing.
TEST_F(SyncServer, EditDuringItsPushSurvivesTheEchoAndThePullOfItsRow) {
  Device a(createUser());
  a.root = treeOf(1, 1);
  a.push();
  a.root = a.fullPull();
  TodoNode& task = *a.root->children[0]->children[0];
  task.text = "first";
  task.stampUpdatedAt(tamlo::testing::wallClockMs());
  a.transport.setScript([&task](const std::string& method, const std::string& path) {
    if (method == "POST" && path == "/rest/v1/todos" && task.text == "first") {
      task.text = "second";
      task.stampUpdatedAt(tamlo::testing::wallClockMs());
    }
    return Fate::Send;
  });
  a.push();
  a.transport.setScript(nullptr);
  ASSERT_EQ(serverRows(a.user, "todos").at(task.id)["text"], "first");

  EXPECT_FALSE(a.delta().needsFullPull);
  EXPECT_EQ(task.text, "second");
  a.push();
  EXPECT_EQ(serverRows(a.user, "todos").at(task.id)["text"], "second");
}

// A delta that brought a new node asks the server about it; an edit made
// meanwhile to a node the delta had just applied is the user's, not the
// server's, and goes out with the next push.
TEST_F(SyncServer, EditWhileADeltaPullWaitsOnTheServerStillGoesOut) {
  Device a(createUser());
  a.root = treeOf(1, 1);
  a.push();
  a.root = a.fullPull();
  Device b(a.user);
  b.root = b.fullPull();
  b.root->children[0]->text = "renamed elsewhere";
  b.root->children[0]->stampUpdatedAt(tamlo::testing::wallClockMs());
  b.root->children[0]->children.push_back(
      TodoNode::make(TodoNode::newId(), "arrives", false, {.updatedAt = tamlo::testing::wallClockMs()}));
  b.push();

  TodoNode& list = *a.root->children[0];
  int todoReads = 0;
  a.transport.setScript([&](const std::string& method, const std::string& path) {
    if (method == "GET" && path == "/rest/v1/todos" && ++todoReads == 2) {
      list.text = "edited while the pull waits";
      list.stampUpdatedAt(tamlo::testing::wallClockMs());
    }
    return Fate::Send;
  });
  EXPECT_FALSE(a.delta().needsFullPull);
  a.transport.setScript(nullptr);
  ASSERT_GE(todoReads, 2) << "the delta never asked about the arrived node";
  ASSERT_EQ(list.children.size(), 2u);
  EXPECT_EQ(list.text, "edited while the pull waits");
  a.push();
  EXPECT_EQ(serverRows(a.user, "todos").at(list.id)["text"], "edited while the pull waits");
}

TEST_F(SyncServer, RefusedRowIsSkippedAndTheRestGoes) {
  TestUser admin = createUser();
  Device a(createUser());
  const std::string team = createTeam(admin, {{a.user.id, "observer"}});
  a.root = treeOf(1, 3);
  // The client does not know yet that it may not write this team's rows.
  a.root->children.push_back(
      TodoNode::make("team-" + TodoNode::newId(), "team row", false, {.ownerTeamId = team}));
  std::vector<size_t> told;
  a.sync.setRowsRefusedHandler([&told](size_t n) { told.push_back(n); });
  log::Capture capture;
  EXPECT_FALSE(a.push());
  EXPECT_TRUE(capture.contains("[sync] push skipped refused row todos:team-"));
  auto todos = serverRows(a.user, "todos");
  EXPECT_EQ(todos.size(), 5u);  // meta, list, three tasks
  a.root->children[0]->text = "later edit";
  EXPECT_FALSE(a.push());
  EXPECT_EQ(serverRows(a.user, "todos").at(a.root->children[0]->id)["text"], "later edit");
  // The user hears of the refused row once, not at every push that sends it again.
  EXPECT_EQ(told, (std::vector<size_t>{1}));
}

// A push queued for one account while the device switches to another stays
// pending for the first: not sent under the other's token, not dropped.
TEST_F(SyncServer, PushQueuedBeforeAnAccountSwitchWaitsForItsUser) {
  Device a(createUser());
  const TestUser other = createUser();
  a.root = treeOf(1, 1);
  a.push();
  TodoNode& task = *a.root->children[0]->children[0];
  task.text = "saved before the switch";
  task.stampUpdatedAt(tamlo::testing::wallClockMs());

  std::string signedIn = a.user.id;
  auto pulling = platform::start(a.sync.pullAndReconstruct(a.user.id));
  auto pushing = platform::start(a.sync.push(a.root, a.user.id, [&] { return signedIn == a.user.id; }));
  signedIn = other.id;
  a.client.setAccessToken(other.token);
  log::Capture capture;
  runSync([](auto p, auto q) -> platform::Task<void> {
    co_await p;
    co_await q;
  }(pulling, pushing));
  EXPECT_FALSE(capture.contains("refused row"));
  EXPECT_EQ(serverRows(a.user, "todos").at(task.id)["text"], "Task 0");

  // Back as the first account: its next push sends the edit.
  a.client.setAccessToken(a.user.token);
  a.push();
  EXPECT_EQ(serverRows(a.user, "todos").at(task.id)["text"], "saved before the switch");
}

TEST_F(SyncServer, PrivateNotesStayWithTheWriterAndTeamNotesKeepTheNewest) {
  TestUser admin = createUser();
  Device a(admin);
  Device b(createUser());
  const std::string team = createTeam(admin, {{b.user.id, "member"}});
  a.setTeams({team});
  b.setTeams({team});
  auto task = TodoNode::make(
      TodoNode::newId(), "shared", false,
      {.details = "private text",
       .ownerTeamId = team,
       .notes = {NoteEntry{
           .id = "priv-" + TodoNode::newId(), .content = "private text", .sealedAt = 5, .isPrivate = true}}});
  a.root->children.push_back(task);
  a.push();

  auto seenByB = b.fullPull();
  ASSERT_TRUE(seenByB);
  ASSERT_EQ(seenByB->children.size(), 1u);
  EXPECT_TRUE(seenByB->children[0]->notes.empty());
  EXPECT_FALSE(seenByB->children[0]->details.has_value());
  auto seenByA = a.fullPull();
  ASSERT_EQ(seenByA->children[0]->notes.size(), 1u);
  EXPECT_TRUE(seenByA->children[0]->notes[0].isPrivate);

  // Both edit one shared note: two rows of one id; the newest is kept.
  const std::string shared = "shared-" + TodoNode::newId();
  a.root->children[0]->notes = {NoteEntry{.id = shared, .content = "first"}};
  a.push();
  a.root = a.fullPull();
  b.root = b.fullPull();
  b.root->children[0]->notes = {NoteEntry{.id = shared, .content = "second"}};
  b.push();
  auto contentOf = [&](const TodoNodePtr& tree) {
    auto& notes = tree->children[0]->notes;
    auto it = std::find_if(notes.begin(), notes.end(), [&](const NoteEntry& n) { return n.id == shared; });
    return it == notes.end() ? std::string("(none)") : it->content;
  };
  EXPECT_FALSE(a.delta().needsFullPull);
  EXPECT_EQ(contentOf(a.root), "second");
  for (Device* d : {&a, &b}) {
    auto tree = d->fullPull();
    ASSERT_TRUE(tree);
    EXPECT_EQ(contentOf(tree), "second");
  }
}

TEST_F(SyncServer, FailedNotesReadFailsTheFullPull) {
  Device a(createUser());
  a.root = treeOf(1, 1);
  a.root->children[0]->children[0]->notes = {NoteEntry{.id = TodoNode::newId(), .content = "kept"}};
  a.push();
  Device b(a.user);
  b.transport.setScript([](const std::string&, const std::string& path) {
    return path == "/rest/v1/todo_notes" ? Fate::Unreachable : Fate::Send;
  });
  EXPECT_EQ(b.fullPull(), nullptr);
  b.transport.setScript(nullptr);
  EXPECT_FALSE(b.prefs->containsKey(sync::SyncStore::watermarkKey(a.user.id)));
  auto tree = b.fullPull();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->children[0]->children[0]->notes.size(), 1u);
}

// After the first group of chunks the server refuses the session itself
// (not the rows), as when the token ended.
TEST_F(SyncServer, PushFailingHalfWayLosesNothing) {
  Device a(createUser());
  a.root = treeOf(10, 59);  // 600 nodes: seven todos requests
  int writes = 0;
  a.transport.setScript([&writes](const std::string& method, const std::string&) {
    return method == "POST" && ++writes > 3 ? Fate::Unauthorized : Fate::Send;
  });
  EXPECT_ANY_THROW(a.push());
  a.transport.setScript(nullptr);
  EXPECT_EQ(serverRows(a.user, "todos").size(), 300u) << "the first group of three went through";
  EXPECT_FALSE(a.push());
  auto todos = serverRows(a.user, "todos");
  EXPECT_EQ(todos.size(), 601u);
  EXPECT_FALSE(a.push());
  EXPECT_EQ(serverRows(a.user, "todos"), todos) << "nothing left to send";
  EXPECT_EQ(doc(Device(a.user).fullPull()), doc(a.root));
}

// The same when the server goes away: after the first group of chunks the
// requests go to a port nobody listens on.
TEST_F(SyncServer, PushCutOffFromTheServerHalfWayLosesNothing) {
  Device a(createUser());
  a.root = treeOf(10, 59);
  int writes = 0;
  a.transport.setScript([&writes](const std::string& method, const std::string&) {
    return method == "POST" && ++writes > 3 ? Fate::Unreachable : Fate::Send;
  });
  EXPECT_ANY_THROW(a.push());
  a.transport.setScript(nullptr);
  EXPECT_EQ(serverRows(a.user, "todos").size(), 300u);
  EXPECT_TRUE(a.store().fingerprints(a.user.id).empty()) << "nothing counts as sent";
  EXPECT_FALSE(a.push());
  EXPECT_EQ(serverRows(a.user, "todos").size(), 601u);
  EXPECT_EQ(doc(Device(a.user).fullPull()), doc(a.root));
}

TEST_F(SyncServer, DeltaPullDefersParentsAndAsksForAFullPullPastThreePasses) {
  for (int depth : {4, 5}) {
    SCOPED_TRACE(depth);
    Device a(createUser());
    a.root = treeOf(1, 1);
    a.push();
    a.root = a.fullPull();
    // A chain written deepest first, so each child's stamp is older than its parent's.
    auto chain = TodoNode::make("c0-" + TodoNode::newId(), "c0", true);
    TodoNode* tip = chain.get();
    for (int i = 1; i < depth; ++i) {
      tip->children.push_back(TodoNode::make("c" + std::to_string(i) + "-" + TodoNode::newId(), "c", true));
      tip = tip->children.back().get();
    }
    auto rows = subtreeRows(*chain, "root", 1, a.user.id);
    RequestOptions o;
    o.token = a.user.token;
    o.prefer = "resolution=merge-duplicates";
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      Reply r = request("POST", "/rest/v1/todos?on_conflict=user_id,id",
                        nlohmann::ordered_json::array({*it}).dump(), o);
      ASSERT_LT(r.status, 300) << r.body;
    }
    auto result = a.delta();
    EXPECT_EQ(result.needsFullPull, depth == 5);
    if (depth == 4) {
      EXPECT_EQ(doc(a.root), doc(a.fullPull()));
    }
  }
}

// Another writer leaves two siblings with one number. The delta pull orders
// them as a full pull does (ties by id), whatever order the device held, and
// the next push sends numbers without the tie.
TEST_F(SyncServer, DeltaPullOrdersTiedSiblingsAsAFullPullDoes) {
  Device a(createUser());
  auto list = TodoNode::make("l-" + TodoNode::newId(), "L", true);
  for (const char* prefix : {"a-", "b-", "c-"}) {
    list->children.push_back(TodoNode::make(prefix + TodoNode::newId(), prefix, false));
  }
  a.root->children.push_back(list);
  a.push();
  a.root = a.fullPull();

  auto moved = a.root->children[0]->children[2]->clone();  // c, written with number 1 like b
  moved->updatedAt = 0;
  auto rows = subtreeRows(*moved, list->id, 1, a.user.id);
  RequestOptions o;
  o.token = a.user.token;
  o.prefer = "resolution=merge-duplicates";
  Reply r = request("POST", "/rest/v1/todos?on_conflict=user_id,id", nlohmann::ordered_json(rows).dump(), o);
  ASSERT_LT(r.status, 300) << r.body;

  ASSERT_FALSE(a.delta().needsFullPull);
  EXPECT_EQ(doc(a.root), doc(a.fullPull()));
  EXPECT_FALSE(a.push());
  std::set<int64_t> numbers;
  for (const auto& [id, row] : serverRows(a.user, "todos")) {
    if (row["parent_id"] == list->id) numbers.insert(row["sort_order"].get<int64_t>());
  }
  EXPECT_EQ(numbers, (std::set<int64_t>{0, 1, 2}));
}

TEST_F(SyncServer, ServerKnownTodoIds) {
  Device a(createUser());
  a.root = treeOf(1, 1);
  a.push();
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) ids.push_back("unknown-" + std::to_string(i));
  ids.push_back(a.root->children[0]->id);
  auto found = runSync(a.sync.serverKnownTodoIds(ids));
  EXPECT_EQ(found, (std::set<std::string>{a.root->children[0]->id}));
  EXPECT_TRUE(runSync(a.sync.serverKnownTodoIds({})).empty());
}

}  // namespace
}  // namespace tamlo
