// Template rows written over the revision a change was made from: the
// server answers stale rows instead of writing them, two devices' edits of
// one template merge, a template deleted for good on one device stays
// deleted whatever the other sends, and edits made offline survive a
// restart and its pull.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "server/templates/template_device.h"
#include "sync/outbox.h"
#include "sync/outbox_sender.h"
#include "templates/outbox_template_changes.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::server::testing {
namespace {

using nlohmann::ordered_json;
using tamlo::testing::runSync;
using tamlo::testing::TemplateDevice;
using templates::ChangeAnswer;

class TemplateStaleServerTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_BACKEND(); }
};

ordered_json call(TemplateDevice& d, const std::string& table, ordered_json row,
                  std::vector<std::string> fields, std::optional<std::string> base) {
  ordered_json args{{"p_table", table},
                    {"p_row", std::move(row)},
                    {"p_fields", std::move(fields)},
                    {"p_base_rev", base ? ordered_json(*base) : ordered_json()}};
  return runSync(d.client.rpc("push_template_row", std::move(args)));
}

TodoNode* child(TodoNode& root, const std::string& id) {
  for (const auto& c : root.children) {
    if (c->id == id) return c.get();
  }
  ADD_FAILURE() << id << " is not a top-level template";
  static TodoNode none("none", "", false);
  return &none;
}

std::string stored(const std::string& id, const std::string& column) {
  auto rows = adminSql("select " + column + "::text from public.templates where id = $1", {id});
  return rows.empty() ? "(none)" : rows[0][0].value_or("null");
}

TEST_F(TemplateStaleServerTest, AChangeLandsOnlyOverItsBaseRevision) {
  TestUser user = createUser();
  TestUser other = createUser();
  TemplateDevice d(user);
  const std::string id = "t-" + randomId();
  ordered_json row{{"id", id},          {"user_id", user.id},   {"parent_id", nullptr}, {"sort_order", 0},
                   {"text", "Packing"}, {"is_favorite", false}, {"is_deleted", false}};
  auto with = [&](const char* rev, ordered_json changes) {
    ordered_json r = row;
    for (auto it = changes.begin(); it != changes.end(); ++it) r[it.key()] = it.value();
    r["rev"] = rev;
    return r;
  };
  const ordered_json applied{{"applied", true}};
  EXPECT_EQ(
      call(d, "templates", with("r1", {}), {"parent_id", "sort_order", "text", "is_deleted"}, std::nullopt),
      applied);
  // Sent again after its answer was lost: its own revision is there already.
  EXPECT_EQ(call(d, "templates", with("r1", {}), {"text"}, std::nullopt), applied);
  // Only the named fields change; the owner and key never.
  EXPECT_EQ(call(d, "templates", with("r2", {{"text", "Trip"}, {"is_favorite", true}, {"user_id", user.id}}),
                 {"text", "user_id", "updated_at"}, "r1"),
            applied);
  EXPECT_EQ(stored(id, "text") + "|" + stored(id, "is_favorite") + "|" + stored(id, "rev"), "Trip|false|r2");

  // Made from r1 while r2 is stored: answered, not written.
  auto answer = call(d, "templates", with("r3", {{"text", "Old"}}), {"text"}, "r1");
  ASSERT_TRUE(answer.contains("stale")) << answer.dump();
  EXPECT_EQ(answer["stale"]["text"], "Trip");
  EXPECT_EQ(answer["stale"]["rev"], "r2");
  EXPECT_EQ(stored(id, "text"), "Trip");

  // Refused: another user's row, a table that is not a template table, a row without rev.
  TemplateDevice intruder(other);
  EXPECT_THROW(call(intruder, "templates", with("r9", {{"text", "Mine now"}}), {"text"}, "r2"),
               platform::backend::RestError);
  EXPECT_THROW(call(d, "todos", with("r9", {}), {"text"}, "r2"), platform::backend::RestError);
  ordered_json noRev = row;
  EXPECT_THROW(call(d, "templates", noRev, {"text"}, "r2"), platform::backend::RestError);
  EXPECT_EQ(stored(id, "text") + "|" + stored(id, "rev"), "Trip|r2");
}

