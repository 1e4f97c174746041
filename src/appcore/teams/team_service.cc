/*
 * Keeps the signed-in user's teams, roles, pending invitations and per-team members in step with a
 * TeamBackend, on top of the cached service. refresh reads the user's memberships, then the
 * accepted teams, and hands both to applyTeams, which stores them, tells listeners and saves the
 * cache; most write operations await their backend call and then refresh. refreshGeneration_ lets
 * a newer refresh or a clear void an older refresh still awaiting, and teamsVersion_ stops
 * ensureMembersLoaded once the team list changes. Until connect is called, each operation answers
 * its neutral result.
 */
#include "teams/team_service.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/log.h"
#include "platform/picture_bytes.h"
#include "teams/team_edit_rules.h"

namespace tamlo {
namespace {

using models::Team;
using models::TeamMember;
using models::TeamRole;

// Only A to Z are lowered; every other byte, including those of non-ASCII letters, stays as it is.
std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// Example: "  Team A \n" gives first 2 and last 7, so 6 characters, "Team A"; all-blank text gives
// an empty string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Turns a caught exception into log text; anything not derived from std::exception gets a fixed
// text.
std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& err) {
    return err.what();
  } catch (...) {
    return "unknown error";
  }
}

void fail(std::string_view what, std::exception_ptr e) {
  log::error("teams", what, errorText(e));
}

// Null means absent; any other non-text throws, which membersOf catches and answers the rows
// without profiles.
std::optional<std::string> optionalText(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::runtime_error("a profile value is not a text");
  return value.get<std::string>();
}

}  // namespace

BackendTeamService::BackendTeamService(std::shared_ptr<platform::PreferenceStore> store,
                                       const platform::Clock& clock, TeamIdentity identity)
    : CachedTeamService(std::move(store)), clock_(clock), identity_(std::move(identity)) {}

void BackendTeamService::connect(std::unique_ptr<TeamBackend> backend) {
  backend_ = std::move(backend);
}

std::optional<std::string> BackendTeamService::cachedProfileId() const {
  // An identity function that was never set counts as no id.
  return identity_.cachedProfileId ? identity_.cachedProfileId() : std::nullopt;
}

bool BackendTeamService::hasCachedProfile() const {
  if (cachedProfileId()) return true;
  return identity_.currentUserId && identity_.currentUserId().has_value();
}

void BackendTeamService::clear() {
  // A refresh still under way must not bring the teams back.
  ++refreshGeneration_;
  // Bumping the version also stops a running ensureMembersLoaded; members and invitations go with
  // the teams.
  ++teamsVersion_;
  pending_.clear();
  members_.clear();
  CachedTeamService::clear();
}

bool BackendTeamService::takeMembershipChanged() {
  const bool changed = membershipChanged_;
  membershipChanged_ = false;
  return changed;
}

std::vector<TeamMember> BackendTeamService::cachedMembers(const std::string& teamId) const {
  auto it = members_.find(teamId);
  return it == members_.end() ? std::vector<TeamMember>{} : it->second;
}

std::optional<TeamMember> BackendTeamService::memberByUserId(const std::optional<std::string>& teamId,
                                                             const std::optional<std::string>& userId) const {
  if (!teamId || !userId) return std::nullopt;
  auto it = members_.find(*teamId);
  if (it == members_.end()) return std::nullopt;
  for (const TeamMember& m : it->second) {
    if (m.userId == userId) return m;
  }
  return std::nullopt;
}

void BackendTeamService::applyTeams(std::vector<Team> teams, std::map<std::string, TeamRole> roles,
                                    const std::vector<std::string>& formerIds) {
  std::set<std::string> now;
  for (const Team& t : teams) now.insert(t.id);
  // Editable ids are taken under the old teams and roles, then checked again once those are
  // replaced; a former id missing from the new list marks a loss at once.
  std::vector<std::string> editable;
  for (const std::string& id : formerIds) {
    if (!now.count(id)) membershipChanged_ = true;
    if (canEditOwnedBy(id)) editable.push_back(id);
  }
  ++teamsVersion_;
  teams_ = std::move(teams);
  roles_ = std::move(roles);
  // A right to edit taken away counts as a loss too: the full pull it starts
  // brings back the stored rows of what the backend now refuses.
  for (const std::string& id : editable) {
    if (!canEditOwnedBy(id)) membershipChanged_ = true;
  }
  // Listeners are told only after teams, roles and loaded_ are all set; the cache is saved last.
  loaded_ = true;
  notifyListeners();
  saveCache();
}

