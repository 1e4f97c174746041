// The sharing service over an in-memory backend: invitations, the link and
// its token, the lists shared with the user, the tree pull and the push.
#include <gtest/gtest.h>

#include <deque>

#include "fake_sharing_backend.h"
#include "platform/backend/rest_error.h"
#include "platform/backend/rest_query.h"
#include "platform/clock.h"
#include "sharing/sharing_service.h"
#include "support/run_loop.h"
#include "support/temp_dir.h"

namespace tamlo::sharing {
namespace {

using tamlo::testing::runSync;
using testing::FakeSharingBackend;

// The context's callbacks read the fixture's members when they are called. A test can therefore
// change user, bytes or the clock after the service is built. service is declared last, so
// backend, outbox and everything else the context uses are built before it.
class SharingServiceTest : public ::testing::Test {
 protected:
  SharingServiceTest()
      : service(backend, SharingContext{[this] { return user; }, [this] { return nextByte(); },
                                        [this](const std::string& line) { logged.push_back(line); },
                                        "share.example", outbox.get(), [this] { return clock.nowMs(); }}) {}

  // Queued bytes are served first; after that the counter runs modulo 62. Every fallback byte is
  // below 248, so none is drawn again.
  std::uint8_t nextByte() {
    if (bytes.empty()) return static_cast<std::uint8_t>(counter++ % 62);
    const std::uint8_t b = bytes.front();
    bytes.pop_front();
    return b;
  }
  // An accepted membership under owner-9 with all three rights. Keys in extra replace or add to
  // these through update.
  nlohmann::json membership(const std::string& id, const std::string& config, nlohmann::json extra) {
    nlohmann::json row = {{"id", id},
                          {"shared_list_id", config},
                          {"owner_id", "owner-9"},
                          {"invited_email", ""},
                          {"status", "accepted"},
                          {"created_at", "2026-12-01T00:00:00Z"},
                          {"can_view_details", true},
                          {"can_create", true},
                          {"can_edit", true}};
    row.update(extra);
    return row;
  }

