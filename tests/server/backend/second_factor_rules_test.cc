// A user with a verified second factor reaches their data only with a token
// raised by it: a password-only (aal1) token reads, writes and calls nothing,
// on every road (rows, procedures, files); a user without a factor works at
// aal1 as before.
#include "jwt.h"
#include "server/backend/rest_test_support.h"

namespace tamlo::server::testing {
namespace {

std::string withLevel(const std::string& token, const std::string& aal) {
  const auto dot1 = token.find('.');
  const auto dot2 = token.find('.', dot1 + 1);
  nlohmann::json claims =
      nlohmann::json::parse(base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1)).value());
  claims["aal"] = aal;
  return signJwt(claims, jwtSecret());
}

class SecondFactorRules : public RestTest {
 protected:
  void SetUp() override {
    RestTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(post("todos", todo("task", {{"text", "secret"}, {"is_list", true}}), "return=minimal").status,
              201);
    ASSERT_EQ(post("shared_lists", {{"list_id", "task"}, {"owner_id", user.id}}).status, 201);
  }
  void verifiedFactor() {
    adminSql(
        "insert into auth.mfa_factors (id, user_id, status, secret) values ($1, $2, 'verified', 'sealed')",
        {randomId("factor"), user.id});
  }
  // What one token reaches: the own task, a profile write, a procedure that
  // reads as the caller, one that writes, and the own shared list's tree.
  std::map<std::string, bool> reaches(const std::string& token) const {
    TestUser as = user;
    as.token = token;
    const std::string name = randomId("name");
    const Reply task = get("todos?select=id&id=eq.task", as);
    patch("profiles?id=eq." + user.id, {{"display_name", name}}, as);
    const auto stored = adminSql("select display_name from public.profiles where id = $1", {user.id});
    const Reply address = post("rpc/get_mail_address", {{"p_id", user.id}}, as);
    const Reply key = post("rpc/create_api_key", {{"p_name", "script"}}, as);
    const Reply tree = post("rpc/get_shared_list_tree", {{"p_list_id", "task"}, {"p_owner_id", user.id}}, as);
    return {{"task", task.status == 200 && task.json().size() == 1},
            {"profile", stored[0][0] == name},
            {"address", address.status == 200 && address.json().is_string()},
            {"key", key.status == 200},
            {"tree", tree.status == 200 && tree.json().size() == 1}};
  }
};

TEST_F(SecondFactorRules, APasswordAloneOpensNothingOnceAFactorIsVerified) {
  const std::map<std::string, bool> all = {
      {"task", true}, {"profile", true}, {"address", true}, {"key", true}, {"tree", true}};
  const std::map<std::string, bool> none = {
      {"task", false}, {"profile", false}, {"address", false}, {"key", false}, {"tree", false}};
  EXPECT_EQ(reaches(withLevel(user.token, "aal1")), all) << "no factor: the password is enough";
  verifiedFactor();
  struct Case {
    std::string level;
    std::map<std::string, bool> expected;
  };
  for (const Case& c : std::vector<Case>{{"aal1", none}, {"", none}, {"aal2", all}})
    EXPECT_EQ(reaches(withLevel(user.token, c.level)), c.expected) << "level '" << c.level << "'";
}

TEST_F(SecondFactorRules, AnUnverifiedFactorChangesNothing) {
  adminSql(
      "insert into auth.mfa_factors (id, user_id, status, secret) values ($1, $2, 'unverified', 'sealed')",
      {randomId("factor"), user.id});
  EXPECT_EQ(get("todos?select=id&id=eq.task").json().size(), 1u);
}

}  // namespace
}  // namespace tamlo::server::testing
