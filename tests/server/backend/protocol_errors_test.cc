// Bad input at the protocol level gets the protocol's own 4xx answer, in the
// error shape of the API it was sent to, never a 500 or a dropped connection.
#include "rest_test_support.h"

namespace tamlo::server::testing {
namespace {

using ProtocolErrors = RestTest;

TEST_F(ProtocolErrors, InvalidUtf8InABodyAnswers400InEachApisShape) {
  const std::string bad = "a\xff\xfe";
  struct Case {
    std::string path;
    std::string body;
    std::vector<std::string> keys;  // of the API's error object
  };
  const std::vector<Case> cases = {
      {"/rest/v1/todos",
       R"({"id":")" + bad + R"(","user_id":")" + user.id + R"(","parent_id":"root"})",
       {"code", "message", "details", "hint"}},
      {"/rest/v1/rpc/get_team_member_profiles",
       R"({"p_team":")" + bad + R"("})",
       {"code", "message", "details", "hint"}},
      {"/rest/v1/todos", R"({")" + bad + R"(":1})", {"code", "message", "details", "hint"}},
      {"/functions/v1/test-echo", R"({"x":")" + bad + R"("})", {"error"}},
      {"/auth/v1/recover", R"({"email":")" + bad + R"(@x.test"})", {"code", "error_code", "msg"}},
  };
  for (const auto& c : cases) {
    const Reply r = request("POST", c.path, c.body, as(user));
    EXPECT_EQ(r.status, 400) << c.path << ": " << r.body;
    const auto error = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_TRUE(error.is_object()) << c.path << ": " << r.body;
    for (const auto& key : c.keys) EXPECT_TRUE(error.contains(key)) << c.path << " lacks " << key;
  }
}

}  // namespace
}  // namespace tamlo::server::testing