  FakeSharingBackend backend;
  // The signed-in account. Tests reset it to act without a session or swap it for another account.
  std::optional<SharingUser> user = SharingUser{"me", "Me@Example.org"};
  std::deque<std::uint8_t> bytes;
  unsigned counter = 0;
  std::vector<std::string> logged;
  platform::FakeClock clock;
  // Kept changes are read back with pending("me"), keyed by the user id.
  std::unique_ptr<sync::Outbox> outbox = sync::Outbox::inMemory();
  SharingService service;
};

TEST(LinkToken, TwentyFourCharactersOfTheAlphabetWithoutBias) {
  // Bytes from 248 on are drawn again: they would favour 'A' to 'H'.
  std::deque<std::uint8_t> bytes = {255, 248, 0, 61, 62, 247};
  // After the two bytes drawn again, 34 usable bytes remain, enough for 24 characters.
  for (int i = 0; i < 30; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  // The byte source is drawn from until kLinkTokenLength characters are made.
  const std::string token = makeLinkToken([&] {
    const auto b = bytes.front();
    bytes.pop_front();
    return b;
  });
  ASSERT_EQ(token.size(), kLinkTokenLength);
  // 248 is 4 × 62, so bytes 0 to 247 cover the 62 characters evenly, each byte modulo 62 indexing
  // the alphabet below. So 0 gives 'A', 61 gives '9', 62 wraps to 'A', and 247 (61) gives '9'.
  EXPECT_EQ(token.substr(0, 4), "A9A9") << "0, 61, 62 and 247 map into the alphabet; 255 and 248 are skipped";
  const std::string secure = makeLinkToken(secureRandomByte);
  EXPECT_EQ(secure.size(), kLinkTokenLength);
  EXPECT_EQ(secure.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  // Two tokens from the system source are expected to differ; a clash is possible in principle but
  // very unlikely.
  EXPECT_NE(secure, makeLinkToken(secureRandomByte));
}

// The mail function may answer 200, answer 502 or throw. The invitation is stored and returned in
// every case, and the call itself never throws.
TEST_F(SharingServiceTest, AnInvitationIsStoredTrimmedAndLowerCaseAndSurvivesAFailedMail) {
  struct Case {
    std::string name;
    std::function<int(const std::string&, const nlohmann::json&)> mail;
    bool logs;
  };
  // The outcome says whether the mail went out, so the page can tell the owner.
  const std::vector<Case> cases = {
      {"mail sent", [](auto&, auto&) { return 200; }, false},
      {"mail refused", [](auto&, auto&) { return 502; }, true},
      {"mail unreachable", [](auto&, auto&) -> int { throw std::runtime_error("offline"); }, true},
  };
  for (const auto& c : cases) {
    // The mail function's answer for this case; the member id is the body it is sent.
    backend.functionStatus = c.mail;
    logged.clear();
    const auto outcome = runSync(
        service.inviteMember("cfg", "me", "  Friend@Example.ORG ", models::SharePermissions::readOnly()));
    const auto& member = outcome.member;
    // A non-2xx status and a thrown error alike make mailSent false and write one log line.
    EXPECT_EQ(outcome.mailSent, !c.logs) << c.name;
    // The typed address is stored trimmed and lower-cased.
    EXPECT_EQ(member.invitedEmail, "friend@example.org") << c.name;
    EXPECT_EQ(member.status, "pending") << c.name;
    EXPECT_EQ(member.permissions, models::SharePermissions::readOnly()) << c.name;
    EXPECT_EQ(backend.calls.back().body, (nlohmann::json{{"memberId", member.id}})) << c.name;
    ASSERT_EQ(logged.size(), c.logs ? 1u : 0u) << c.name;
    if (c.logs) {
      EXPECT_EQ(logged[0].rfind("[SharingService] invitation email failed: ", 0), 0u) << c.name;
    }
  }
  backend.functionStatus = [](auto&, auto&) { return 404; };
  // A resend throws on a refused status, where inviteMember only reports it.
  EXPECT_THROW(runSync(service.resendInvitation("m1")), std::runtime_error) << "a resend reports a refusal";
}

TEST_F(SharingServiceTest, TheLinkGetsATokenOnceAndKeepsItWhenSwitchedOffAndOn) {
  // A configuration row with no token yet.
  backend.tables["shared_lists"] = {
      {{"id", "cfg"}, {"list_id", "L"}, {"owner_id", "me"}, {"link_token", nullptr}}};
  // Turning the link on with a null token makes a new one; turning it off keeps the token, and
  // turning it on again reuses it. The third argument sets linkWithDetails.
  const auto on = runSync(service.setLinkEnabled("cfg", true, false));
  ASSERT_TRUE(on.linkToken);
  EXPECT_EQ(on.linkToken->size(), kLinkTokenLength);
  EXPECT_TRUE(on.linkEnabled);
  EXPECT_FALSE(runSync(service.setLinkEnabled("cfg", false, false)).linkEnabled);
  const auto again = runSync(service.setLinkEnabled("cfg", true, true));
  EXPECT_EQ(again.linkToken, on.linkToken);
  EXPECT_TRUE(again.linkWithDetails);
  EXPECT_EQ(service.buildShareUrl(*on.linkToken), "https://share.example/tamlo/web/" + *on.linkToken);

  // rotateToken makes a new token and writes it to the stored row.
  const std::string renewed = runSync(service.rotateToken("cfg"));
  EXPECT_NE(renewed, *on.linkToken);
  EXPECT_EQ(backend.tables["shared_lists"][0]["link_token"], renewed);
  // Every write of the configuration is limited to the user's own row.
  for (const auto& c : backend.callsOf("update", "shared_lists"))
    EXPECT_FALSE(FakeSharingBackend::matches({{"id", "cfg"}, {"owner_id", "someone else"}}, c.match));
}

TEST_F(SharingServiceTest, AMembershipFoundByAddressIsClaimedButReturnedAsRead) {
  backend.tables["shared_lists"] = {{{"id", "cfg"}, {"list_id", "L"}, {"owner_id", "owner-9"}}};
  // One row matched by address, one by member id (newer), one still pending, and one for another
  // address.
  backend.tables["shared_list_members"] = {
      membership("by-address", "cfg", {{"invited_email", "me@example.org"}}),
      membership("by-id", "cfg", {{"member_id", "me"}, {"created_at", "2026-12-02T00:00:00Z"}}),
      membership("pending", "cfg", {{"invited_email", "me@example.org"}, {"status", "pending"}}),
      membership("someone else", "cfg", {{"invited_email", "other@example.org"}}),
  };
  const Rows rows = runSync(service.getSharedWithMe());
  ASSERT_EQ(rows.size(), 2u);
  // Ordered by created_at, newest first.
  EXPECT_EQ(rows[0]["id"], "by-id") << "newest first";
  EXPECT_EQ(rows[1]["id"], "by-address");
  // The rows come back as read, but the stored by-address row now carries member_id "me".
  EXPECT_FALSE(rows[1].contains("member_id")) << "the claim does not show in this answer";
  // Each row embeds its shared_lists configuration.
  EXPECT_EQ(rows[1]["shared_lists"]["owner_id"], "owner-9");
  EXPECT_EQ(backend.tables["shared_list_members"][0]["member_id"], "me");
  EXPECT_FALSE(backend.tables["shared_list_members"][2].contains("member_id"))
      << "a pending row is not claimed";
}

// Each anyOf value goes into the or= filter quoted, with its inner quote escaped by a backslash.
// Commas, parentheses, quotes and the plus sign in an address therefore stay inside the value
// instead of forming a new condition. The whole filter is then percent-encoded.
TEST(SharingQuery, AnAddressNeverChangesTheFilter) {
  platform::backend::RestQuery q("shared_list_members");
  applyRowMatch(q, RowMatch{.equal = {{"status", "accepted"}},
                            .anyOf = {{"member_id", "me"}, {"invited_email", "a,b)\"c+d@x.org"}}});
  const std::string path = q.path();
  EXPECT_NE(path.find("or=" + platform::backend::percentEncode(
                                  "(member_id.eq.\"me\",invited_email.eq.\"a,b)\\\"c+d@x.org\")")),
            std::string::npos)
      << path;
}

TEST_F(SharingServiceTest, SharedListsNameTheirOwnerAndTitleWithFallbacks) {
  // Three owners: one whose profile has an empty address, one with no profile row, and one full
  // profile.
  backend.tables["shared_lists"] = {{{"id", "c1"}, {"list_id", "L1"}, {"owner_id", "no-address"}},
                                    {{"id", "c2"}, {"list_id", "L2"}, {"owner_id", "no-profile"}},
                                    {{"id", "c3"}, {"list_id", "L3"}, {"owner_id", "full"}}};
  backend.tables["shared_list_members"] = {
      membership("m1", "c1", {{"member_id", "me"}, {"created_at", "2026-12-03T00:00:00Z"}}),
      membership("m2", "c2", {{"member_id", "me"}, {"created_at", "2026-12-02T00:00:00Z"}}),
      membership("m3", "c3", {{"member_id", "me"}, {"can_edit", false}, {"can_create", false}})};
  // The stand-in answers an owner without an address with an empty one.
  backend.procedures["get_shared_list_owners"] = [](const nlohmann::json&) {
    // Profiles come back only for "no-address" and "full"; "no-profile" gets none.
    return nlohmann::json::array({{{"id", "no-address"}, {"email", ""}, {"display_name", ""}},
                                  {{"id", "full"}, {"email", "o@x.org"}, {"display_name", "Owner"}}});
  };
  // L1's row is deleted, L2 has no row, and L3 has two rows with the same id under different
  // accounts.
  backend.tables["todos"] = {
      {{"id", "L1"},
       {"user_id", "no-address"},
       {"text", "Deleted"},
       {"theme_index", 4},
       {"is_deleted", true}},
      {{"id", "L3"}, {"user_id", "full"}, {"text", "Groceries"}, {"theme_index", 7}, {"is_deleted", false}},
      {{"id", "L3"}, {"user_id", "me"}, {"text", "My copy"}, {"theme_index", 1}, {"is_deleted", false}}};
  // Entries follow membership created_at, newest first, so L1, L2, L3.
  const auto metas = runSync(service.getSharedWithMeDetails());
  ASSERT_EQ(metas.size(), 3u);
  EXPECT_EQ(metas[0].ownerEmail, "") << "a profile without an address";
  // A deleted list row is not used: the title falls back to the list id and the theme to 0.
  EXPECT_EQ(metas[0].listTitle, "L1") << "a deleted list row";
  EXPECT_EQ(metas[0].themeIndex, 0);
  EXPECT_EQ(metas[1].ownerEmail, "") << "no profile row: no id shown in its place";
  EXPECT_EQ(metas[2].ownerEmail, "o@x.org");
  // The list row is chosen by owner id as well as by id.
  EXPECT_EQ(metas[2].listTitle, "Groceries") << "the owner's row, not another account's of the same id";
  EXPECT_EQ(metas[2].themeIndex, 7);
  // Rights come from the membership row; m3 has can_edit false.
  EXPECT_FALSE(metas[2].permissions.canEdit);
}

TEST_F(SharingServiceTest, TheTasksPaneGetsEditableListsOnlyAndNothingWhenOneReadFails) {
  // Two lists, the second one read-only for the member.
  backend.tables["shared_lists"] = {{{"id", "c1"}, {"list_id", "L1"}, {"owner_id", "o1"}},
                                    {{"id", "c2"}, {"list_id", "L2"}, {"owner_id", "o2"}}};
  backend.tables["shared_list_members"] = {
      membership("m1", "c1", {{"member_id", "me"}}),
      membership("m2", "c2", {{"member_id", "me"}, {"can_edit", false}, {"can_create", false}})};
  backend.tables["todos"] = {
      {{"id", "L1"}, {"user_id", "o1"}, {"text", "One"}, {"is_deleted", false}},
      {{"id", "a"},
       {"user_id", "o1"},
       {"parent_id", "L1"},
       {"is_list", false},
       {"is_deleted", false},
       {"sort_order", 1}},
      {{"id", "b"},
       {"user_id", "o1"},
       {"parent_id", "L1"},
       {"is_list", false},
       {"is_deleted", false},
       {"sort_order", 2}},
      {{"id", "sub"}, {"user_id", "o1"}, {"parent_id", "L1"}, {"is_list", true}, {"is_deleted", false}},
      {{"id", "c"}, {"user_id", "o2"}, {"parent_id", "L2"}, {"is_list", false}, {"is_deleted", false}}};
  // Only lists the member may edit are used, so "c" under L2 is skipped. Only non-list rows count,
  // so "sub" is skipped. Tasks are sorted by sort_order, highest first.
  const auto lists = runSync(service.getSharedWithMeDetails());
  auto entries = runSync(service.getSharedTasksForDuePage(lists));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].taskNode->id, "b") << "highest sort order first";
  EXPECT_EQ(entries[1].taskNode->id, "a");
  EXPECT_EQ(entries[0].listMeta.listTitle, "One");

  backend.failingTable = "todos";
  backend.failAfter = 0;  // the first list's tasks fail
  logged.clear();
  EXPECT_TRUE(runSync(service.getSharedTasksForDuePage(lists)).empty());
  // The empty answer is not mistaken for an empty share: the log says why.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "[SharingService] shared tasks not read: select failed");
}

TEST(SharedTree, BuiltFromTheListOutwardInSortOrder) {
  // Rows that cannot be reached from L are left out: an orphan, a self-parent and a two-row cycle.
  const Rows rows = {
      {{"id", "L"}, {"parent_id", "root"}, {"text", "List"}, {"is_list", true}},
      {{"id", "b"}, {"parent_id", "L"}, {"sort_order", 2}, {"text", nullptr}},
      {{"id", "a"}, {"parent_id", "L"}, {"sort_order", 1}, {"updated_at", "2026-12-15T06:00:00.000Z"}},
      {{"id", "a1"}, {"parent_id", "a"}},
      {{"id", "orphan"}, {"parent_id", "gone"}},
      {{"id", "self"}, {"parent_id", "self"}},
      {{"id", "x"}, {"parent_id", "y"}},
      {{"id", "y"}, {"parent_id", "x"}},
  };
  // The tree is built from L down by parent_id, with children sorted by ascending sort_order. Rows
  // never reached from L are never attached, so they do not loop.
  const TodoNodePtr tree = buildSharedTree(rows, "L");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->children.size(), 2u);
  EXPECT_EQ(tree->children[0]->id, "a");
  // The updated_at text is read as milliseconds.
  EXPECT_GT(tree->children[0]->updatedAt, 0);
  EXPECT_EQ(tree->children[1]->text, "") << "a null title reads empty";
  ASSERT_EQ(tree->children[0]->children.size(), 1u);
  // flattenForPush gives the list's descendants without the list row: a, a1 and b make three.
  EXPECT_EQ(flattenForPush(*tree, "o").size(), 3u) << "orphans, self-parents and cycles stay out";

