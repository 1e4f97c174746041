// Templates as single-row changes: what a save queues against the rows last
// saved, how a stale answer is merged, and how a pull keeps what is queued.
#include <gtest/gtest.h>

#include "platform/map_read.h"
#include "platform/preference_store.h"
#include "teams/team_access.h"
#include "templates/template_changes.h"

namespace tamlo::templates {
namespace {

// Each test gets a fresh templates root, an empty shadow of the rows last saved, and a revision
// counter at zero. The tests read and change these members directly between calls to diff().
class TemplateChangesTest : public ::testing::Test {
 protected:
  TemplateChangesTest() {
    // The probe is set to answer true, so the team list given next is taken as it stands for this
    // user.
    teams.setProfileProbe([] { return true; });
    // The only team is "watch", where the user is an observer, so a template owned by it is one
    // this user may not write.
    teams.setTeams({{.id = "watch", .name = "w", .createdBy = "x"}}, {{"watch", models::TeamRole::observer}});
  }

  // Compares the rows the tree now gives for user "me" with the shadow and returns the changes. A
  // second call with no edit in between returns nothing (checked below), so the call also brings
  // the shadow up to the rows it reported. Each new revision comes from the lambda: "r1", then
  // "r2", and so on, because revs is pre-incremented.
  std::vector<TemplateChange> diff() {
    return diffTemplateRows(shadow, currentRows(*root, "me", teams),
                            [this] { return "r" + std::to_string(++revs); });
  }
  // What the changes did, as "table:id:fields", fields joined by ",".
  static std::vector<std::string> summary(const std::vector<TemplateChange>& changes) {
    // Field names are joined with no leading comma. A rename of "trip" reads
    // "templates:trip:text".
    std::vector<std::string> out;
    for (const auto& c : changes) {
      std::string fields;
      for (const auto& f : c.fields) fields += (fields.empty() ? "" : ",") + f;
      // A change that deletes its row shows "gone" in place of its fields, so a tombstone reads
      // "templates:pass:gone" whatever fields it carries.
      out.push_back(c.table + ":" + c.id + ":" + (c.deletes() ? "gone" : fields));
    }
    return out;
  }

