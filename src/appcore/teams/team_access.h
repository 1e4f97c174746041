// What the rest of the app asks of the team service: the loaded teams, the
// user's role in each, and the edit-right checks. The full team service
// (backend refresh, members, invitations) implements the same interface later;
// until then CachedTeamService answers from the cached team document.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/team_models.h"
#include "platform/change_notifier.h"
#include "settings/settings_service.h"
#include "tree/todo_node.h"

namespace tamlo::platform {
class PreferenceStore;
}

namespace tamlo {

class TeamService : public ChangeNotifier, public KnownTeams {
 public:
  // The loaded teams in team order; empty while none is loaded.
  virtual std::vector<models::Team> teams() const = 0;
  // Teams and roles were taken from the cache or the backend at least once.
  bool teamsLoaded() const override = 0;
  // The user's recorded role in the team, if any.
  virtual std::optional<models::TeamRole> roleIn(const std::string& teamId) const = 0;
  // A signed-in user's profile is cached (in the app: or a session is signed in).
  virtual bool hasCachedProfile() const = 0;
  // Restores teams and roles from the cached team document (at start).
  virtual void loadCache() = 0;
  // Forgets teams and roles (sign-out).
  virtual void clear() = 0;
  // The id of the cached signed-in profile, when the service knows it.
  virtual std::optional<std::string> cachedProfileId() const { return std::nullopt; }
  // The cached member of the team with that user id; never fetches.
  virtual std::optional<models::TeamMember> memberByUserId(
      const std::optional<std::string>& /*teamId*/, const std::optional<std::string>& /*userId*/) const {
    return std::nullopt;
  }

  std::vector<std::string> teamIds() const override;
  bool hasTeams() const { return !teams().empty(); }
  std::optional<models::Team> teamById(const std::optional<std::string>& teamId) const;
  std::optional<models::TeamPermissions> permissionsIn(const std::string& teamId) const;
  // none (personal content) → true; else a role is recorded and it is member or admin.
  bool canEditOwnedBy(const std::optional<std::string>& teamId) const;
  bool canEditNode(const TodoNode& node) const { return canEditOwnedBy(node.ownerTeamId); }
  // A role is recorded for the team and it is admin.
  bool canManage(const std::string& teamId) const;
  // No owning team, no owning user, or the owning user is the cached profile.
  bool canMakePrivate(const TodoNode& node) const;
  // A team node: whether it may be edited; a personal node: whether some
  // loaded team takes the user's content.
  bool canOfferOwnerChange(const TodoNode& node) const;
  // The node has an owning team, teams are loaded, a profile is cached and the
  // user may not edit that team's content: the backend would refuse its row.
  bool serverRejectsWrite(const TodoNode& node) const;
};

// Teams and roles from the cached team document (preference key
// "velkanstrom-tamlo.teams.v1"), or as set by the caller.
class CachedTeamService : public TeamService {
 public:
  static constexpr const char* kCacheKey = "velkanstrom-tamlo.teams.v1";

  explicit CachedTeamService(std::shared_ptr<platform::PreferenceStore> store);

  std::vector<models::Team> teams() const override { return teams_; }
  bool teamsLoaded() const override { return loaded_; }
  std::optional<models::TeamRole> roleIn(const std::string& teamId) const override;
  bool hasCachedProfile() const override { return profileProbe_ ? profileProbe_() : false; }

  // Reads the cache document. A missing or empty key, or a value that is not
  // a list, changes nothing. Otherwise teams are replaced in the document's
  // order (elements that are not objects are skipped; a missing "role" reads
  // as member, an unknown one as observer), marked loaded, and listeners
  // notified. A malformed document or a team without "id" or "created_by" is
  // logged ("[teams] loadCache failed: ") and keeps the teams read so far,
  // without marking them loaded.
  void loadCache() override;
  // Replaces teams and roles, marks them loaded and notifies.
  void setTeams(std::vector<models::Team> teams, std::map<std::string, models::TeamRole> roles);
  // Forgets everything (not loaded any more), notifies, then removes the cache
  // document so that the next user does not inherit these roles.
  void clear() override;
  // Answers hasCachedProfile (the auth service's cached user, once it exists).
  void setProfileProbe(std::function<bool()> probe) { profileProbe_ = std::move(probe); }

 protected:
  platform::PreferenceStore& store() const;
  // Writes teams and roles as the cache document; a failure is logged.
  void saveCache();

  // The cached document's teams and roles.
  static std::string cacheDocument(const std::vector<models::Team>& teams,
                                   const std::map<std::string, models::TeamRole>& roles);

  std::shared_ptr<platform::PreferenceStore> store_;
  std::vector<models::Team> teams_;
  std::map<std::string, models::TeamRole> roles_;
  bool loaded_ = false;
  std::function<bool()> profileProbe_;
};

}  // namespace tamlo