// Two devices edit one template: fields only one changed merge; where both
// changed one, the later stays and the other device's user is told.
TEST_F(TemplateStaleServerTest, TwoDevicesEditsMergeFieldByField) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto t = TodoNode::make("t-" + randomId(), "Packing", true);
  a.root()->children.push_back(t);
  a.save();
  TemplateDevice b(user);
  b.pull();

  a.root()->children[0]->text = "Trip";
  a.save();
  b.root()->children[0]->isFavorite = true;  // made from the row before the rename
  b.save();
  EXPECT_TRUE(b.told.empty());
  EXPECT_EQ(stored(t->id, "text") + "|" + stored(t->id, "is_favorite"), "Trip|true");
  b.pull();
  EXPECT_EQ(b.root()->children[0]->text, "Trip");
  EXPECT_TRUE(b.root()->children[0]->isFavorite);

  // Both rename; b's rename was made earlier than a's landed: a's stays.
  a.pull();
  a.root()->children[0]->text = "Journey";
  a.save();
  b.clock.setNow(b.clock.nowMs() - 3'600'000);
  b.root()->children[0]->text = "Voyage";
  b.save();
  EXPECT_EQ(stored(t->id, "text"), "Journey");
  ASSERT_EQ(b.told.size(), 1u);
  EXPECT_EQ(b.told[0].kind, ChangeAnswer::Kind::dropped);
  EXPECT_FALSE(b.told[0].deletedElsewhere);
}

// A deletes a template for good; B, which has not pulled since, edits another
// template and then the deleted one: nothing brings it back, and B is told.
TEST_F(TemplateStaleServerTest, ATemplateDeletedForGoodStaysDeleted) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto gone = TodoNode::make("g-" + randomId(), "Old checklist", true);
  gone->children.push_back(TodoNode::make("c-" + randomId(), "Step", false));
  auto kept = TodoNode::make("k-" + randomId(), "Weekly", true);
  a.root()->children = {gone, kept};
  a.save();
  TemplateDevice b(user);
  b.pull();

  moveToTrash(*a.root(), a.root()->children[0], 1000);
  a.save();
  a.root()->trashBin.clear();
  a.save();

  child(*b.root(), kept->id)->text = "Weekly review";
  b.save();
  auto pulled = a.freshPull();
  ASSERT_EQ(pulled->children.size(), 1u);
  EXPECT_EQ(pulled->children[0]->text, "Weekly review");
  EXPECT_TRUE(pulled->trashBin.empty());
  EXPECT_TRUE(b.told.empty()) << "an unrelated edit tells nothing";

  child(*b.root(), gone->id)->text = "Old checklist, renamed";
  b.save();
  EXPECT_EQ(stored(gone->id, "is_deleted"), "true");
  ASSERT_EQ(b.told.size(), 1u);
  EXPECT_TRUE(b.told[0].deletedElsewhere);
  EXPECT_EQ(b.told[0].title, "Old checklist");
  b.pull();
  ASSERT_EQ(b.root()->children.size(), 1u);
  EXPECT_EQ(b.root()->children[0]->id, kept->id);
}