platform::Task<void> BackendTeamService::refresh() {
  // Taken before any await, so a later refresh or clear makes this one stale; the former ids are
  // read before anything changes.
  const std::uint64_t generation = ++refreshGeneration_;
  const std::vector<std::string> former = teamIds();
  const auto user = identity_.currentUserId ? identity_.currentUserId() : std::nullopt;
  // No signed-in user: everything cached is dropped, not just left unrefreshed.
  if (!user) {
    clear();
    co_return;
  }
  if (!backend_) co_return;
  try {
    TeamRows rows = co_await backend_->membershipsOf(*user);
    // A newer refresh or a clear began while this one waited: its rows are thrown away and no
    // state is touched.
    if (generation != refreshGeneration_) co_return;
    std::vector<TeamMember> memberships;
    for (const auto& row : rows) memberships.push_back(TeamMember::fromMap(row));
    pending_.clear();
    std::map<std::string, TeamRole> roles;
    std::vector<std::string> ids;
    for (const TeamMember& m : memberships) {
      // Pending rows become open invitations only; they give no role and no team id.
      if (m.isPending()) pending_.push_back(m);
      if (m.isAccepted()) {
        // Of several accepted rows the highest role counts, as on the server.
        const auto [it, first] = roles.emplace(m.teamId, m.role);
        // emplace reports first only for a new team id, so ids holds each team once, in first-seen
        // order. Example: accepted rows for t1 with roles r1 then r2 leave t1 once and its role r2
        // only if r2's teamRoleRank is higher; on a tie the first stays.
        if (first)
          ids.push_back(m.teamId);
        else if (models::teamRoleRank(m.role) > models::teamRoleRank(it->second))
          it->second = m.role;
      }
    }
    std::vector<Team> teams;
    // With no accepted team the second call is skipped, but applyTeams still runs with an empty
    // list, so losing every team is noticed.
    if (!ids.empty()) {
      TeamRows teamRows = co_await backend_->teamsWithIds(ids);
      if (generation != refreshGeneration_) co_return;
      for (const auto& row : teamRows) teams.push_back(Team::fromMap(row));
      // Equal names after lowering, such as "Alpha" and "alpha", keep the backend's order.
      std::stable_sort(teams.begin(), teams.end(),
                       [](const Team& a, const Team& b) { return lowerAscii(a.name) < lowerAscii(b.name); });
    }
    applyTeams(std::move(teams), std::move(roles), former);
  } catch (...) {
    fail("refresh failed", std::current_exception());
    // A failed refresh still ends loading unless a newer one is under way; the teams from before
    // stay in place.
    if (generation == refreshGeneration_) loaded_ = true;
  }
}

// Two stages: a failure reading rows answers an empty list, a failure reading profiles answers the
// bare rows. Only the enriched list is stored in members_ and told to listeners; an answer that is
// not an array is returned bare and not stored either.
platform::Task<std::vector<TeamMember>> BackendTeamService::membersOf(std::string teamId) {
  std::vector<TeamMember> rows;
  if (!backend_) co_return rows;
  try {
    TeamRows found = co_await backend_->membersOfTeam(teamId);
    for (const auto& row : found) rows.push_back(TeamMember::fromMap(row));
  } catch (...) {
    fail("membersOf failed", std::current_exception());
    co_return std::vector<TeamMember>{};
  }
  try {
    nlohmann::json answer = co_await backend_->memberProfiles(teamId);
    if (!answer.is_array()) co_return rows;
    // Entries without a text user_id are skipped and a repeated user_id keeps the last; the
    // pointers stay valid because answer lives to the end of this block.
    std::map<std::string, const nlohmann::json*> profiles;
    for (const auto& p : answer) {
      if (p.is_object() && p.contains("user_id") && p["user_id"].is_string())
        profiles[p["user_id"].get<std::string>()] = &p;
    }
    std::vector<TeamMember> enriched;
    for (const TeamMember& m : rows) {
      // Members with no userId, or with no profile entry, keep their row as it is.
      auto it = m.userId ? profiles.find(*m.userId) : profiles.end();
      if (it == profiles.end()) {
        enriched.push_back(m);
        continue;
      }
      const nlohmann::json& p = *it->second;
      enriched.push_back(m.withProfile(optionalText(p.value("display_name", nlohmann::json())),
                                       optionalText(p.value("avatar_url", nlohmann::json()))));
    }
    members_[teamId] = enriched;
    notifyListeners();
    co_return enriched;
  } catch (...) {
    fail("member profiles failed", std::current_exception());
    co_return rows;
  }
}

