// The templates tree as rows: the pulled tree, and what a push sends and
// retires (trashed templates, team mates' entries, rows the user may not write).
#include <gtest/gtest.h>

#include "platform/preference_store.h"
#include "teams/team_access.h"
#include "templates/template_rows.h"

namespace tamlo::templates {
namespace {

using nlohmann::ordered_json;

// Builds a typed template row owned by "me" unless told otherwise. A missing parent becomes null,
// the text is "title <id>", and every row is a list.
TemplateRow row(const std::string& id, std::optional<std::string> parent, int64_t order,
                const std::string& user = "me") {
  TemplateRow r;
  r.id.set(id);
  r.userId.set(user);
  r.parentId.setOrNull(parent);
  r.sortOrder.set(order);
  r.text.set("title " + id);
  r.isList.set(true);
  return r;
}

// A trash row whose node data is taken as given, so a test can pass an object, a JSON text, or
// anything else.
TemplateTrashRow trashRow(const std::string& id, ordered_json data, const std::string& user = "me") {
  TemplateTrashRow r;
  r.id.set(id);
  r.userId.set(user);
  r.nodeData.set(std::move(data));
  return r;
}

// The stored form of a trash entry holding one plain node under the templates root, at position 0.
ordered_json entryData(const std::string& id, int64_t deletedAt) {
  return TrashedItem{TodoNode::make(id, "trashed " + id, false), kTemplatesRootId, 0, deletedAt}.toMap();
}

std::vector<std::string> childIds(const TodoNode& n) {
  std::vector<std::string> out;
  for (const auto& c : n.children) out.push_back(c->id);
  return out;
}

// Siblings are ordered by sort_order, not by input order. "orphan" names a parent that does not
// exist, so it and its child never reach the tree. Only the four rows that did are counted as
// known.
TEST(TemplateTreeTest, RowsBuildTheTreeInSortOrder) {
  auto pulled =
      buildTemplateTree({row("b", std::nullopt, 1), row("c", "a", 0), row("a", std::nullopt, 0),
                         row("d", "a", 1), row("orphan", "gone", 0), row("under-orphan", "orphan", 0)},
                        {});
  EXPECT_EQ(childIds(*pulled.root), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(childIds(*pulled.root->children[0]), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(pulled.root->children[0]->ownerUserId, std::optional<std::string>("me"));
  // What never reached the tree is not known, so no push retires it.
  EXPECT_FALSE(pulled.known.templates.count("orphan"));
  EXPECT_FALSE(pulled.known.templates.count("under-orphan"));
  EXPECT_EQ(pulled.known.templates.size(), 4u);
}

// A row that also has a trash entry is shown only in the trash, and its live child stays out of
// the tree too.
TEST(TemplateTreeTest, TrashedTemplateIsNotAlsoLive) {
  auto pulled =
      buildTemplateTree({row("a", std::nullopt, 0), row("t", std::nullopt, 1), row("t-child", "t", 0)},
                        {trashRow("t", entryData("t", 5))});
  EXPECT_EQ(childIds(*pulled.root), std::vector<std::string>{"a"});
  ASSERT_EQ(pulled.root->trashBin.size(), 1u);
  EXPECT_EQ(pulled.root->trashBin[0].node->id, "t");
  // Its stale live row is known, so the next push retires it.
  EXPECT_TRUE(pulled.known.templates.count("t"));
  EXPECT_TRUE(pulled.known.trash.count("t"));
}

// A row that is live at the top level is taken out of the trashed folder's copy, so "moved"
// appears once and the folder keeps only "kept".
TEST(TemplateTreeTest, ATemplateMovedOutOfATrashedFolderIsLiveOnce) {
  auto folder = TodoNode::make("f", "folder", true);
  folder->children = {TodoNode::make("moved", "moved out", false), TodoNode::make("kept", "kept in", false)};
  auto pulled = buildTemplateTree({row("moved", std::nullopt, 0)},
                                  {trashRow("f", TrashedItem{folder, kTemplatesRootId, 0, 5}.toMap())});
  EXPECT_EQ(childIds(*pulled.root), std::vector<std::string>{"moved"});
  ASSERT_EQ(pulled.root->trashBin.size(), 1u);
  EXPECT_EQ(childIds(*pulled.root->trashBin[0].node), std::vector<std::string>{"kept"});
}

// node_data is read from an object or from JSON text. The entries are ordered by deletedAt, newest
// first, so 9 comes before 1. A number is not read as an entry and is not counted as known.
TEST(TemplateTreeTest, TrashEntriesReadFromObjectsOrTextNewestFirst) {
  auto pulled = buildTemplateTree(
      {}, {trashRow("old", entryData("old", 1)), trashRow("text", ordered_json(entryData("text", 9).dump())),
           trashRow("number", ordered_json(7)), trashRow("broken", ordered_json("{"))});
  ASSERT_EQ(pulled.root->trashBin.size(), 2u);
  EXPECT_EQ(pulled.root->trashBin[0].node->id, "text");
  EXPECT_EQ(pulled.root->trashBin[1].node->id, "old");
  EXPECT_FALSE(pulled.known.trash.count("number"));
}

// A row whose sort order is null makes the whole build throw instead of placing the row somewhere.
TEST(TemplateTreeTest, RowWithoutSortOrderFailsTheBuild) {
  TemplateRow bad = row("x", std::nullopt, 0);
  bad.sortOrder.setNull();
  EXPECT_THROW(buildTemplateTree({bad}, {}), MapReadError);
}

// Each known id maps to its owner: a user, and a team where there is one. The legacy id lists give
// every id the owner "me". An id named in both lists is kept only as a trash row, so "t" does not
// appear among the templates.
TEST(TemplateTreeTest, KnownRowsRoundTripAndLegacyListsReadAsOwnRows) {
  KnownRows known{{{"a", {"me"}}, {"b", {"mate", "team"}}}, {{"t", {"mate", "team"}}}};
  EXPECT_EQ(KnownRows::fromJson(known.toJson()), known);
  EXPECT_THROW(KnownRows::fromJson(nlohmann::json::array()), MapReadError);
  auto legacy = KnownRows::fromIdLists({"a", "t"}, {"t"}, "me");
  EXPECT_EQ(legacy, (KnownRows{{{"a", {"me"}}}, {{"t", {"me"}}}}));
}

// The user is a member of "team" and only an observer of "watch". Tests use the first for rows the
// user may write and the second for rows it may not.
class TemplatePushTest : public ::testing::Test {
 protected:
  TemplatePushTest() {
    teams.setProfileProbe([] { return true; });
    teams.setTeams(
        {{.id = "team", .name = "team", .createdBy = "x"}, {.id = "watch", .name = "w", .createdBy = "x"}},
        {{"team", models::TeamRole::member}, {"watch", models::TeamRole::observer}});
  }
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  TodoNodePtr root = makeTemplatesRoot();
};

// The rows follow the tree depth first: "a", then the folder, then its child. With nothing known
// there is nothing to retire, and every sent row becomes known.
TEST_F(TemplatePushTest, RowsFollowTheTreeDepthFirstWithParentsAndOrder) {
  auto folder =
      TodoNode::make("f", "Folder", true, {.ownerUserId = std::string("mate"), .ownerTeamId = "team"});
  folder->children.push_back(TodoNode::make("c", "Child", false, {.createdBy = std::string("mate")}));
  root->children.push_back(TodoNode::make("a", "A", false));
  root->children.push_back(folder);
  auto push = planTemplatePush(*root, "me", {}, teams);
  ASSERT_EQ(push.rows.size(), 3u);
  // The wire form of a row the user owns, with no team and the defaults of a plain template.
  EXPECT_EQ(models::rows::toWire(push.rows[0]).dump(),
            R"({"id":"a","user_id":"me","parent_id":null,"sort_order":0,"text":"A","is_list":false,)"
            R"("is_done":false,"is_favorite":false,"theme_index":0,"owner_team_id":null,)"
            R"("owner_is_explicit":false,"billable":null,"is_deleted":false})");
  // The folder is sent under its owner, not under the signed-in user. Its child keeps who created
  // it.
  EXPECT_EQ(*push.rows[1].userId, "mate");
  EXPECT_EQ(*push.rows[1].ownerTeamId, "team");
  EXPECT_EQ(*push.rows[2].parentId, "f");
  EXPECT_EQ(*push.rows[2].createdBy, "mate");
  EXPECT_TRUE(push.rowTombstones.empty());
  EXPECT_EQ(push.after.templates.size(), 3u);
}

TEST_F(TemplatePushTest, GoneAndTrashedTemplatesAreRetiredOnTheirOwnersRows) {
  // Known rows tell the push what the server last held, and under whose owner. An entry of the
  // same id as a live template ("restored") or one missing from the trash ("purged") is to be
  // emptied.
  KnownRows known{
      {{"kept", {"me"}}, {"trashed", {"me"}}, {"gone", {"mate", "team"}}, {"watched", {"o", "watch"}}},
      {{"restored", {"me"}}, {"purged", {"mate", "team"}}}};
  root->children.push_back(TodoNode::make("kept", "K", false));
  root->children.push_back(TodoNode::make("restored", "R", false));
  // A trashed template whose entry remembers parent "folder", position 4, deleted at 99.
  root->trashBin.push_back({TodoNode::make("trashed", "T", false), "folder", 4, 99});
  auto push = planTemplatePush(*root, "me", known, teams);
  std::map<std::string, RowOwner> retired;
  for (const auto& r : push.rowTombstones) {
    EXPECT_TRUE(*r.isDeleted);
    // Each tombstone is collected under its owner, to check it is retired on the owner's row.
    retired[*r.id] = {*r.userId, r.ownerTeamId.get()};
  }
  // A trashed template's live row goes too; a row of a team the user only
  // watches cannot be written and is left.
  EXPECT_EQ(retired, (std::map<std::string, RowOwner>{{"trashed", {"me"}}, {"gone", {"mate", "team"}}}));
  // A restored template's entry goes, and so does a team mate's purged one.
  std::map<std::string, RowOwner> emptied;
  for (const auto& r : push.trashTombstones) emptied[*r.id] = {*r.userId, r.ownerTeamId.get()};
  EXPECT_EQ(emptied, (std::map<std::string, RowOwner>{{"restored", {"me"}}, {"purged", {"mate", "team"}}}));
  // The trashed template is sent as an entry keeping its remembered parent and deletion time.
  ASSERT_EQ(push.trashRows.size(), 1u);
  EXPECT_EQ(*push.trashRows[0].parentId, "folder");
  EXPECT_EQ(*push.trashRows[0].deletedAt, 99);
}

TEST_F(TemplatePushTest, WhatTheUserMayNotWriteIsNeitherSentNorRetired) {
  auto watched =
      TodoNode::make("w", "Watched", true, {.ownerUserId = std::string("o"), .ownerTeamId = "watch"});
  // The child has no owner given, so it is the user's own and is sent, with parent "w", even
  // though its parent is not.
  watched->children.push_back(TodoNode::make("mine", "Mine", false));
  root->children.push_back(watched);
  // A team the user has left, and another user's entry outside any team.
  root->children.push_back(
      TodoNode::make("l", "Left", true, {.ownerUserId = std::string("o"), .ownerTeamId = "left"}));
  root->trashBin.push_back({TodoNode::make("ot", "O", false, {.ownerUserId = std::string("o")}), "x", 0, 1});
  root->trashBin.push_back(
      {TodoNode::make("wt", "W", false, {.ownerUserId = std::string("o"), .ownerTeamId = "watch"}), "w", 0,
       1});
  root->trashBin.push_back(
      {TodoNode::make("mt", "M", false, {.ownerUserId = std::string("mate"), .ownerTeamId = "team"}), "x", 0,
       1});
  // The known rows of the watched team stay in after, so a later push does not forget them and try
  // to retire them.
  KnownRows known{{{"w", {"o", "watch"}}}, {{"wt", {"o", "watch"}}}};
  auto push = planTemplatePush(*root, "me", known, teams);
  ASSERT_EQ(push.rows.size(), 1u);
  EXPECT_EQ(*push.rows[0].id, "mine");
  EXPECT_EQ(*push.rows[0].parentId, "w");
  EXPECT_TRUE(push.rowTombstones.empty());
  EXPECT_TRUE(push.trashTombstones.empty());
  // A team mate's entry keeps its owner.
  ASSERT_EQ(push.trashRows.size(), 1u);
  EXPECT_EQ(*push.trashRows[0].userId, "mate");
  EXPECT_EQ(*push.trashRows[0].ownerTeamId, "team");
  EXPECT_TRUE(push.after.templates.count("w"));
  EXPECT_TRUE(push.after.trash.count("wt"));
}

// Three siblings where "x" appears twice.
TEST_F(TemplatePushTest, ADuplicatedIdSendsTheLastRowMet) {
  root->children.push_back(TodoNode::make("x", "first", false));
  root->children.push_back(TodoNode::make("y", "other", false));
  root->children.push_back(TodoNode::make("x", "last", false));
  // Only two rows go out, with "y" first. The "x" row carries the last node's text and its
  // position, 2.
  auto push = planTemplatePush(*root, "me", {}, teams);
  ASSERT_EQ(push.rows.size(), 2u);
  EXPECT_EQ(*push.rows[0].id, "y");
  EXPECT_EQ(*push.rows[1].text, "last");
  EXPECT_EQ(*push.rows[1].sortOrder, 2);
}

}  // namespace
}  // namespace tamlo::templates
