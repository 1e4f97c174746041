// API keys in use, the inbound mail address and blocked senders.
#include "server/backend/rest_test_support.h"

namespace tamlo::server::testing {
namespace {

using ApiKeyUse = RestTest;

// Sends the key as the only body field, p_key, to the api_lists RPC and passes no per-call
// options, so the reply turns on the key and not on a signed-in caller.
Reply listsWithKey(const std::string& key) {
  return request("POST", "/rest/v1/rpc/api_lists", nlohmann::json{{"p_key", key}}.dump());
}

// The user owns list L1 and task T1 under it, and the key lists exactly one row with id L1. Only
// rows marked is_list come back, not their child tasks.
TEST_F(ApiKeyUse, KeyReachesOwnListsUntilRotatedOrRevoked) {
  ASSERT_EQ(post("todos",
                 nlohmann::json::array({todo("L1", {{"is_list", true}, {"text", "Work"}}),
                                        todo("T1", {{"parent_id", "L1"}, {"text", "task"}})}),
                 "return=minimal")
                .status,
            201);
  const TestUser other = createUser();
  // The reply is a one-row array. Its id is kept for rotate and revoke, and its api_key is the
  // secret sent to api_lists.
  Reply r = post("rpc/create_api_key", {{"p_name", "script"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id = r.json()[0]["id"];
  const std::string first = r.json()[0]["api_key"];

  r = listsWithKey(first);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json().size(), 1u);
  EXPECT_EQ(r.json()[0]["id"], "L1");
  // Using the key stamps last_used_at on the key row. The owner's own session reads it back.
  EXPECT_FALSE(get("api_keys?select=last_used_at").json()[0]["last_used_at"].is_null());

  // Rotation keeps the same id but hands out a new secret. The old secret answers 401 at once and
  // the new one answers 200.
  r = post("rpc/rotate_api_key", {{"p_id", id}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string second = r.json()[0]["api_key"];
  EXPECT_EQ(listsWithKey(first).status, 401);
  EXPECT_EQ(listsWithKey(second).status, 200);

  // Another user's revoke call changes nothing; the owner's ends the key at once.
  EXPECT_EQ(post("rpc/revoke_api_key", {{"p_id", id}}, other).status, 200);
  // The foreign revoke returned 200, yet the key still works, so a revoke on an id the caller
  // doesn't own succeeds without effect.
  EXPECT_EQ(listsWithKey(second).status, 200);
  EXPECT_EQ(post("rpc/revoke_api_key", {{"p_id", id}}).status, 200);
  EXPECT_EQ(listsWithKey(second).status, 401);
  // An empty key, an unknown key with a plausible prefix and the live secret with one extra
  // character all answer 401. A prefix match on the stored key would fail the last case.
  for (const std::string& bad : std::vector<std::string>{"", "tamlo_nothing", second + "x"})
    EXPECT_EQ(listsWithKey(bad).status, 401);
}

using MailSettings = RestTest;

TEST_F(MailSettings, InboundAddressIsStableAndOwnOnly) {
  ASSERT_EQ(post("todos", nlohmann::json::array({todo("T1")}), "return=minimal").status, 201);
  const TestUser other = createUser();
  // p_id takes either the caller's user id or one of the caller's task ids. The reply body is a
  // bare JSON string, or null when the id isn't the caller's.
  Reply r = post("rpc/get_mail_address", {{"p_id", user.id}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string address = r.json();
  EXPECT_NE(address.find('@'), std::string::npos);
  // The address is stable across calls and differs per user.
  EXPECT_EQ(post("rpc/get_mail_address", {{"p_id", user.id}}).json(), address);
  EXPECT_NE(post("rpc/get_mail_address", {{"p_id", other.id}}, other).json(), address);
  const std::string task = post("rpc/get_mail_address", {{"p_id", "T1"}}).json();
  // A task address puts "+<task id>" before the @. For example, name@host becomes name+T1@host.
  EXPECT_EQ(task, address.substr(0, address.find('@')) + "+T1" + address.substr(address.find('@')));
  // Someone else's id or task gives nothing.
  EXPECT_TRUE(post("rpc/get_mail_address", {{"p_id", user.id}}, other).json().is_null());
  EXPECT_TRUE(post("rpc/get_mail_address", {{"p_id", "T1"}}, other).json().is_null());
}

TEST_F(MailSettings, BlockedSendersAreOwnAndLowerCase) {
  const TestUser other = createUser();
  Reply r = post("email_blocklist", {{"user_id", user.id}, {"address", " Spam@Example.TEST "}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.json()[0]["address"], "spam@example.test");
  // Rows are visible only to their user, so the other account reads an empty list.
  EXPECT_TRUE(get("email_blocklist?select=address", other).json().empty());
  EXPECT_EQ(
      request("DELETE", "/rest/v1/email_blocklist?address=eq.spam%40example.test", {}, as(user)).status / 100,
      2);
  EXPECT_TRUE(get("email_blocklist?select=address").json().empty());
}

TEST_F(MailSettings, MailFlagsWritableOnOwnProfileOnly) {
  const TestUser other = createUser();
  Reply r = get("profiles?select=mail_notify_new_task,mail_ai_summary&id=eq." + user.id);
  ASSERT_EQ(r.json().size(), 1u);
  // New profiles start with new-task notices on and AI summaries off.
  EXPECT_EQ(r.json()[0]["mail_notify_new_task"], true);
  EXPECT_EQ(r.json()[0]["mail_ai_summary"], false);
  EXPECT_EQ(patch("profiles?id=eq." + user.id, {{"mail_ai_summary", true}}, user).json().size(), 1u);
  // The other account's patch is not an error. It matches no row and returns an empty array, and
  // the reread shows the owner's true value stays.
  EXPECT_TRUE(patch("profiles?id=eq." + user.id, {{"mail_ai_summary", false}}, other).json().empty());
  EXPECT_EQ(get("profiles?select=mail_ai_summary&id=eq." + user.id).json()[0]["mail_ai_summary"], true);
}

}  // namespace
}  // namespace tamlo::server::testing