  // Without the row for L the result is null. A row without an id throws instead.
  EXPECT_EQ(buildSharedTree(Rows(rows.begin() + 1, rows.end()), "L"), nullptr) << "no list row";
  EXPECT_THROW(buildSharedTree({{{"parent_id", "L"}}}, "L"), std::runtime_error);
}

// A shared list's rows read and written through the task table's one row
// conversion: the row's own columns come along, the owner's account does not,
// and a private detail stays home.
TEST(SharedTree, NodesKeepTheRowsColumnsButNotTheOwnersAccount) {
  // Colours arrive as signed 32-bit numbers.
  const Rows rows = {{{"id", "L"}, {"user_id", "o"}, {"parent_id", "root"}, {"is_list", true}},
                     {{"id", "a"},
                      {"user_id", "o"},
                      {"parent_id", "L"},
                      {"custom_color_top", -16777216},
                      {"custom_color_bottom", 2147483647},
                      {"due_at", 5},
                      {"global_order", {"x"}},
                      {"owner_team_id", "owners-team"},
                      {"owner_is_explicit", true},
                      {"assignee_id", "someone"},
                      {"created_by", "o"},
                      {"billable", true},
                      {"recurrence", "FREQ=DAILY"}}};
  // The columns tied to the owner's account are dropped while the tree is built.
  const TodoNodePtr tree = buildSharedTree(rows, "L");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->children.size(), 1u);
  const TodoNode& a = *tree->children[0];
  // -16777216 is −2^24, which reads as 0xFF000000 when unsigned; 2147483647 is 0x7FFFFFFF.
  EXPECT_EQ(a.customColorTop, 0xFF000000u);
  EXPECT_EQ(a.customColorBottom, 0x7FFFFFFFu);
  EXPECT_EQ(a.dueAt, 5);
  EXPECT_EQ(a.globalOrder, std::vector<std::string>{"x"});
  // The membership decides what the member may do, not the owner's teams.
  EXPECT_FALSE(a.ownerTeamId || a.ownerUserId || a.assigneeId || a.createdBy || a.recurrence);
  EXPECT_FALSE(a.ownerIsExplicit);
  EXPECT_EQ(a.billable, true) << "the task's own flag, which a member may change";
  // A text of the wrong JSON type throws.
  EXPECT_THROW(buildSharedTree({{{"id", "L"}, {"text", 5}}}, "L"), std::runtime_error) << "a wrong type";

