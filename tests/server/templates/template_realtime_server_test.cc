// Template changes over the stand-in's realtime endpoint: another device of
// the user hears of them and its pull brings them; another user hears of
// nothing, whatever filter it asks for.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "realtime/change_triggers.h"
#include "realtime/soup_realtime_transport.h"
#include "server/realtime/realtime_client.h"
#include "server/templates/template_device.h"
#include "support/tree_builders.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::templates {
namespace {

using namespace tamlo::server::testing;
using nlohmann::json;
using tamlo::testing::runSync;
using tamlo::testing::spinUntil;
using tamlo::testing::TemplateDevice;

class TemplateRealtime : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

TodoNode* findTitled(const TodoNode& root, const std::string& text) {
  for (const auto& n : tamlo::testing::builders::descendants(root)) {
    if (n->text == text) return n.get();
  }
  return nullptr;
}

TEST_F(TemplateRealtime, AnotherDevicesChangesReachThisDevicesPull) {
  const TestUser user = createUser();
  TemplateDevice a(user), b(user);
  platform::SystemClock clock;
  const std::string url = realtime::realtimeWebsocketUrl(backendUrl(), anonKey());
  realtime::RealtimeSocket socket(
      clock, [url] { return std::make_unique<realtime::SoupRealtimeTransport>(nullptr, url); }, user.token);
  realtime::ChangeTriggers triggers(socket, clock);
  int calls = 0;
  auto channel = triggers.subscribeToTemplateChanges(
      [&b](const json& row) { return b.service.wroteHere(row); }, [&] { ++calls; }, user.id);
  ASSERT_TRUE(spinUntil([&] { return calls == 1; }, 10000)) << "the channel never came up";

  auto node = TodoNode::make(TodoNode::newId(), "from a", true);
  a.root()->children.push_back(node);
  ASSERT_TRUE((a.save(), a.kept().empty()));
  ASSERT_TRUE(spinUntil([&] { return calls == 2; }, 10000)) << "b never heard of a's new template";
  runSync(b.service.pullAfterChangeElsewhere());
  ASSERT_NE(findTitled(*b.root(), "from a"), nullptr);

  // b's own edit is not news to b, even when a restart comes between the
  // edit and its send; a's rename and trashing after it are.
  findTitled(*b.root(), "from a")->isFavorite = true;
  b.service.save();
  ASSERT_EQ(b.kept().size(), 1u);
  const json echo{{"id", b.kept()[0].id}, {"rev", b.kept()[0].row["rev"]}};
  EXPECT_TRUE(b.service.wroteHere(echo));
  TemplateService restarted(*b.prefs, &b.sync, b.clock, &b.changes);
  EXPECT_FALSE(restarted.wroteHere(echo));
  restarted.load(user.id);
  EXPECT_TRUE(restarted.wroteHere(echo));
  EXPECT_FALSE(restarted.wroteHere(json{{"id", b.kept()[0].id}, {"rev", "from elsewhere"}}));
  ASSERT_TRUE(b.send());
  node->text = "renamed on a";
  a.save();
  ASSERT_TRUE(spinUntil([&] { return calls == 3; }, 10000));
  runSync(b.service.pullAfterChangeElsewhere());
  const TodoNode* renamed = findTitled(*b.root(), "renamed on a");
  ASSERT_NE(renamed, nullptr);
  EXPECT_TRUE(renamed->isFavorite);

  a.pull();
  moveToTrash(*a.root(), a.root()->children.front(), tamlo::testing::wallClockMs());
  a.save();
  ASSERT_TRUE(spinUntil([&] { return calls == 4; }, 10000));
  runSync(b.service.pullAfterChangeElsewhere());
  EXPECT_TRUE(b.root()->children.empty());
  ASSERT_EQ(b.root()->trashBin.size(), 1u);
  EXPECT_EQ(b.root()->trashBin[0].node->text, "renamed on a");
}

TEST_F(TemplateRealtime, AnotherUserHearsOfNoneOfTheTemplates) {
  const TestUser owner = createUser(), stranger = createUser();
  // The stranger asks for the owner's rows by name, for every trash row, and
  // for its own rows (the marker that ends the wait).
  const json bindings = json::array(
      {{{"event", "*"}, {"schema", "public"}, {"table", "templates"}, {"filter", "user_id=eq." + owner.id}},
       {{"event", "*"}, {"schema", "public"}, {"table", "template_trash"}},
       {{"event", "*"},
        {"schema", "public"},
        {"table", "templates"},
        {"filter", "user_id=eq." + stranger.id}}});
  RealtimeClient client;
  ASSERT_TRUE(client.connect(backendUrl(), anonKey()));
  const std::string topic = "realtime:prying";
  const auto reply = client.join(topic, bindings, stranger.token);
  ASSERT_TRUE(reply && (*reply)["payload"]["status"] == "ok") << (reply ? reply->dump() : "no reply");
  ASSERT_TRUE(client.take([&](const json& f) { return f["topic"] == topic && f["event"] == "system"; }));

  TemplateDevice mine(owner), theirs(stranger);
  auto kept = TodoNode::make(TodoNode::newId(), "owner's", true);
  auto trashed = TodoNode::make(TodoNode::newId(), "owner's trashed", false);
  mine.root()->children = {kept, trashed};
  mine.save();
  moveToTrash(*mine.root(), trashed, tamlo::testing::wallClockMs());
  kept->text = "owner's renamed";
  mine.save();
  ASSERT_TRUE(mine.kept().empty());
  theirs.root()->children.push_back(TodoNode::make(TodoNode::newId(), "marker", false));
  theirs.save();

  // Changes come in commit order: anything of the owner's would come first.
  for (;;) {
    const auto change = client.nextChange(topic, 10000);
    ASSERT_TRUE(change) << "the stranger's own change never came";
    const json& record = (*change)["payload"]["data"]["record"];
    ASSERT_EQ(record["user_id"], stranger.id) << change->dump();
    if (record["text"] == "marker") break;
  }
}

}  // namespace
}  // namespace tamlo::templates