// Teams are loaded one at a time and only when not yet in members_; a team whose load failed has
// no entry, so a later call tries it again. A change of teamsVersion_ across an await ends the
// walk, since its id list is then out of date.
platform::Task<void> BackendTeamService::ensureMembersLoaded() {
  const std::uint64_t version = teamsVersion_;
  for (const std::string& id : teamIds()) {
    if (version != teamsVersion_) co_return;
    if (members_.count(id)) continue;
    co_await membersOf(id);
  }
}

platform::Task<std::optional<Team>> BackendTeamService::createTeam(std::string name) {
  const auto user = identity_.currentUserId ? identity_.currentUserId() : std::nullopt;
  if (!user || !backend_) co_return std::nullopt;
  try {
    // The name is trimmed before it is stored; the team answered is the inserted row, parsed
    // before the refresh runs.
    nlohmann::json row = {{"name", trimmed(name)}, {"created_by", *user}};
    Team team = Team::fromMap(co_await backend_->insertTeam(std::move(row)));
    co_await refresh();
    co_return team;
  } catch (...) {
    fail("createTeam failed", std::current_exception());
    co_return std::nullopt;
  }
}

platform::Task<bool> BackendTeamService::renameTeam(std::string teamId, std::string name) {
  if (!backend_) co_return false;
  try {
    nlohmann::json values = {{"name", trimmed(name)}};
    // A failed update answers false with no refresh.
    co_await backend_->updateTeam(teamId, std::move(values));
  } catch (...) {
    fail("renameTeam failed", std::current_exception());
    co_return false;
  }
  co_await refresh();
  co_return true;
}

std::string BackendTeamService::avatarPath(const std::string& teamId, std::int64_t millis,
                                           const std::string& extension) {
  std::string ext;
  // Example: teamId "t1", millis 42 and extension ".PNG" give "teams/t1/avatar/42.png"; an
  // extension with no letter or digit leaves a trailing dot.
  for (char c : lowerAscii(extension)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ext += c;
  }
  return "teams/" + teamId + "/avatar/" + std::to_string(millis) + "." + ext;
}

std::optional<std::string> BackendTeamService::pictureType(const std::string& bytes) {
  const auto kind = platform::pictureKindOf(bytes);
  if (!kind) return std::nullopt;
  return std::string(platform::pictureMimeType(*kind));
}

platform::Task<std::optional<std::string>> BackendTeamService::uploadTeamAvatar(std::string bytes,
                                                                                std::string extension,
                                                                                std::string teamId) {
  if (!backend_) co_return std::nullopt;
  // A picture is served publicly: never as a type the picker's name claims.
  const auto type = pictureType(bytes);
  if (!type) {
    log::error("teams", "uploadTeamAvatar failed", "not a PNG, JPEG, GIF or WebP picture");
    co_return std::nullopt;
  }
  // The time in the path gives each upload its own object; the former one is read from the cache
  // before the upload.
  const std::string path = avatarPath(teamId, clock_.nowMs(), extension);
  const auto former = teamById(teamId);
  std::string url;
  try {
    co_await backend_->uploadPicture(path, std::move(bytes), *type);
    url = backend_->publicUrl(path);
  } catch (...) {
    fail("uploadTeamAvatar failed", std::current_exception());
    co_return std::nullopt;
  }
  // The former object is removed only after the new one is stored and only when its path differs.
  if (former && former->avatarPath && !former->avatarPath->empty() && *former->avatarPath != path) {
    try {
      co_await backend_->removePicture(*former->avatarPath);
    } catch (...) {
      // The old picture only costs space.
      fail("former team picture kept", std::current_exception());
    }
  }
  try {
    nlohmann::json values = {{"avatar_url", url}, {"avatar_path", path}};
    // The row takes both the public url and the storage path; a failure here answers none with no
    // refresh.
    co_await backend_->updateTeam(teamId, std::move(values));
  } catch (...) {
    fail("uploadTeamAvatar failed", std::current_exception());
    co_return std::nullopt;
  }
  co_await refresh();
  co_return url;
}