  auto list = TodoNode::make("L", "List", true);
  // p's details are private; q's are shared.
  list->children = {TodoNode::make("p", "", false, {.details = "mine", .detailsIsPrivate = true}),
                    TodoNode::make("q", "", false, {.details = "ours"})};
  // The pushed rows are the list's children only, not the list row.
  const auto pushed = flattenForPush(*list, "o");
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_FALSE(pushed[0].contains("details")) << "absent keeps the stored details";
  EXPECT_EQ(pushed[1]["details"], "ours");
  // None goes as null, so a cleared due time or flag clears the stored one.
  EXPECT_TRUE(pushed[0]["due_at"].is_null());
  EXPECT_TRUE(pushed[0]["billable"].is_null());
}

// An empty answer gives null.
TEST_F(SharingServiceTest, ATreePullThatFailsOrFindsNothingGivesNone) {
  backend.procedures["get_shared_list_tree"] = [](const nlohmann::json&) { return nlohmann::json::array(); };
  EXPECT_EQ(runSync(service.getSharedListTree("L", "o")), nullptr);
  backend.procedures["get_shared_list_tree"] = [](const nlohmann::json&) -> nlohmann::json {
    return {{{"parent_id", "L"}}};
  };
  // A row without an id also gives null here, where buildSharedTree would throw.
  EXPECT_EQ(runSync(service.getSharedListTree("L", "o")), nullptr) << "a row without an id";
}

// Each push holds at most 100 rows: the list row plus its descendants. 250 descendants make 251
// rows, sent as 100, 100 and 51; 99 make exactly 100 rows in one push.
TEST_F(SharingServiceTest, KeptChangesGoInChunksOfAHundredUnderTheOwner) {
  struct Case {
    int descendants;
    std::vector<std::size_t> chunks;
  };
  for (const auto& c : std::vector<Case>{{250, {100, 100, 51}}, {99, {100}}}) {
    backend.calls.clear();
    auto list =
        TodoNode::make("L" + std::to_string(c.descendants), "List", true, {.updatedAt = 1765778400000});
    // Half of the nodes nested one level deeper, so the walk goes down too.
    for (int i = 0; i < c.descendants; ++i) {
      auto node = TodoNode::make("n" + std::to_string(i), "task", false);
      if (i % 2 == 1) {
        list->children.back()->children.push_back(node);
      } else {
        list->children.push_back(node);
      }
    }
    // With no fetched baseline, every row is new: each is kept with a null base and stamped with
    // the clock's time.
    ASSERT_TRUE(service.keepChanges(*list, "owner-9", "List"));
    const auto kept = outbox->pending("me");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].key, list->id);
    EXPECT_EQ(runSync(service.sendKept(kept[0])).outcome, sync::SendOutcome::Acknowledged);
    // The entry is removed so that the next case finds only its own.
    outbox->remove(kept[0].id);
    std::vector<std::size_t> sizes;
    for (const auto& call : backend.callsOf("rpc", "push_shared_list_rows")) {
      EXPECT_EQ(call.body["p_owner_id"], "owner-9");
      sizes.push_back(call.body["p_rows"].size());
      for (const auto& item : call.body["p_rows"]) {
        EXPECT_TRUE(item["base"].is_null()) << "nothing was fetched: every row is new";
        EXPECT_EQ(item["changed_at"], clock.nowMs());
      }
    }
    EXPECT_EQ(sizes, c.chunks) << c.descendants;
    if (c.descendants == 250) {
      const auto first = backend.callsOf("rpc", "push_shared_list_rows")[0].body["p_rows"];
      // The first push starts with the list row, then n0 with user_id set to the owner, then n1
      // under n0. The fourth row is n2, the second top-level child, so its sort_order is its
      // index, 1.
      EXPECT_EQ(first[0]["row"]["id"], list->id) << "the list's own row first";
      EXPECT_EQ(first[1]["row"]["id"], "n0");
      EXPECT_EQ(first[1]["row"]["user_id"], "owner-9");
      EXPECT_EQ(first[2]["row"]["parent_id"], "n0") << "a node's children follow it";
      EXPECT_EQ(first[3]["row"]["sort_order"], 1);
    }
  }
}

