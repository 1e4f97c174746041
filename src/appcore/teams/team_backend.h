// What the team service asks of the backend: rows of `teams` and
// `team_members`, the member profiles, the two team server functions and the
// team pictures in the bucket "attachments". Rows travel as JSON objects.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/task.h"

namespace tamlo::platform::backend {
class RestClient;
class FunctionsClient;
class StorageClient;
}  // namespace tamlo::platform::backend

namespace tamlo {

using TeamRows = std::vector<nlohmann::json>;

class TeamBackend {
 public:
  virtual ~TeamBackend() = default;
  // Failures throw.
  virtual platform::Task<TeamRows> membershipsOf(std::string userId) = 0;
  virtual platform::Task<TeamRows> teamsWithIds(std::vector<std::string> ids) = 0;
  // Newest membership first.
  virtual platform::Task<TeamRows> membersOfTeam(std::string teamId) = 0;
  virtual platform::Task<nlohmann::json> memberProfiles(std::string teamId) = 0;
  virtual platform::Task<nlohmann::json> insertTeam(nlohmann::json row) = 0;
  virtual platform::Task<void> updateTeam(std::string teamId, nlohmann::json values) = 0;
  virtual platform::Task<nlohmann::json> insertMember(nlohmann::json row) = 0;
  // Whether a row changed: the rules refuse a change by changing nothing.
  virtual platform::Task<bool> updateMember(std::string memberId, nlohmann::json values) = 0;
  virtual platform::Task<bool> deleteMember(std::string memberId) = 0;
  // The answer's status; only a failed call throws.
  virtual platform::Task<int> invoke(std::string function, nlohmann::json body) = 0;
  virtual platform::Task<void> uploadPicture(std::string path, std::string bytes,
                                             std::string contentType) = 0;
  virtual std::string publicUrl(const std::string& path) const = 0;
  virtual platform::Task<void> removePicture(std::string path) = 0;
};

// The backend client's table, function and storage calls.
std::unique_ptr<TeamBackend> makeRestTeamBackend(platform::backend::RestClient& rest,
                                                 platform::backend::FunctionsClient& functions,
                                                 platform::backend::StorageClient& storage);

}  // namespace tamlo