// Edits made offline are queued; the next start's pull keeps them (in the
// tree and in the stored document) and they reach the server once it answers.
TEST_F(TemplateStaleServerTest, OfflineEditsSurviveARestartAndItsPull) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto t = TodoNode::make("t-" + randomId(), "Packing", true);
  a.root()->children.push_back(t);
  a.save();

  a.transport.setScript([](const std::string&, const std::string&) {
    return tamlo::testing::ScriptedSession::Fate::Unreachable;
  });
  a.root()->children[0]->text = "Packing list";
  auto added = TodoNode::make("n-" + randomId(), "Added offline", false);
  a.root()->children.push_back(added);
  a.service.save();
  EXPECT_FALSE(a.send());
  ASSERT_EQ(a.kept().size(), 2u) << "kept in the preference store, in order";

  // The next start: the same stored document and queue, a fresh store.
  a.transport.setScript(nullptr);
  templates::StoredTemplateChanges keptAtStart{*a.prefs, a.clock, a.sync,
                                               [&] { return std::optional(user.id); }};
  templates::TemplateService restarted{*a.prefs, &a.sync, a.clock, &keptAtStart};
  restarted.load(user.id);
  runSync(restarted.pullRemoteAndApply());
  ASSERT_EQ(restarted.root()->children.size(), 2u);
  EXPECT_EQ(restarted.root()->children[0]->text, "Packing list");
  EXPECT_EQ(restarted.root()->children[1]->id, added->id);
  auto document = decodeTreeDocument(*a.prefs->getString(templates::TemplateService::keyFor(user.id)));
  EXPECT_EQ(document->children.at(0)->text, "Packing list");

  EXPECT_TRUE(a.send());
  auto pulled = a.freshPull();
  ASSERT_EQ(pulled->children.size(), 2u);
  EXPECT_EQ(pulled->children[0]->text, "Packing list");
}

// The app's road: a save's changes are outbox entries of the account, keyed
// by template; the sender's handler lands them, and one the user must hear
// of (the template went elsewhere) leaves the outbox as a refusal, told in
// the user's language.
TEST_F(TemplateStaleServerTest, ThroughTheOutboxChangesLandAndALossIsToldAsARefusal) {
  TestUser user = createUser();
  TemplateDevice a(user);
  auto t = TodoNode::make("t-" + randomId(), "Packing", true);
  a.root()->children.push_back(t);
  a.save();

  auto outbox = sync::Outbox::inMemory();
  sync::OutboxSender sender(*outbox, a.clock);
  auto texts = l10n::lookupAppLocalizations("de");
  std::vector<std::string> refusals;
  sender.setRefusalHandler([&](const sync::OutboxEntry&, const std::string& m) { refusals.push_back(m); });
  int pulls = 0;
  templates::registerTemplateChanges(
      sender, a.sync, [&]() -> const l10n::AppLocalizations& { return *texts; }, [&] { ++pulls; });
  sender.setAccount(user.id);
  templates::OutboxTemplateChanges changes(*outbox, a.clock);
  templates::TemplateService b(*a.prefs, &a.sync, a.clock, &changes);
  b.load(user.id);
  runSync(b.pullRemoteAndApply());
  auto drained = [&] {
    a.clock.advance(0);
    return outbox->count(user.id) == 0;
  };

  b.root()->children[0]->text = "Trip";
  b.root()->children.push_back(TodoNode::make("n-" + randomId(), "New", false));
  b.save();
  const auto entries = outbox->pending(user.id);
  ASSERT_EQ(entries.size(), 2u) << "the rename and the new row";
  EXPECT_EQ(entries[0].kind, "template_rows");
  EXPECT_EQ(entries[0].key, t->id);
  ASSERT_TRUE(tamlo::testing::spinUntil(drained, 10000));
  EXPECT_EQ(stored(t->id, "text"), "Trip");
  EXPECT_TRUE(refusals.empty());

  // Deleted for good on another device; renamed here from the old revision.
  adminSql("update public.templates set is_deleted = true, rev = 'elsewhere' where id = $1", {t->id});
  b.root()->children[0]->text = "Trip, renamed";
  b.save();
  ASSERT_TRUE(tamlo::testing::spinUntil(drained, 10000));
  EXPECT_EQ(stored(t->id, "is_deleted"), "true");
  EXPECT_EQ(refusals, std::vector<std::string>{texts->templateDeletedElsewhere("Trip")});
  EXPECT_EQ(pulls, 1);
}

}  // namespace
}  // namespace tamlo::server::testing