// Only the rows the member changed are kept, each with the row it was
// changed from: the others would carry back what someone else changed since.
TEST_F(SharingServiceTest, OnlyChangedRowsAreKeptWithTheirBaseAndAFailedSendKeepsThem) {
  // takeFetched records these rows as the baseline that later keeps are compared against.
  auto list = TodoNode::make("L", "List", true, {.updatedAt = 1000});
  list->children = {TodoNode::make("milk", "Milk", false, {.updatedAt = 1000}),
                    TodoNode::make("bread", "Bread", false, {.updatedAt = 1000})};
  service.takeFetched(*list, "owner-9");
  // Nothing differs from the baseline.
  EXPECT_FALSE(service.keepChanges(*list, "owner-9", "List")) << "nothing changed, nothing kept";

  list->children[1]->isFavorite = true;
  // The clock moves so the kept change's time can be checked against nowMs.
  clock.advance(5);
  ASSERT_TRUE(service.keepChanges(*list, "owner-9", "List"));
  // A kept row becomes the new baseline, so a second keep finds nothing.
  EXPECT_FALSE(service.keepChanges(*list, "owner-9", "List")) << "kept once";
  const auto kept = outbox->pending("me");
  ASSERT_EQ(kept.size(), 1u);
  const auto payload = SharedRowsPayload::parse(kept[0].payload);
  ASSERT_TRUE(payload);
  ASSERT_EQ(payload->rows.size(), 1u);
  EXPECT_EQ(payload->rows[0].row["is_favorite"], true);
  ASSERT_TRUE(payload->rows[0].base);
  EXPECT_EQ((*payload->rows[0].base)["is_favorite"], false);
  EXPECT_EQ(payload->rows[0].changedAtMs, clock.nowMs());
  // One kept entry for L.
  EXPECT_EQ(service.unsentCount("L"), 1u);

  struct Failure {
    std::function<void()> raise;
    sync::SendOutcome outcome;
  };
  using platform::backend::RestError;
  // A thrown transport error, a 503 and a 401 with an expired token are retried. A 400 is refused,
  // with a message naming the list title.
  const std::vector<Failure> failures = {
      {[] { throw std::runtime_error("connection refused"); }, sync::SendOutcome::Retry},
      {[] { throw RestError(503, "", "unavailable"); }, sync::SendOutcome::Retry},
      {[] { throw RestError(401, "PGRST301", "JWT expired"); }, sync::SendOutcome::Retry},
      {[] { throw RestError(400, "22023", "no such list"); }, sync::SendOutcome::Refused},
  };
  for (const auto& f : failures) {
    // f is captured by reference; it outlives each sendKept call made in this loop.
    backend.procedures["push_shared_list_rows"] = [&](const nlohmann::json&) -> nlohmann::json {
      f.raise();
      return {};
    };
    const auto result = runSync(service.sendKept(kept[0]));
    EXPECT_EQ(result.outcome, f.outcome);
    if (f.outcome == sync::SendOutcome::Refused) {
      EXPECT_NE(result.userMessage.find("List"), std::string::npos);
    }
  }
  // With the override gone, the backend's own push acknowledges.
  backend.procedures.erase("push_shared_list_rows");
  backend.calls.clear();
  EXPECT_EQ(runSync(service.sendKept(kept[0])).outcome, sync::SendOutcome::Acknowledged);
  const auto sent = backend.callsOf("rpc", "push_shared_list_rows");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].body["p_rows"].size(), 1u);
  // Only the changed row, bread, is sent.
  EXPECT_EQ(sent[0].body["p_rows"][0]["row"]["id"], "bread");
}

