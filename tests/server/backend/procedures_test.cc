// Remote procedures of shared lists, avatars and API keys.
#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

// The owner `user` has list L holding t1, which carries details, and t1's child t2, plus an
// unshared root "elsewhere"; viewer is invited with every right false, editor with every right
// true, and outsider is never invited.
class SharedListProcedures : public RestTest {
 protected:
  void SetUp() override {
    RestTest::SetUp();
    // A skipped base setup means no server to talk to, so no users or rows are created.
    if (IsSkipped()) return;
    viewer = createUser();
    editor = createUser();
    outsider = createUser();
    const nlohmann::json rows = nlohmann::json::array({
        todo("L", {{"text", "List"}, {"is_list", true}}),
        todo("t1", {{"parent_id", "L"}, {"text", "one"}, {"details", "private"}}),
        todo("t2", {{"parent_id", "t1"}, {"text", "two"}}),
        todo("elsewhere", {{"text", "not shared"}}),
    });
    ASSERT_EQ(post("todos", rows, "return=minimal").status, 201);
    // The generated shared-list id is needed by every invitation below.
    const Reply list = post("shared_lists", {{"list_id", "L"}, {"owner_id", user.id}});
    ASSERT_EQ(list.status, 201) << list.body;
    const std::string listId = list.json()[0]["id"];
    // Each invitation is written by the owner as pending and then accepted by the invitee with
    // their own credentials, setting member_id and status; both steps must come in that order.
    for (const auto& [who, full] : {std::pair{&viewer, false}, std::pair{&editor, true}}) {
      const Reply invited = post("shared_list_members", {{"shared_list_id", listId},
                                                         {"owner_id", user.id},
                                                         {"invited_email", who->email},
                                                         {"status", "pending"},
                                                         {"can_view_details", full},
                                                         {"can_create", full},
                                                         {"can_edit", full}});
      ASSERT_EQ(invited.status, 201) << invited.body;
      const std::string row = invited.json()[0]["id"];
      ASSERT_EQ(
          patch("shared_list_members?id=eq." + row, {{"member_id", who->id}, {"status", "accepted"}}, *who)
              .status,
          200);
    }
  }

  Reply tree(const TestUser& who) {
    return post("rpc/get_shared_list_tree", {{"p_list_id", "L"}, {"p_owner_id", user.id}}, who);
  }
  Reply push(const TestUser& who, const nlohmann::json& nodes) {
    return post("rpc/push_shared_list_nodes",
                {{"p_list_id", "L"}, {"p_owner_id", user.id}, {"p_nodes", nodes}}, who);
  }
  // No details key is sent, which the check on t1's kept details depends on; the user_id given is
  // not the owner's id, yet rows made by a push must end up with the owner.
  nlohmann::json node(const std::string& id, const std::string& parent, const std::string& text) {
    return {{"id", id},         {"user_id", "ignored"}, {"parent_id", parent}, {"sort_order", 0},
            {"text", text},     {"is_list", false},     {"is_done", false},    {"is_favorite", false},
            {"theme_index", 0}, {"is_deleted", false}};
  }
  std::string textOf(const std::string& id) {
    const auto rows = adminSql("select text from public.todos where user_id = $1 and id = $2", {user.id, id});
    return rows.empty() || !rows[0][0] ? "<none>" : *rows[0][0];
  }

  TestUser viewer, editor, outsider;
};

TEST_F(SharedListProcedures, TreeForOwnerAndMembersOnly) {
  struct Case {
    const TestUser* who;
    std::vector<std::string> ids;
    bool details;
  };
  // Ids are compared as an ordered vector, so the reply's row order matters too; the outsider
  // expects a 200 with an empty array, not an error.
  for (const auto& c : std::vector<Case>{{&user, {"L", "t1", "t2"}, true},
                                         {&editor, {"L", "t1", "t2"}, true},
                                         {&viewer, {"L", "t1", "t2"}, false},
                                         {&outsider, {}, false}}) {
    const Reply r = tree(*c.who);
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> ids;
    for (const auto& row : r.json()) ids.push_back(row["id"]);
    EXPECT_EQ(ids, c.ids);
    if (!c.ids.empty()) {
      // Row 1 is t1, the only row with details, which come back null for a member without
      // can_view_details.
      EXPECT_EQ(r.json()[1]["details"].is_null(), !c.details);
    }
  }
}

