// A second stand-in on the same database started with auto_confirm and
// without test hooks: sign-up answers a session at once and writes no mail,
// and no test hook answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "server/backend/backend_fixture.h"
#include "server/backend/own_server.h"

namespace tamlo::server::testing {
namespace {

// Every reply is collected first and checked only after use is reset, so no ASSERT can leave the
// test while use is still alive.
TEST(AuthAutoConfirm, SignUpAnswersASessionAndSendsNoMail) {
  REQUIRE_BACKEND();
  OwnServer server({"auto_confirm = true", false, 0});
  ASSERT_TRUE(server.started()) << "the auto-confirm stand-in did not start";
  std::optional<UseServer> use(server.url());
  const std::string email = randomId("auto") + "@example.test";
  const nlohmann::json body = {
      {"email", email}, {"password", "long enough"}, {"data", {{"display_name", "Bo"}}}};
  const Reply r = request("POST", "/auth/v1/signup", body.dump());
  RequestOptions o;
  // Only a 200 sign-up yields a token; otherwise the user request goes without one and its status
  // check reports the failure.
  if (r.status == 200) o.token = r.json().value("access_token", "");
  const Reply user = request("GET", "/auth/v1/user", {}, o);
  const Reply signIn = request("POST", "/auth/v1/token?grant_type=password",
                               nlohmann::json{{"email", email}, {"password", "long enough"}}.dump());
  RequestOptions service;
  service.apikey = serviceKey();
  // Both hook calls carry the service key; with test hooks off each is expected to answer 404.
  const Reply hook = request("GET", "/_test/outbox", {}, service);
  const Reply grantsHook =
      request("POST", "/_test/oauth-grants", R"({"user_id":"x","client_id":"y"})", service);
  use.reset();

  ASSERT_EQ(r.status, 200) << r.body;
  const auto s = r.json();
  EXPECT_EQ(s.at("token_type"), "bearer");
  EXPECT_FALSE(s.at("refresh_token").get<std::string>().empty());
  EXPECT_FALSE(s.at("user").at("email_confirmed_at").is_null());
  EXPECT_EQ(user.status, 200) << user.body;
  EXPECT_EQ(signIn.status, 200) << signIn.body;
  // No mail written means no outbox directory inside the server's own directory.
  EXPECT_FALSE(std::filesystem::exists(server.dir() + "/outbox"));
  EXPECT_EQ(hook.status, 404);
  EXPECT_EQ(grantsHook.status, 404);
  // The display name given in the sign-up data must reach exactly one profile row, found by
  // joining on the user id and matching the email.
  const auto rows = adminSql(
      "select display_name from public.profiles p join auth.users u on u.id = p.id"
      " where u.email = $1",
      {email});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or(""), "Bo");
}

}  // namespace
}  // namespace tamlo::server::testing