// The backend skips a row the owner changed since the member's page read it
// and gives the stored row: the member's change is merged onto it and sent
// again, the page takes the merged row, and a lost clash is told.
TEST_F(SharingServiceTest, AStaleRowIsMergedFieldByFieldAndSentAgain) {
  auto list = TodoNode::make("L", "List", true, {.updatedAt = 1000});
  list->children = {TodoNode::make("milk", "Milk", false, {.updatedAt = 1000})};
  // The baseline is taken before the member renames and ticks the row.
  service.takeFetched(*list, "owner-9");
  list->children[0]->text = "Oat milk";
  list->children[0]->isDone = true;
  ASSERT_TRUE(service.keepChanges(*list, "owner-9", "List"));
  const auto entry = outbox->pending("me").at(0);
  const int64_t editedAt = clock.nowMs();

  // The owner starred the row earlier than the edit, and ticked it later.
  const auto storedRow = [](const std::string& stamp) {
    return nlohmann::json{{"id", "milk"},        {"user_id", "owner-9"}, {"parent_id", "L"},
                          {"sort_order", 0},     {"text", "Milk"},       {"is_list", false},
                          {"is_done", false},    {"is_favorite", true},  {"theme_index", 0},
                          {"is_deleted", false}, {"updated_at", stamp}};
  };
  struct Case {
    std::string stamp;
    bool favorite, done;
    sync::SendOutcome outcome;
  };
  const std::string earlier = "2023-11-14T22:13:00.000Z", later = "2999-01-01T00:00:00.000Z";
  // The earlier stamp must be older than the member's edit for that case to mean anything.
  ASSERT_LT(sharedRowStampMs(storedRow(earlier)), editedAt);
  // The owner's star does not clash with the member's text and tick, so both land whichever stamp
  // is later.
  for (const auto& c : std::vector<Case>{{earlier, true, true, sync::SendOutcome::Acknowledged},
                                         {later, true, true, sync::SendOutcome::Acknowledged}}) {
    int calls = 0;
    // The first call skips the row as stale and sends the stored row. The retry is written. The
    // first call's base must be the row as fetched.
    backend.procedures["push_shared_list_rows"] = [&](const nlohmann::json& args) -> nlohmann::json {
      if (calls++ > 0) return {{"written", {"milk"}}, {"skipped", nlohmann::json::array()}};
      EXPECT_EQ(args["p_rows"][0]["base"]["text"], "Milk");
      return {{"written", nlohmann::json::array()},
              {"skipped", {{{"id", "milk"}, {"reason", "stale"}, {"row", storedRow(c.stamp)}}}}};
    };
    backend.calls.clear();
    std::optional<SharedRowsAnswer> taken;
    // The subscription keeps the last rows the page is told to take.
    ListenerSubscription sub(service.rowsTaken(), [&] { taken = service.rowsTaken().last(); });
    const auto result = runSync(service.sendKept(entry));
    EXPECT_EQ(result.outcome, c.outcome) << c.stamp;
    const auto sent = backend.callsOf("rpc", "push_shared_list_rows");
    ASSERT_EQ(sent.size(), 2u) << "merged and sent again";
    const auto again = sent[1].body["p_rows"][0];
    EXPECT_EQ(again["row"]["text"], "Oat milk");
    EXPECT_EQ(again["row"]["is_favorite"], c.favorite) << "the owner's star stays";
    EXPECT_EQ(again["row"]["is_done"], c.done);
    // The resent row's base is now the stored row, not the fetched one.
    EXPECT_EQ(again["base"]["is_favorite"], true) << "changed from the stored row now";
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->rows.size(), 1u);
    EXPECT_EQ(taken->rows[0]["text"], "Oat milk");
  }

  // Both renamed; the owner's is later: the owner's title stays, the member is told.
  backend.procedures["push_shared_list_rows"] = [&](const nlohmann::json&) -> nlohmann::json {
    auto stored = storedRow(later);
    stored["text"] = "Soy milk";
    stored["is_done"] = true;
    return {{"skipped", {{{"id", "milk"}, {"reason", "stale"}, {"row", stored}}}}};
  };
  backend.calls.clear();
  const auto clash = runSync(service.sendKept(entry));
  EXPECT_EQ(clash.outcome, sync::SendOutcome::Refused);
  EXPECT_NE(clash.userMessage.find("Oat milk"), std::string::npos) << clash.userMessage;
  EXPECT_EQ(backend.callsOf("rpc", "push_shared_list_rows").size(), 1u)
      << "nothing of the member's left to send";
}

TEST_F(SharingServiceTest, EverySkipIsToldAndALostRightDropsTheListsOtherChanges) {
  // Two separate keeps make two outbox entries.
  auto list = TodoNode::make("L", "List", true, {.updatedAt = 1000});
  list->children = {TodoNode::make("a", "Apples", false), TodoNode::make("b", "Bread", false)};
  service.takeFetched(*list, "owner-9");
  list->children[0]->isDone = true;
  ASSERT_TRUE(service.keepChanges(*list, "owner-9", "List"));
  list->children[1]->isDone = true;
  ASSERT_TRUE(service.keepChanges(*list, "owner-9", "List"));
  const auto kept = outbox->pending("me");
  ASSERT_EQ(kept.size(), 2u);

  std::optional<SharedRowsAnswer> taken;
  ListenerSubscription sub(service.rowsTaken(), [&] { taken = service.rowsTaken().last(); });
  // A "gone" skip is refused. The message names the task, and the page is told to drop a.
  backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) -> nlohmann::json {
    return {{"written", nlohmann::json::array()}, {"skipped", {{{"id", "a"}, {"reason", "gone"}}}}};
  };
  const auto gone = runSync(service.sendKept(kept[0]));
  EXPECT_EQ(gone.outcome, sync::SendOutcome::Refused);
  EXPECT_NE(gone.userMessage.find("Apples"), std::string::npos);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->gone, std::vector<std::string>{"a"});

  // A 403 read-only answer is refused and tells the page the list is read-only.
  backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) -> nlohmann::json {
    throw platform::backend::RestError(403, "42501", "this shared list is read-only for you");
  };
  const auto readOnly = runSync(service.sendKept(kept[0]));
  EXPECT_EQ(readOnly.outcome, sync::SendOutcome::Refused);
  EXPECT_TRUE(taken->readOnly);
  // kept[0] itself stays, since sendKept does not remove it; kept[1] for the same list is dropped.
  EXPECT_EQ(outbox->pending("me").size(), 1u) << "the other change of the list went with one word";
}

