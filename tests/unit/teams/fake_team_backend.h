// An in-memory team backend: rows the test sets, calls it records, failures
// it throws on request and gates that hold a membership read until released.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "teams/team_backend.h"

namespace tamlo::testing {

// One membership row as the backend answers it; an empty user is an
// invitation nobody has claimed yet.
inline nlohmann::json membershipRow(const std::string& id, const std::string& team, const std::string& user,
                                    const std::string& role, const std::string& status = "accepted",
                                    std::string email = {}) {
  if (email.empty()) email = user + "@example.org";
  return {
      {"id", id},     {"team_id", team},  {"user_id", user.empty() ? nlohmann::json() : nlohmann::json(user)},
      {"role", role}, {"status", status}, {"invited_email", email}};
}

// Answers each overridden backend call from the public fields below, so a test sets rows and
// failure switches before a call and reads calls, writes, uploads and removals after it.
class FakeTeamBackend : public TeamBackend {
 public:
  // Returned as they are set: teamsWithIds gives teams whatever ids are asked for, and
  // membersOfTeam gives members for any team id.
  TeamRows memberships, teams, members;
  nlohmann::json profiles = nlohmann::json::array();
  // failReads makes the ungated row reads throw "offline", failWrites makes writes and uploads
  // throw "refused" before anything is recorded, and failFunction makes invoke throw "no answer".
  bool failReads = false, failWrites = false, failFunction = false;
  // Member writes pass without changing a row, as the rules refuse them.
  bool refuseSilently = false;
  // The status invoke answers with when failFunction is off.
  int functionStatus = 200;
  // Each refresh's membership read waits on the next gate when one is queued.
  std::deque<platform::Completion<TeamRows>> gates;
  // Ordered log of membership reads, member reads, writes and function calls, which tests compare
  // exactly.
  std::vector<std::string> calls;
  std::vector<std::string> uploads, removals;
  std::vector<nlohmann::json> writes;

  // A queued gate is popped from the front and awaited, so gated reads end only when the test
  // resolves that completion; failReads is not checked on that path.
  platform::Task<TeamRows> membershipsOf(std::string userId) override {
    calls.push_back("memberships " + userId);
    if (!gates.empty()) {
      auto gate = gates.front();
      gates.pop_front();
      co_return co_await gate;
    }
    if (failReads) throw std::runtime_error("offline");
    co_return memberships;
  }
  platform::Task<TeamRows> teamsWithIds(std::vector<std::string>) override {
    if (failReads) throw std::runtime_error("offline");
    co_return teams;
  }
  platform::Task<TeamRows> membersOfTeam(std::string teamId) override {
    calls.push_back("members " + teamId);
    if (failReads) throw std::runtime_error("offline");
    co_return members;
  }
  platform::Task<nlohmann::json> memberProfiles(std::string) override { co_return profiles; }
  platform::Task<nlohmann::json> insertTeam(nlohmann::json row) override {
    co_return write("insert team", row,
                    {{"id", "new-team"}, {"name", row["name"]}, {"created_by", row["created_by"]}});
  }
  platform::Task<void> updateTeam(std::string id, nlohmann::json values) override {
    write("update team " + id, values, nullptr);
    co_return;
  }
  platform::Task<nlohmann::json> insertMember(nlohmann::json row) override {
    nlohmann::json back = row;
    back["id"] = "m-new";
    co_return write("insert member", row, back);
  }
  // The write is logged first; the result turns false under refuseSilently, which is how a refused
  // change shows here.
  platform::Task<bool> updateMember(std::string id, nlohmann::json values) override {
    write("update member " + id, values, nullptr);
    co_return !refuseSilently;
  }
  platform::Task<bool> deleteMember(std::string id) override {
    write("delete member " + id, nullptr, nullptr);
    co_return !refuseSilently;
  }
  // The body is logged as compact JSON after the function name, e.g. "send-team-invitation
  // {"memberId":"m-new"}".
  platform::Task<int> invoke(std::string function, nlohmann::json body) override {
    calls.push_back(function + " " + body.dump());
    if (failFunction) throw std::runtime_error("no answer");
    co_return functionStatus;
  }
  platform::Task<void> uploadPicture(std::string path, std::string, std::string type) override {
    if (failWrites) throw std::runtime_error("refused");
    uploads.push_back(path + " " + type);
    co_return;
  }
  std::string publicUrl(const std::string& path) const override { return "https://b/public/" + path; }
  platform::Task<void> removePicture(std::string path) override {
    removals.push_back(path);
    co_return;
  }

 private:
  // The failure check comes before any logging, so a refused write leaves calls and writes
  // unchanged; the answer goes back as given, null for updates and deletes.
  nlohmann::json write(const std::string& what, const nlohmann::json& values, nlohmann::json answer) {
    if (failWrites) throw std::runtime_error("refused");
    calls.push_back(what);
    writes.push_back(values);
    return answer;
  }
};

}  // namespace tamlo::testing
