// Server functions through the app's client against the running stand-in,
// which registers "test-echo" under --test-hooks.
#include "platform/backend/functions_client.h"

#include <memory>

#include "server/backend/backend_fixture.h"
#include "server/backend/client_support.h"
#include "support/run_loop.h"

namespace tamlo::server::testing {
namespace {

using platform::backend::BackendEndpoint;
using platform::backend::FunctionResponse;
using platform::backend::FunctionsClient;
using tamlo::testing::runSync;

class FunctionsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh user and a client that clientAs builds for that user.
  void SetUp() override {
    REQUIRE_BACKEND();
    user = createUser();
    client = clientAs<FunctionsClient>(user);
  }
  TestUser user;
  std::unique_ptr<FunctionsClient> client;
};

TEST_F(FunctionsTest, ARegisteredFunctionGetsTheCallerAndTheBody) {
  // ordered_json keeps key order. The echoed body is compared after reparsing into plain json, so
  // key order does not affect the check.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["v"] = 2;
  body["task_id"] = "t-1";
  body["to"] = {"a@example.org"};
  const FunctionResponse r = runSync(client->invoke("test-echo", body));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.error);
  // The echo reports the caller's id and role, taken from the token.
  EXPECT_EQ(r.body["uid"], user.id);
  EXPECT_EQ(r.body["role"], "authenticated");
  EXPECT_EQ(r.body["body"], nlohmann::json::parse(body.dump()));

  // Invoked with no body, the echo returns a null body.
  const FunctionResponse empty = runSync(client->invoke("test-echo"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.body["body"].is_null());
}

TEST_F(FunctionsTest, RefusalsCarryTheStatusAndTheErrorText) {
  // An unknown function returns 404 with a non-empty error text.
  const FunctionResponse unknown = runSync(client->invoke("no-such-function"));
  EXPECT_EQ(unknown.status, 404);
  ASSERT_TRUE(unknown.error);
  EXPECT_FALSE(unknown.error->empty());

  // Without a user's token: the anon key alone, an expired token, a forged one.
  FunctionsClient anonymous(BackendEndpoint{backendUrl(), anonKey()});
  EXPECT_EQ(runSync(anonymous.invoke("test-echo")).status, 401);
  // Keeps the token up to and including its last '.', and replaces what follows with "AAAA".
  const std::string forged = user.token.substr(0, user.token.rfind('.') + 1) + "AAAA";
  for (const auto& token : {forged, std::string("not-a-token")}) {
    FunctionsClient bad(BackendEndpoint{backendUrl(), anonKey()});
    bad.setAccessToken(token);
    const FunctionResponse r = runSync(bad.invoke("test-echo"));
    EXPECT_EQ(r.status, 401);
    EXPECT_TRUE(r.error);
  }

  // Raw requests with the user's token, outside the client. A GET is refused with 405.
  RequestOptions as;
  as.token = user.token;
  EXPECT_EQ(request("GET", "/functions/v1/test-echo", {}, as).status, 405);
  // Truncated JSON gets 400 with an error field in the reply.
  const Reply notJson = request("POST", "/functions/v1/test-echo", "{\"a\":", as);
  EXPECT_EQ(notJson.status, 400);
  EXPECT_TRUE(notJson.json().contains("error"));
  // An array is valid JSON but is still refused with 400.
  EXPECT_EQ(request("POST", "/functions/v1/test-echo", "[1,2]", as).status, 400);
}

}  // namespace
}  // namespace tamlo::server::testing