// A change the backend refuses outright leaves the outbox told; the page
// gets the stored rows back (and loses a row the member added), except for
// a row a later kept change still carries.
TEST_F(SharingServiceTest, ARefusedChangeShowsTheStoredRowsAgain) {
  // Baseline: Apples and Bread. Then a rename and a tick plus a new Cheese row are kept; a second
  // keep then renames Bread again.
  auto list = TodoNode::make("L", "List", true, {.updatedAt = 1000});
  list->children = {TodoNode::make("a", "Apples", false), TodoNode::make("b", "Bread", false)};
  service.takeFetched(*list, "owner-9");
  list->children[0]->text = "Green apples";
  list->children[1]->isDone = true;
  list->children.push_back(TodoNode::make("c", "Cheese", false));
  ASSERT_TRUE(service.keepChanges(*list, "owner-9", "List"));
  list->children[1]->text = "Rye bread";
  ASSERT_TRUE(service.keepChanges(*list, "owner-9", "List"));
  const auto kept = outbox->pending("me");
  ASSERT_EQ(kept.size(), 2u);

  std::optional<SharedRowsAnswer> taken;
  ListenerSubscription sub(service.rowsTaken(), [&] { taken = service.rowsTaken().last(); });
  backend.procedures["push_shared_list_rows"] = [](const nlohmann::json&) -> nlohmann::json {
    throw platform::backend::RestError(400, "22023", "no such list");
  };
  const auto refused = runSync(service.sendKept(kept[0]));
  EXPECT_EQ(refused.outcome, sync::SendOutcome::Refused);
  EXPECT_NE(refused.userMessage.find("List"), std::string::npos) << "names what was not saved";
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->readOnly);
  // The page gets the stored rows of the refused entry's changes. Bread is left out because
  // kept[1] still carries it, and the added c is listed as gone.
  ASSERT_EQ(taken->rows.size(), 1u) << "bread waits in the later change";
  EXPECT_EQ(taken->rows[0]["id"], "a");
  EXPECT_EQ(taken->rows[0]["text"], "Apples");
  EXPECT_EQ(taken->gone, std::vector<std::string>{"c"});
  // Taking the answer returns the tree to what is stored plus the still-kept change.
  EXPECT_TRUE(takeRowIntoTree(*list, taken->rows[0]));
  EXPECT_TRUE(removeFromTree(*list, "c"));
  EXPECT_EQ(list->children[0]->text, "Apples");
  // After the refused rows are taken back, only bread's change is still pending, and kept[1]
  // already holds it, so a new keep finds nothing.
  EXPECT_FALSE(service.keepChanges(*list, "owner-9", "List")) << "the stored rows are the baseline again";
}

// takeFetched lays the current user's still-kept changes over a fetched tree.
TEST_F(SharingServiceTest, AFetchedTreeShowsTheChangesStillKeptForIt) {
  auto list = TodoNode::make("L", "List", true);
  list->children = {TodoNode::make("a", "Apples", false)};
  service.takeFetched(*list, "owner-9");
  list->children[0]->text = "Green apples";
  ASSERT_TRUE(service.keepChanges(*list, "owner-9", "List"));

  // Reopened (or after a restart): the fetch does not hold the change yet.
  auto fetched = TodoNode::make("L", "List", true);
  fetched->children = {TodoNode::make("a", "Apples", false)};
  service.takeFetched(*fetched, "owner-9");
  // The kept rename shows over the fetched row.
  EXPECT_EQ(fetched->children[0]->text, "Green apples");
  EXPECT_FALSE(service.keepChanges(*fetched, "owner-9", "List")) << "kept once, not twice";

  // Kept changes are keyed by account, so another user's fetch shows the stored text.
  user = SharingUser{"someone-else", "x@example.org"};
  auto theirs = TodoNode::make("L", "List", true);
  theirs->children = {TodoNode::make("a", "Apples", false)};
  service.takeFetched(*theirs, "owner-9");
  EXPECT_EQ(theirs->children[0]->text, "Apples") << "another account's changes stay its own";
}

// A tasks pane rename of a shared task is kept in the outbox with the row as
// read, survives a restart (shown over the next read), and goes to the
// owner's list in place, once.
TEST_F(SharingServiceTest, ATasksPaneChangeIsKeptAcrossARestartAndPushedWithItsBase) {
  // One editable shared list, L1, with a single task "t" at sort order 3.
  backend.tables["shared_lists"] = {{{"id", "c1"}, {"list_id", "L1"}, {"owner_id", "owner-9"}}};
  backend.tables["shared_list_members"] = {membership("m1", "c1", {{"member_id", "me"}})};
  backend.tables["todos"] = {{{"id", "L1"}, {"user_id", "owner-9"}, {"text", "One"}, {"is_deleted", false}},
                             {{"id", "t"},
                              {"user_id", "owner-9"},
                              {"parent_id", "L1"},
                              {"text", "old"},
                              {"is_list", false},
                              {"is_deleted", false},
                              {"sort_order", 3}}};
  // The outbox lives in a file, so closing and reopening it acts as a restart.
  tamlo::testing::TempDir dir;
  const std::string file = dir.file("outbox.sqlite3");
  {
    auto kept = sync::Outbox::open(file);
    // No log callback, and a constant byte source.
    SharingService first(backend, SharingContext{[this] { return user; },
                                                 [] { return std::uint8_t{0}; },
                                                 {},
                                                 "share.example",
                                                 kept.get(),
                                                 [this] { return clock.nowMs(); }});
    const auto lists = runSync(first.getSharedWithMeDetails());
    auto entries = runSync(first.getSharedTasksForDuePage(lists));
    ASSERT_EQ(entries.size(), 1u);
    // keepTaskChange compares the entry against the row as read.
    EXPECT_FALSE(first.keepTaskChange(entries[0])) << "nothing changed, nothing kept";
    entries[0].taskNode->text = "new";
    ASSERT_TRUE(first.keepTaskChange(entries[0]));
    EXPECT_FALSE(first.keepTaskChange(entries[0])) << "kept once";
    auto stranger = entries[0];
    stranger.taskNode = TodoNode::make("never-read", "x", false);
    // An entry whose node was never read throws.
    EXPECT_THROW(first.keepTaskChange(stranger), std::runtime_error);
  }
  // The app ends before sending; the next start reads the old row.
  auto kept = sync::Outbox::open(file);
  SharingService again(backend, SharingContext{[this] { return user; },
                                               [] { return std::uint8_t{0}; },
                                               {},
                                               "share.example",
                                               kept.get(),
                                               [this] { return clock.nowMs(); }});
  const auto lists = runSync(again.getSharedWithMeDetails());
  auto entries = runSync(again.getSharedTasksForDuePage(lists));
  ASSERT_EQ(entries.size(), 1u);
  // After the restart, the kept change shows over the freshly read row.
  EXPECT_EQ(entries[0].taskNode->text, "new") << "the kept change shows over the read";
  EXPECT_FALSE(again.keepTaskChange(entries[0])) << "not kept twice";

  const auto pending = kept->pending("me");
  ASSERT_EQ(pending.size(), 1u);
  // The entry's kind marks shared rows, and its key is the list id.
  EXPECT_EQ(pending[0].kind, kSharedRowsKind);
  EXPECT_EQ(pending[0].key, "L1");
  EXPECT_EQ(runSync(again.sendKept(pending[0])).outcome, sync::SendOutcome::Acknowledged);
  const auto pushed = backend.callsOf("rpc", "push_shared_list_rows");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].body["p_owner_id"], "owner-9");
  ASSERT_EQ(pushed[0].body["p_rows"].size(), 1u);
  const auto& item = pushed[0].body["p_rows"][0];
  EXPECT_EQ(item["row"]["text"], "new");
  EXPECT_EQ(item["row"]["parent_id"], "L1");
  // The row keeps its parent and sort_order, so the owner's list takes it in place.
  EXPECT_EQ(item["row"]["sort_order"], 3) << "the task keeps its place";
  EXPECT_EQ(item["base"]["text"], "old") << "the version it was changed from";

  // Under another account nothing of it shows or goes.
  user = SharingUser{"someone-else", "x@example.org"};
  // The same service under another account reads the stored text.
  auto theirs = runSync(again.getSharedTasksForDuePage(lists));
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0].taskNode->text, "old");
}

