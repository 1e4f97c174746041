// The template sync against the stand-in: push and pull of the whole tree,
// trashed and restored templates on the wire, a pull that meets a local
// edit, and a team mate's trash entries.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "server/templates/template_device.h"
#include "support/tree_builders.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::server::testing {
namespace {

using tamlo::testing::runSync;
using tamlo::testing::TemplateDevice;

// Only what template rows carry; owners a pull adds left aside.
std::string shape(const TodoNode& root) {
  auto copy = root.clone();
  tamlo::testing::builders::forEachNode(*copy, [](TodoNode& n) { n.ownerUserId.reset(); });
  return encodeTreeDocument(*copy);
}

std::map<std::string, bool> serverRows(const std::string& table, const std::string& userId) {
  std::map<std::string, bool> out;
  for (const auto& r :
       adminSql("select id, is_deleted::text from public." + table + " where user_id = $1", {userId})) {
    out[*r[0]] = *r[1] == "true";
  }
  return out;
}

class TemplateSyncServerTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

TEST_F(TemplateSyncServerTest, PushedTreeComesBackWholeThroughAPull) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto folder = TodoNode::make("f-" + randomId(), "Trip", true, {.isFavorite = true, .themeIndex = 4});
  folder->children.push_back(TodoNode::make("c-" + randomId(), "Passport", false, {.isDone = true}));
  folder->children.push_back(TodoNode::make("d-" + randomId(), "Tickets", false, {.billable = false}));
  a.root()->children.push_back(folder);
  a.root()->children.push_back(TodoNode::make("s-" + randomId(), "Single", false));
  a.save();
  EXPECT_EQ(shape(*a.freshPull()), shape(*a.root()));

  // A second installation: empty until it pulls, then the same tree.
  TemplateDevice b(user);
  EXPECT_TRUE(b.root()->children.empty());
  b.pull();
  EXPECT_EQ(shape(*b.root()), shape(*a.root()));
}

TEST_F(TemplateSyncServerTest, TrashRestoreAndDeleteForGoodOnTheWire) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto folder = TodoNode::make("f-" + randomId(), "Folder", true);
  auto child = TodoNode::make("c-" + randomId(), "Child", false);
  folder->children.push_back(child);
  a.root()->children.push_back(folder);
  a.save();

  // Trashed: the live row goes with its descendants', the entry carries them.
  moveToTrash(*a.root(), folder, 1000);
  a.save();
  auto rows = serverRows("templates", user.id);
  EXPECT_TRUE(rows[folder->id]);
  EXPECT_TRUE(rows[child->id]);
  EXPECT_FALSE(serverRows("template_trash", user.id)[folder->id]);
  auto pulled = a.freshPull();
  EXPECT_TRUE(pulled->children.empty());
  ASSERT_EQ(pulled->trashBin.size(), 1u);
  EXPECT_EQ(pulled->trashBin[0].node->children.at(0)->id, child->id);

  // Restored: live again, the entry retired.
  a.root()->trashBin.clear();
  a.root()->children.push_back(folder);
  a.save();
  EXPECT_FALSE(serverRows("templates", user.id)[folder->id]);
  EXPECT_FALSE(serverRows("templates", user.id)[child->id]);
  EXPECT_TRUE(serverRows("template_trash", user.id)[folder->id]);

  // Deleted for good from the trash: both rows retired.
  moveToTrash(*a.root(), folder, 2000);
  a.save();
  a.root()->trashBin.clear();
  a.save();
  EXPECT_TRUE(serverRows("templates", user.id)[folder->id]);
  EXPECT_TRUE(serverRows("template_trash", user.id)[folder->id]);
  TemplateDevice b(user);
  b.pull();  // nothing live: the local tree stays
  EXPECT_TRUE(b.root()->children.empty());
  EXPECT_TRUE(b.root()->trashBin.empty());
}

// A stale live row beside the trash entry of the same id (as an earlier
// version left them) is kept out of the tree and retired by the next push.
TEST_F(TemplateSyncServerTest, TrashedTemplateNeverStaysLive) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto t = TodoNode::make("t-" + randomId(), "Packing", false);
  a.root()->children.push_back(t);
  a.save();
  TrashedItem entry{t->clone(), templates::kTemplatesRootId, 0, 77};
  adminSql(
      "insert into public.template_trash (id, user_id, node_data, deleted_at) values ($1, $2, $3::jsonb, 77)",
      {t->id, user.id, entry.toMap().dump()});
  TemplateDevice b(user);
  b.pull();
  EXPECT_TRUE(b.root()->children.empty());
  ASSERT_EQ(b.root()->trashBin.size(), 1u);
  b.save();
  EXPECT_TRUE(serverRows("templates", user.id)[t->id]);
  // Restoring it then gives one node, not two.
  b.root()->children.push_back(b.root()->trashBin[0].node);
  b.root()->trashBin.clear();
  b.save();
  auto pulled = a.freshPull();
  ASSERT_EQ(pulled->children.size(), 1u);
  EXPECT_TRUE(pulled->trashBin.empty());
}

// A pull that finishes after a local edit keeps the edit, and what it saw is
// not recorded: the queued changes retire none of the rows the tree never held.
TEST_F(TemplateSyncServerTest, PullMeetingALocalEditKeepsItAndRetiresNothing) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto remote = TodoNode::make("r-" + randomId(), "From elsewhere", false);
  a.root()->children.push_back(remote);
  a.save();

  TemplateDevice b(user);
  auto pull = platform::start(b.service.pullRemoteAndApply());
  auto local = TodoNode::make("l-" + randomId(), "Typed here", false);
  b.root()->children.push_back(local);
  b.service.save();
  runSync([&]() -> platform::Task<void> { co_await pull; }());
  b.send();
  ASSERT_EQ(b.root()->children.size(), 1u);
  EXPECT_EQ(b.root()->children[0]->id, local->id);
  auto rows = serverRows("templates", user.id);
  EXPECT_FALSE(rows.at(remote->id));
  EXPECT_FALSE(rows.at(local->id));
  // The next pull brings both.
  b.pull();
  EXPECT_EQ(b.root()->children.size(), 2u);
}

