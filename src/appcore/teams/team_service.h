// The team service of the running app: the user's teams, roles and open
// invitations from the backend, the members of each team on demand, and
// every team operation. Operations never fail to their caller: each logs
// one "[teams] " line and answers its neutral result.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/task.h"
#include "teams/team_access.h"
#include "teams/team_backend.h"

namespace tamlo {

// Who is signed in, as the team service asks it.
struct TeamIdentity {
  std::function<std::optional<std::string>()> currentUserId;
  std::function<std::optional<std::string>()> cachedProfileId;
};

// What became of an invitation: the row was not written; it was written and
// its mail went out; it was written but the mail failed.
enum class InviteOutcome { failed, sent, savedWithoutMail };

class BackendTeamService : public CachedTeamService {
 public:
  BackendTeamService(std::shared_ptr<platform::PreferenceStore> store, const platform::Clock& clock,
                     TeamIdentity identity);

  // The backend arrives after the service is built; until then every
  // backend operation answers its neutral result.
  void connect(std::unique_ptr<TeamBackend> backend);

  // The cached profile, or else the signed-in session's user: only the account
  // page caches the profile, and the rules that ask must hold without it.
  bool hasCachedProfile() const override;
  std::optional<std::string> cachedProfileId() const override;
  void clear() override;

  const std::vector<models::TeamMember>& pendingInvitations() const { return pending_; }
  bool membershipChanged() const { return membershipChanged_; }
  // Reads and resets the flag (the root page, before a pull).
  bool takeMembershipChanged();
  std::vector<models::TeamMember> cachedMembers(const std::string& teamId) const;
  std::optional<models::TeamMember> memberByUserId(const std::optional<std::string>& teamId,
                                                   const std::optional<std::string>& userId) const override;

  // Only the newest-started refresh applies what it read.
  platform::Task<void> refresh();
  platform::Task<std::vector<models::TeamMember>> membersOf(std::string teamId);
  platform::Task<void> ensureMembersLoaded();

  platform::Task<std::optional<models::Team>> createTeam(std::string name);
  platform::Task<bool> renameTeam(std::string teamId, std::string name);
  // Only PNG, JPEG, GIF and WebP pictures, told by their bytes.
  platform::Task<std::optional<std::string>> uploadTeamAvatar(std::string bytes, std::string extension,
                                                              std::string teamId);
  platform::Task<void> removeTeamAvatar(std::string teamId);
  platform::Task<InviteOutcome> inviteMember(std::string email, models::TeamRole role, std::string teamId);
  platform::Task<bool> setMemberRole(std::string memberId, models::TeamRole role);
  platform::Task<bool> removeMember(std::string memberId);
  platform::Task<bool> leaveTeam(std::string memberId);
  platform::Task<bool> respondToInvitation(std::string memberId, bool accept);
  platform::Task<bool> deleteTeam(std::string teamId);

  // The object path of a team picture uploaded at `millis`.
  static std::string avatarPath(const std::string& teamId, std::int64_t millis, const std::string& extension);
  // The picture's content type from its first bytes; none for anything else.
  static std::optional<std::string> pictureType(const std::string& bytes);

 private:
  platform::Task<bool> changeMember(std::string memberId, nlohmann::json values, const char* what);
  void applyTeams(std::vector<models::Team> teams, std::map<std::string, models::TeamRole> roles,
                  const std::vector<std::string>& formerIds);

  const platform::Clock& clock_;
  TeamIdentity identity_;
  std::unique_ptr<TeamBackend> backend_;
  std::vector<models::TeamMember> pending_;
  std::map<std::string, std::vector<models::TeamMember>> members_;
  bool membershipChanged_ = false;
  std::uint64_t refreshGeneration_ = 0;
  std::uint64_t teamsVersion_ = 0;
};

}  // namespace tamlo