TEST_F(SharingServiceTest, WithoutASessionOwnerCallsFailAndListReadsAreNeutral) {
  user.reset();
  // Owner calls throw without a session.
  EXPECT_THROW(runSync(service.getConfig("L")), std::runtime_error);
  logged.clear();
  // Reading the user's own shared lists gives empty and logs one line instead of throwing.
  EXPECT_TRUE(runSync(service.getMySharedListIds()).empty());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("[SharingService] own shared lists not read: ", 0), 0u) << logged[0];
  // The root's read fails, so the tasks pane is handed no lists.
  EXPECT_THROW(runSync(service.getSharedWithMeDetails()), std::runtime_error);
  backend.procedures["get_shared_list_by_token"] = [](const nlohmann::json&) { return nlohmann::json(); };
  // A token lookup needs no session. An empty answer gives nullopt.
  EXPECT_EQ(runSync(service.getPublicList("tok")), std::nullopt) << "the link needs no session";
}

TEST_F(SharingServiceTest, PreviousInviteesAreDistinctAcceptedAddressesInOrder) {
  // Only accepted rows the user owns count. Duplicates collapse to one, and the addresses come
  // back sorted.
  backend.tables["shared_list_members"] = {
      membership("1", "c", {{"owner_id", "me"}, {"invited_email", "b@x.org"}}),
      membership("2", "c", {{"owner_id", "me"}, {"invited_email", "a@x.org"}}),
      membership("3", "d", {{"owner_id", "me"}, {"invited_email", "b@x.org"}}),
      membership("4", "c", {{"owner_id", "me"}, {"invited_email", "p@x.org"}, {"status", "pending"}}),
      membership("5", "c", {{"owner_id", "other"}, {"invited_email", "o@x.org"}})};
  EXPECT_EQ(runSync(service.getPreviousInvitees()), (std::vector<std::string>{"a@x.org", "b@x.org"}));
}

TEST_F(SharingServiceTest, PendingInvitationsAreReadAndAnsweredOnlyWhilePending) {
  backend.procedures["get_pending_shared_invitations"] = [](const nlohmann::json&) {
    // A row without an id is skipped. View-only rights compare equal to readOnly.
    return nlohmann::json::array({{{"id", "m1"},
                                   {"list_id", "L"},
                                   {"owner_id", "owner-9"},
                                   {"owner_email", "ann@x.org"},
                                   {"list_title", "Trip"},
                                   {"can_view_details", true},
                                   {"can_create", false},
                                   {"can_edit", false}},
                                  {{"list_title", "a row without an id is skipped"}}});
  };
  const auto pending = runSync(service.getPendingInvitations());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].ownerEmail, "ann@x.org");
  EXPECT_EQ(pending[0].listTitle, "Trip");
  EXPECT_EQ(pending[0].permissions, models::SharePermissions::readOnly());

  // Two pending invitations and one the member has left.
  backend.tables["shared_list_members"] = {
      membership("m1", "c", {{"status", "pending"}, {"member_id", nullptr}}),
      membership("m2", "c", {{"status", "pending"}, {"member_id", nullptr}}),
      membership("m3", "c", {{"status", "left"}, {"member_id", "me"}})};
  // Accepting sets member_id to the current user; declining only changes the status.
  runSync(service.respondToInvitation("m1", true));
  runSync(service.respondToInvitation("m2", false));
  const auto& rows = backend.tables["shared_list_members"];
  EXPECT_EQ(rows[0]["status"], "accepted");
  EXPECT_EQ(rows[0]["member_id"], "me");
  EXPECT_EQ(rows[1]["status"], "declined");
  // Only pending rows can be answered, so a left row and one already answered both throw.
  EXPECT_THROW(runSync(service.respondToInvitation("m3", true)), std::runtime_error)
      << "a left share is not re-entered by answering";
  EXPECT_THROW(runSync(service.respondToInvitation("m1", false)), std::runtime_error) << "answered already";

  backend.procedures["get_pending_shared_invitations"] = [](const nlohmann::json&) -> nlohmann::json {
    throw std::runtime_error("offline");
  };
  // A failed read gives empty instead of throwing.
  EXPECT_TRUE(runSync(service.getPendingInvitations()).empty());
  user.reset();
  // Answering without a session throws.
  EXPECT_THROW(runSync(service.respondToInvitation("m2", true)), std::runtime_error);
}

}  // namespace
}  // namespace tamlo::sharing