// The templates pane's first activation pulls before anything is pushed.
TEST_F(TemplateSyncServerTest, PullOnceBeforeEditingOnlyOnce) {
  TestUser user = createUser();
  TemplateDevice a(user);
  a.root()->children.push_back(TodoNode::make("x-" + randomId(), "X", false));
  a.save();
  TemplateDevice b(user);
  runSync(b.service.pullOnceBeforeEditing());
  ASSERT_EQ(b.root()->children.size(), 1u);
  a.root()->children.push_back(TodoNode::make("y-" + randomId(), "Y", false));
  a.save();
  runSync(b.service.pullOnceBeforeEditing());
  EXPECT_EQ(b.root()->children.size(), 1u);
}

// The pane opening while the initial sync's pull runs waits for that pull
// rather than starting its own; a server without templates counts as pulled.
TEST_F(TemplateSyncServerTest, PullOnceJoinsAPullUnderWayAndAnEmptyServerCounts) {
  TestUser user = createUser();
  TemplateDevice b(user);
  int reads = 0;
  b.transport.setScript([&](const std::string& method, const std::string& path) {
    if (method == "GET" && path == "/rest/v1/templates") ++reads;
    return tamlo::testing::ScriptedSession::Fate::Send;
  });
  auto first = platform::start(b.service.pullRemoteAndApply());
  auto second = platform::start(b.service.pullOnceBeforeEditing());
  runSync([&]() -> platform::Task<void> {
    co_await first;
    co_await second;
  }());
  EXPECT_TRUE(b.service.pulledSinceLoad());
  const int joined = reads;
  runSync(b.service.pullRemoteAndApply());
  EXPECT_EQ(reads, 2 * joined) << "the two calls made one pull";
  runSync(b.service.pullOnceBeforeEditing());
  EXPECT_EQ(reads, 2 * joined);
}

// A change the server could not be reached for stays queued, in order, and
// goes with the next send; what went through before stays written.
TEST_F(TemplateSyncServerTest, AnUnsentChangeStaysQueuedAndGoesLater) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto keep = TodoNode::make("k-" + randomId(), "Keep", false);
  auto drop = TodoNode::make("d-" + randomId(), "Drop", false);
  a.root()->children = {keep, drop};
  a.save();
  a.root()->children = {keep};
  keep->text = "Kept";
  int calls = 0;
  // The second change (the tombstone) cannot reach the server.
  a.transport.setScript([&](const std::string& method, const std::string& path) {
    const bool change = method == "POST" && path == "/rest/v1/rpc/push_template_row";
    return change && ++calls == 2 ? tamlo::testing::ScriptedSession::Fate::Unreachable
                                  : tamlo::testing::ScriptedSession::Fate::Send;
  });
  a.service.save();  // sends at once
  a.settle();
  EXPECT_EQ(a.kept().size(), 1u);
  EXPECT_FALSE(serverRows("templates", user.id).at(drop->id));
  EXPECT_EQ(a.freshPull()->children.at(0)->text, "Kept");
  a.transport.setScript(nullptr);
  EXPECT_TRUE(a.send());
  EXPECT_TRUE(serverRows("templates", user.id).at(drop->id));
}

// A document that no longer reads starts a fresh tree; its first save must
// not retire the templates the server holds.
TEST_F(TemplateSyncServerTest, FreshTreeAfterAnUnreadableDocumentRetiresNothing) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto kept = TodoNode::make("k-" + randomId(), "Kept", false);
  a.root()->children.push_back(kept);
  a.save();
  a.prefs->setString(templates::TemplateService::keyFor(user.id), "{broken");
  a.service.load(user.id);
  EXPECT_TRUE(a.root()->children.empty());
  a.root()->children.push_back(TodoNode::make("n-" + randomId(), "New", false));
  a.save();
  EXPECT_FALSE(serverRows("templates", user.id).at(kept->id));
  a.pull();
  EXPECT_EQ(a.root()->children.size(), 2u);
}

// A team mate trashes the owner's team template: the entry keeps the owner's
// user id, and the owner sees it in the trash, not live.
TEST_F(TemplateSyncServerTest, TeamMatesTrashEntryKeepsItsOwner) {
  TestUser owner = createUser();
  TestUser mate = createUser();
  const std::string team = createTeam(owner, {{mate.id, "member"}});
  TemplateDevice o(owner, {team});
  auto t = TodoNode::make("t-" + randomId(), "Team list", true, {.ownerTeamId = team});
  o.root()->children.push_back(t);
  o.save();

  TemplateDevice m(mate, {team});
  m.pull();
  ASSERT_EQ(m.root()->children.size(), 1u);
  moveToTrash(*m.root(), m.root()->children[0], 500);
  m.save();
  EXPECT_FALSE(serverRows("template_trash", owner.id)[t->id]);
  EXPECT_TRUE(serverRows("template_trash", mate.id).empty());
  EXPECT_TRUE(serverRows("templates", owner.id)[t->id]);

  o.pull();
  EXPECT_TRUE(o.root()->children.empty());
  ASSERT_EQ(o.root()->trashBin.size(), 1u);
  // The owner deletes it for good: the mate's next pull finds nothing live.
  o.root()->trashBin.clear();
  o.save();
  EXPECT_TRUE(serverRows("template_trash", owner.id)[t->id]);
}

}  // namespace
}  // namespace tamlo::server::testing
