// Talking to the throwaway stand-in started by scripts/lib/throwaway_backend.sh:
// plain HTTP requests, test users with tokens, and superuser SQL for fixtures.
// Tests skip when TAMLO_BACKEND_URL is not set.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlo::server::testing {

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  nlohmann::ordered_json json() const;
};

struct RequestOptions {
  std::string token;   // Bearer token; empty = none
  std::string apikey;  // empty = the anon key
  std::string prefer;
  std::string accept;
  std::string range;
  std::map<std::string, std::string> extra;
  // The local IP to send from (another loopback address, e.g. 127.0.3.7, is
  // another client to the server); empty = the default.
  std::string from;
};

struct TestUser {
  std::string id;
  std::string email;
  std::string token;
};

bool backendAvailable();
std::string backendUrl();
std::string anonKey();
std::string serviceKey();
std::string jwtSecret();

// method and "/rest/v1/todos?select=id", body as given.
Reply request(const std::string& method, const std::string& pathAndQuery, const std::string& body = {},
              const RequestOptions& options = {});

TestUser createUser(const std::string& displayName = {});
std::string randomId(const std::string& prefix = "t");

// Percent-encodes everything but unreserved characters.
std::string enc(const std::string& value);
// A value inside or=(...) or in.(...): double-quoted with \ escapes.
std::string quoted(const std::string& value);

// Superuser SQL on the throwaway database (fixtures only); returns rows as text.
std::vector<std::vector<std::optional<std::string>>> adminSql(const std::string& sql,
                                                              const std::vector<std::string>& params = {});

// Waits (polling pg_stat_activity, up to 10 s) until a backend running a
// statement that starts with `sqlPrefix` waits for a lock.
bool statementWaitsForALock(const std::string& sqlPrefix);

// A team with the given members (user id → role), all accepted.
std::string createTeam(const TestUser& admin,
                       const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace tamlo::server::testing

#define REQUIRE_BACKEND()                                                                         \
  do {                                                                                            \
    if (!::tamlo::server::testing::backendAvailable())                                            \
      GTEST_SKIP() << "TAMLO_BACKEND_URL is not set: run under scripts/lib/throwaway_backend.sh"; \
  } while (0)