  // An in-memory store keeps team state from leaking between tests.
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  TodoNodePtr root = makeTemplatesRoot();
  TemplateShadow shadow;
  int revs = 0;
};

TEST_F(TemplateChangesTest, ASaveQueuesOnlyTheRowsThatChangedOverTheirRevision) {
  // The tree holds a folder with one child plus a loose template, which makes three rows on the
  // first save.
  auto trip = TodoNode::make("trip", "Trip", true);
  trip->children.push_back(TodoNode::make("pass", "Passport", false));
  root->children.push_back(trip);
  root->children.push_back(TodoNode::make("solo", "Solo", false));
  // On the first save every row is new: no base revision and no earlier row to compare against.
  auto first = diff();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_FALSE(first[0].baseRev);
  EXPECT_TRUE(first[0].before.is_null());
  EXPECT_TRUE(diff().empty()) << "nothing changed since";

  // A rename is one field of one row, made from the row's last revision.
  trip->text = "Journey";
  // Only "text" differs from the shadow, so only that field of that row is queued. Its base is the
  // revision the first save gave the row.
  auto rename = diff();
  ASSERT_EQ(summary(rename), std::vector<std::string>{"templates:trip:text"});
  EXPECT_EQ(rename[0].baseRev, first[0].row["rev"].get<std::string>());
  EXPECT_EQ(rename[0].before["text"], "Trip");
  EXPECT_EQ(rename[0].row["text"], "Journey");

  // The steps run in order over the same tree and shadow, so each one expects only what its own
  // edit changed since the step before.
  struct Step {
    const char* name;
    std::function<void()> edit;
    std::vector<std::string> expected;
  };
  std::vector<Step> steps = {
      {"moved to the trash: its row retired, its entry written whole",
       [&] {
         // Removing "trip" moves "solo" from position 1 to 0, hence its sort_order change. The
         // trash entry is new and is written with all its fields. The retired rows follow, "pass"
         // before "trip".
         root->children.erase(root->children.begin());
         // The entry's parent is the templates root, at position 0, deleted at 5.
         root->trashBin.push_back({trip, kTemplatesRootId, 0, 5});
       },
       {"templates:solo:sort_order",
        "template_trash:trip:parent_id,position,node_data,deleted_at,owner_team_id,is_deleted",
        "templates:pass:gone", "templates:trip:gone"}},
      {"restored: written whole over its tombstone, the entry retired",
       [&] {
         // "trip" is appended after "solo", so it lands at sort order 1. Its rows and its child's
         // rows are tombstones in the shadow, so every field is written again, and the trash entry
         // is retired.
         root->trashBin.clear();
         root->children.push_back(trip);
       },
       {"templates:trip:parent_id,sort_order,text,is_list,is_done,is_favorite,theme_index,owner_team_id,"
        "owner_is_explicit,billable,is_deleted",
        "templates:pass:parent_id,sort_order,text,is_list,is_done,is_favorite,theme_index,owner_team_id,"
        "owner_is_explicit,billable,is_deleted",
        "template_trash:trip:gone"}},
      {"a team template the user only watches is neither sent nor retired",
       [&] {
         // The "watch" team only lets the user observe, so this row is neither queued nor retired,
         // and the step expects an empty list.
         root->children.push_back(TodoNode::make("seen", "Seen", false,
                                                 {.ownerUserId = std::string("o"), .ownerTeamId = "watch"}));
       },
       {}},
  };
  // The edits run against the same shadow, so the order of the steps matters.
  for (auto& step : steps) {
    step.edit();
    EXPECT_EQ(summary(diff()), step.expected) << step.name;
  }
  // The restore names the tombstone's revision: the server takes it over that.
  EXPECT_TRUE(shadow.templates.at("trip").rev.has_value());
}

// Builds a row as the server would hold it, with id "t", owner "me", no parent, and the given
// text, deletion flag, revision and update stamp.
Row storedRow(const std::string& text, bool deleted, const std::string& rev, const std::string& stamp,
              bool favorite = false) {
  return Row{{"id", "t"},        {"user_id", "me"},       {"parent_id", nullptr}, {"sort_order", 0},
             {"text", text},     {"is_list", false},      {"is_done", false},     {"is_favorite", favorite},
             {"theme_index", 0}, {"is_deleted", deleted}, {"rev", rev},           {"updated_at", stamp}};
}

// The change's own row always carries revision "mine" and its base is always "base". This lets a
// case check that a resend keeps "mine" while its base moves to the stored row's "other".
TemplateChange changeOf(Row before, Row row, std::vector<std::string> fields) {
  row["rev"] = "mine";
  return {"templates", "t", std::move(before), std::move(row), std::move(fields), "base"};
}

TEST(TemplateStaleMergeTest, FieldsMergeDeletionsWinAndTheLaterSideKeepsAClash) {
  const std::string early = "2026-01-01T10:00:00+00:00";  // before the change was made
  const std::string late = "2026-01-01T12:00:00+00:00";   // after
  const int64_t madeAt = 1767265200000;                   // 2026-01-01T11:00:00Z
  const Row was = storedRow("Trip", false, "base", early);
  using Kind = StaleMerge::Kind;
  // Each case gives the expected kind and whether the user is to be told. The fields are checked
  // only when the kind is a resend.
  struct Case {
    const char* name;
    TemplateChange change;
    Row stored;
    Kind kind;
    std::vector<std::string> fields;
    bool tell;
  };
  // The stored row always has revision "other", so every case is stale against "base". A clash on
  // the same field is settled by comparing the stored update stamp with madeAt: "late" keeps
  // theirs, "early" sends ours. A star does not touch the renamed text, so it goes without a
  // clash. Bringing a row back over a deletion lists every field, so the row is written whole.
  std::vector<Case> cases = {
      {"starred here, renamed there: the star goes over the rename",
       changeOf(was, storedRow("Trip", false, "", "", true), {"is_favorite"}),
       storedRow("Journey", false, "other", late),
       Kind::resend,
       {"is_favorite"},
       false},
      {"both renamed, there later: theirs stays and the user is told",
       changeOf(was, storedRow("Mine", false, "", ""), {"text"}),
       storedRow("Theirs", false, "other", late),
       Kind::storedWins,
       {"text"},
       true},
      {"both renamed, here later: ours goes",
       changeOf(was, storedRow("Mine", false, "", ""), {"text"}),
       storedRow("Theirs", false, "other", early),
       Kind::resend,
       {"text"},
       false},
      {"edited here, deleted there: the deletion stays",
       changeOf(was, storedRow("Mine", false, "", ""), {"text"}),
       storedRow("", true, "other", late),
       Kind::storedWins,
       {"text"},
       true},
      {"brought back here over a deletion there: written whole",
       changeOf(storedRow("", true, "", ""), storedRow("Trip", false, "", ""), {"text"}),
       storedRow("", true, "other", late),
       Kind::resend,
       {"parent_id", "sort_order", "text", "is_list", "is_done", "is_favorite", "theme_index", "is_deleted"},
       false},
      {"deleted on both sides: nothing left to do",
       changeOf(was, storedRow("", true, "", ""), {"is_deleted"}),
       storedRow("", true, "other", late),
       Kind::done,
       {"is_deleted"},
       false},
      {"deleted here, renamed there: the deletion goes",
       changeOf(was, storedRow("", true, "", ""), {"text", "is_deleted"}),
       storedRow("Journey", false, "other", late),
       Kind::resend,
       {"text", "is_deleted"},
       false},
      {"the server holds our value already",
       changeOf(was, storedRow("Mine", false, "", ""), {"text"}),
       storedRow("Mine", false, "other", late),
       Kind::done,
       {"text"},
       false},
  };
  // madeAt lies between "early" and "late", so the stored stamp alone decides which side counts as
  // later.
  for (const auto& c : cases) {
    StaleMerge merge = mergeStale(c.change, c.stored, madeAt);
    EXPECT_EQ(merge.kind, c.kind) << c.name;
    EXPECT_EQ(merge.tell, c.tell) << c.name;
    if (merge.kind == Kind::resend) {
      EXPECT_EQ(merge.change.fields, c.fields) << c.name;
      // A resend is rebased on the stored row's revision, so the next attempt is made from what
      // the server holds now.
      EXPECT_EQ(merge.change.baseRev, "other") << c.name;
      EXPECT_EQ(merge.change.row["rev"], "mine") << c.name << ": a resend keeps its own revision";
    }
  }
}

TEST_F(TemplateChangesTest, APullKeepsQueuedChangesAndQueuesNothingItself) {
  // Two new rows, then a rename of "a", then the removal of "b". That queues four changes in
  // order: create a, create b, rename a, delete b.
  root->children.push_back(TodoNode::make("a", "A", false));
  root->children.push_back(TodoNode::make("b", "B", false));
  auto queued = diff();
  root->children[0]->text = "A offline";
  auto more = diff();
  queued.insert(queued.end(), more.begin(), more.end());
  root->children.pop_back();
  more = diff();
  queued.insert(queued.end(), more.begin(), more.end());

  // The server holds the first writes only, and a template from elsewhere.
  std::vector<Row> pulled{queued[0].row, queued[1].row,
                          Row{{"id", "c"},
                              {"user_id", "me"},
                              {"parent_id", nullptr},
                              {"sort_order", 2},
                              {"text", "C"},
                              {"is_deleted", false},
                              {"rev", "c1"}}};
  std::vector<Row> trash;
  // The server already holds the two creates, so only the rename and the deletion are still
  // waiting.
  std::vector<TemplateChange> waiting(queued.begin() + 2, queued.end());
  // The waiting changes are laid over the pulled rows. The rename replaces a's text, and the
  // queued deletion drops b from the result, which leaves "a" and "c".
  overlayPending(pulled, trash, waiting);
  ASSERT_EQ(pulled.size(), 2u) << "b's deletion is still queued";
  EXPECT_EQ(pulled[0]["text"], "A offline");
  {
    // Another device starred a meanwhile: the rename lies over that, not over
    // the row as this device had it.
    std::vector<Row> starred{queued[0].row};
    // Fields the change does not name keep the stored value, so the star set elsewhere survives.
    // The revision becomes the queued change's own.
    starred[0]["is_favorite"] = true;
    starred[0]["rev"] = "elsewhere";
    std::vector<Row> noTrash;
    overlayPending(starred, noTrash, {waiting[0]});
    EXPECT_EQ(starred[0]["text"], "A offline");
    EXPECT_EQ(starred[0]["is_favorite"], true);
    EXPECT_EQ(starred[0]["rev"], waiting[0].row["rev"]);
  }

  // The overlaid rows are typed, built into a tree, and their revisions are collected by id. The
  // shadow is then rebuilt from that tree, so the next diff compares against what the rows hold.
  std::vector<TemplateRow> typed;
  for (const auto& r : pulled) typed.push_back(models::rows::readTemplateRow(r));
  PulledTemplates built = buildTemplateTree(typed, {});
  std::map<std::string, std::string> revs;
  for (const auto& r : pulled) revs[r["id"].get<std::string>()] = r["rev"].get<std::string>();
  shadow = shadowOfPulled(currentRows(*built.root, "me", teams), revs, {}, built.known);
  root = built.root;
  EXPECT_TRUE(diff().empty()) << "a pulled tree is what the rows hold";
  // The next edit of a is made from the queued change's revision.
  root->children[0]->isFavorite = true;
  auto next = diff();
  ASSERT_EQ(next.size(), 1u);
  // The next edit is based on the rename's revision, which came from the overlay, not on the "r1"
  // of the first save.
  EXPECT_EQ(next[0].baseRev, waiting[0].row["rev"].get<std::string>());
}

TEST(TemplateChangeTest, KeptChangesReadBackAndBadOnesAreRefused) {
  // A trash change with an empty before, a nested node_data object, and base revision "r1".
  TemplateChange change{"template_trash", "x", Row(), Row{{"id", "x"}, {"node_data", {{"b", 1}, {"a", 2}}}},
                        {"node_data"},    "r1"};
  auto back = TemplateChange::fromJson(change.toJson());
  EXPECT_EQ(back.table, change.table);
  EXPECT_EQ(back.row, change.row);
  EXPECT_EQ(back.fields, change.fields);
  EXPECT_EQ(back.baseRev, change.baseRev);
  // A null before stays null after the round trip.
  EXPECT_TRUE(back.before.is_null());
  // The four inputs are refused in turn: an array instead of an object, a table other than the two
  // template tables, a row that is not an object, and a field list holding a number.
  for (const char* bad : {R"([])", R"({"table":"todos","id":"x","row":{},"fields":[]})",
                          R"({"table":"templates","id":"x","row":[],"fields":[]})",
                          R"({"table":"templates","id":"x","row":{},"fields":[1]})"}) {
    EXPECT_THROW(TemplateChange::fromJson(Row::parse(bad)), MapReadError) << bad;
  }
  // One template row with revision "r" and one trash row with no revision. The round trip must
  // keep the missing revision missing.
  TemplateShadow shadow{{{"a", {Row{{"id", "a"}}, "r"}}}, {{"t", {Row{{"id", "t"}}, std::nullopt}}}};
  EXPECT_EQ(TemplateShadow::fromJson(shadow.toJson()), shadow);
}

}  // namespace
}  // namespace tamlo::templates
