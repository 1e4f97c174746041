// A signed-in test user and short helpers for /rest/v1 requests.
#pragma once

#include <set>
#include <string>

#include "backend_fixture.h"

namespace tamlo::server::testing {

// Each test gets a fresh user from createUser, so no test sees another test's rows. The helpers
// send /rest/v1 requests as that user unless another user is passed.
class RestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done before createUser, so that without a backend the test is skipped before any user is
    // made.
    REQUIRE_BACKEND();
    user = createUser();
  }

  RequestOptions as(const TestUser& who, const std::string& prefer = {}) const {
    RequestOptions o;
    o.token = who.token;
    o.prefer = prefer;
    return o;
  }
  Reply get(const std::string& query, const TestUser& who) const {
    return request("GET", "/rest/v1/" + query, {}, as(who));
  }
  Reply get(const std::string& query) const { return get(query, user); }
  // post defaults to return=representation so the answer carries the written rows; idsOf and the
  // json() reads in the tests rely on this.
  Reply post(const std::string& query, const nlohmann::json& body, const TestUser& who,
             const std::string& prefer = "return=representation") const {
    return request("POST", "/rest/v1/" + query, body.dump(), as(who, prefer));
  }
  Reply post(const std::string& query, const nlohmann::json& body,
             const std::string& prefer = "return=representation") const {
    return post(query, body, user, prefer);
  }
  Reply patch(const std::string& query, const nlohmann::json& body, const TestUser& who) const {
    return request("PATCH", "/rest/v1/" + query, body.dump(), as(who, "return=representation"));
  }

  // A todos row of the user with the given extra columns.
  nlohmann::json todo(const std::string& id, nlohmann::json extra = nlohmann::json::object()) const {
    nlohmann::json row = {{"id", id}, {"user_id", user.id}, {"parent_id", "root"}};
    // Keys in extra overwrite the base keys, so a caller can replace parent_id, as the procedures
    // test does.
    row.update(extra);
    return row;
  }

  static std::set<std::string> idsOf(const Reply& r) {
    std::set<std::string> out;
    // Each row must carry a string id. Duplicate ids collapse in the set.
    for (const auto& row : r.json()) out.insert(row["id"].get<std::string>());
    return out;
  }

  TestUser user;
};

}  // namespace tamlo::server::testing