platform::Task<void> BackendTeamService::removeTeamAvatar(std::string teamId) {
  if (!backend_) co_return;
  const auto team = teamById(teamId);
  // A failure removing the stored object is only logged; the row is cleared and refresh runs
  // either way.
  if (team && team->avatarPath && !team->avatarPath->empty()) {
    try {
      co_await backend_->removePicture(*team->avatarPath);
    } catch (...) {
      fail("team picture kept", std::current_exception());
    }
  }
  try {
    nlohmann::json values = {{"avatar_url", nullptr}, {"avatar_path", nullptr}};
    co_await backend_->updateTeam(teamId, std::move(values));
  } catch (...) {
    fail("removeTeamAvatar failed", std::current_exception());
  }
  co_await refresh();
}

platform::Task<InviteOutcome> BackendTeamService::inviteMember(std::string email, TeamRole role,
                                                               std::string teamId) {
  if (!backend_) co_return InviteOutcome::failed;
  // Surrounding blanks and capitals are removed before the check, so the stored address is in this
  // form.
  const std::string address = lowerAscii(trimmed(email));
  // No row and no mail for what is no address.
  if (!teams::invitableAddress(address)) co_return InviteOutcome::failed;
  std::string id;
  try {
    nlohmann::json row = {{"team_id", teamId},
                          {"invited_email", address},
                          {"role", std::string(models::teamRoleName(role))},
                          {"status", "pending"}};
    nlohmann::json back = co_await backend_->insertMember(std::move(row));
    if (back.contains("id") && back["id"].is_string()) id = back["id"].get<std::string>();
  } catch (...) {
    fail("inviteMember failed", std::current_exception());
    co_return InviteOutcome::failed;
  }
  // Without the new row's id the mail function cannot be asked; invitations never run a refresh.
  if (id.empty()) co_return InviteOutcome::savedWithoutMail;
  try {
    nlohmann::json body = {{"memberId", id}};
    const int status = co_await backend_->invoke("send-team-invitation", std::move(body));
    // Any 2xx status counts as sent; other statuses and thrown errors are logged and answer
    // savedWithoutMail.
    if (status >= 200 && status < 300) co_return InviteOutcome::sent;
    log::error("teams", "invitation mail failed", "status " + std::to_string(status));
  } catch (...) {
    fail("invitation mail failed", std::current_exception());
  }
  co_return InviteOutcome::savedWithoutMail;
}

platform::Task<bool> BackendTeamService::changeMember(std::string memberId, nlohmann::json values,
                                                      const char* what) {
  if (!backend_) co_return false;
  bool changed = false;
  try {
    // Null values mean delete, anything else an update with those values. An answer of no row
    // changed is logged yet still refreshes; only a thrown error skips refresh.
    if (values.is_null())
      changed = co_await backend_->deleteMember(memberId);
    else
      changed = co_await backend_->updateMember(memberId, std::move(values));
  } catch (...) {
    fail(what, std::current_exception());
    co_return false;
  }
  if (!changed) log::error("teams", what, "no row changed");
  co_await refresh();
  co_return changed;
}

platform::Task<bool> BackendTeamService::setMemberRole(std::string memberId, TeamRole role) {
  return changeMember(std::move(memberId), {{"role", std::string(models::teamRoleName(role))}},
                      "setMemberRole failed");
}

platform::Task<bool> BackendTeamService::removeMember(std::string memberId) {
  return changeMember(std::move(memberId), nullptr, "removeMember failed");
}

platform::Task<bool> BackendTeamService::leaveTeam(std::string memberId) {
  return changeMember(std::move(memberId), {{"status", "left"}}, "leaveTeam failed");
}

platform::Task<bool> BackendTeamService::respondToInvitation(std::string memberId, bool accept) {
  return changeMember(std::move(memberId), {{"status", accept ? "accepted" : "declined"}},
                      "respondToInvitation failed");
}

platform::Task<bool> BackendTeamService::deleteTeam(std::string teamId) {
  if (!backend_) co_return false;
  int status = 0;
  try {
    nlohmann::json body = {{"team_id", teamId}};
    status = co_await backend_->invoke("team-purge", std::move(body));
  } catch (...) {
    fail("deleteTeam failed", std::current_exception());
    co_return false;
  }
  // Only exactly 200 counts, unlike the 2xx range inviteMember accepts.
  if (status != 200) {
    log::line("teams", "team-purge status " + std::to_string(status));
    co_return false;
  }
  // Set before refresh so the loss is reported even if that refresh fails or is overtaken.
  membershipChanged_ = true;
  co_await refresh();
  co_return true;
}

}  // namespace tamlo