TEST_F(SharedListProcedures, PushFollowsRightsAndStaysInTheList) {
  // A viewer changes nothing and is told so; an outsider is refused.
  EXPECT_EQ(push(viewer, nlohmann::json::array({node("t1", "L", "viewer"), node("v-new", "L", "v")})).status,
            403);
  // After the refused call neither the update nor the creation took place, so a viewer's refusal
  // applies to the whole batch.
  EXPECT_EQ(textOf("t1"), "one");
  EXPECT_EQ(textOf("v-new"), "<none>");
  EXPECT_EQ(push(outsider, nlohmann::json::array({node("t1", "L", "x")})).status, 403);

  // An editor updates, creates (also under a node made earlier in the call),
  // but neither plants rows outside the list nor pulls rows in from elsewhere.
  const Reply r =
      push(editor, nlohmann::json::array(
                       {node("t1", "L", "edited"), node("new1", "L", "new"), node("new2", "new1", "child"),
                        node("outside", "elsewhere", "planted"), node("elsewhere", "L", "moved")}));
  // The planted node and the re-parented "elsewhere" are dropped while the other nodes are applied
  // and the call still returns 200, so nodes outside the list are skipped without failing the
  // push.
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(textOf("t1"), "edited");
  EXPECT_EQ(textOf("new2"), "child");
  EXPECT_EQ(textOf("outside"), "<none>");
  EXPECT_EQ(textOf("elsewhere"), "not shared");
  const auto made = adminSql(
      "select device_id is null, details from public.todos where user_id = $1 and id = 't1'", {user.id});
  ASSERT_EQ(made.size(), 1u);
  // Postgres sends the boolean as text, so "t" means the edit cleared t1's device_id.
  EXPECT_EQ(made[0][0], "t");
  EXPECT_EQ(made[0][1], "private") << "an absent details key keeps the details";
  // Rows made by the push are the owner's.
  EXPECT_EQ(adminSql("select 1 from public.todos where id = 'new1' and user_id = $1", {user.id}).size(), 1u);
}

using KeyProcedures = RestTest;

TEST_F(KeyProcedures, SecretsShowOnceAndStayHashed) {
  // The name is sent padded with spaces; the listing below expects it stored trimmed as "laptop".
  Reply r = post("rpc/create_api_key", {{"p_name", "  laptop "}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto created = r.json()[0];
  const std::string id = created["id"];
  const std::string secret = created["api_key"];
  EXPECT_GE(secret.size(), 40u);
  r = get("api_keys?select=id,name,prefix,created_at,last_used_at,revoked_at&order=created_at.desc");
  ASSERT_EQ(r.json().size(), 1u);
  EXPECT_EQ(r.json()[0]["name"], "laptop");
  // rfind at position 0 tests that the secret begins with the listed prefix.
  EXPECT_EQ(secret.rfind(r.json()[0]["prefix"].get<std::string>(), 0), 0u);
  // The full secret never appears in the listing, only at creation and rotation.
  EXPECT_EQ(r.body.find(secret), std::string::npos);
  const auto stored = adminSql("select key_hash from internal.api_key_secrets where key_id = $1", {id});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0][0], secret);

  // Rotation must hand out a new secret and store a new hash for the same key id.
  r = post("rpc/rotate_api_key", {{"p_id", id}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.json()[0]["api_key"], secret);
  EXPECT_NE(adminSql("select key_hash from internal.api_key_secrets where key_id = $1", {id})[0][0],
            stored[0][0]);

  const TestUser other = createUser();
  // Another user's rotation is rejected with 400, and that user cannot see the key at all.
  EXPECT_EQ(post("rpc/rotate_api_key", {{"p_id", id}}, other).status, 400);
  EXPECT_EQ(post("rpc/revoke_api_key", {{"p_id", id}}).status, 200);
  EXPECT_FALSE(get("api_keys?select=revoked_at").json()[0]["revoked_at"].is_null());
  EXPECT_TRUE(get("api_keys?select=id", other).json().empty());
  // A name of 61 characters is rejected.
  EXPECT_EQ(post("rpc/create_api_key", {{"p_name", std::string(61, 'x')}}).status, 400);
}

TEST_F(KeyProcedures, AvatarsOfTeamMatesOnly) {
  const TestUser mate = createUser();
  const TestUser stranger = createUser();
  // The mate shares a team with `user`; the stranger shares none.
  createTeam(user, {{mate.id, "observer"}});
  for (const TestUser* who : {&mate, &stranger}) {
    // Avatars are set directly through SQL, so only the procedure's own visibility rule is under
    // test.
    adminSql("update public.profiles set avatar_url = $2 where id = $1", {who->id, "https://x/" + who->id});
  }
  Reply r = post("rpc/get_user_avatar", {{"target_id", mate.id}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().size(), 1u);
  EXPECT_EQ(r.json()[0]["avatar_url"], "https://x/" + mate.id);
  // A stranger's avatar comes back as an empty array rather than an error status.
  EXPECT_EQ(post("rpc/get_user_avatar", {{"target_id", stranger.id}}).body, "[]");
}

}  // namespace
}  // namespace tamlo::server::testing
