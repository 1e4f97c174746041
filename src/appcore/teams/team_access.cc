/*
 * Implements the edit-right checks that every TeamService shares, on top of its virtual teams()
 * and roleIn(), and the CachedTeamService that keeps teams and roles in memory and as one JSON
 * document in the preference store. loadCache reads that document at start, setTeams takes new
 * values, saveCache writes the current ones back and clear forgets them and deletes the document.
 * A successful loadCache, setTeams and clear notify listeners. teamsLoaded stays false until a
 * load or a set succeeds, and serverRejectsWrite relies on that.
 */
#include "teams/team_access.h"

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/preference_store.h"

namespace tamlo {
namespace {

// Teams never nest; values deeper than this are dropped while parsing.
constexpr int kMaxCacheDepth = 16;

// A missing or null role reads as member, the same default cacheDocument writes. A role that is
// not text throws, which loadCache catches and logs as a failed load.
models::TeamRole cachedRole(const nlohmann::json& team) {
  auto role = team.find("role");
  if (role == team.end() || role->is_null()) return models::TeamRole::member;
  if (!role->is_string()) throw std::runtime_error("a team's role is not a text");
  if (auto known = models::teamRoleFromName(role->get_ref<const std::string&>())) return *known;
  // Never grant editing for a role we do not know.
  log::line("teams", "cached team has an unknown role; reading it as observer");
  return models::TeamRole::observer;
}

}  // namespace

// Ids in the order teams() gives them.
std::vector<std::string> TeamService::teamIds() const {
  std::vector<std::string> ids;
  for (const models::Team& t : teams()) ids.push_back(t.id);
  return ids;
}

// No id, or an id no loaded team has, gives none; the first team with a matching id wins.
std::optional<models::Team> TeamService::teamById(const std::optional<std::string>& teamId) const {
  if (!teamId) return std::nullopt;
  for (const models::Team& t : teams()) {
    if (t.id == *teamId) return t;
  }
  return std::nullopt;
}

// Without a recorded role there are no permissions, so every check built on this answers false for
// that team.
std::optional<models::TeamPermissions> TeamService::permissionsIn(const std::string& teamId) const {
  auto role = roleIn(teamId);
  if (!role) return std::nullopt;
  return models::TeamPermissions{*role};
}

// Content with no owning team is always editable; a team's content needs a recorded role whose
// permissions allow editing content.
bool TeamService::canEditOwnedBy(const std::optional<std::string>& teamId) const {
  if (!teamId) return true;
  auto permissions = permissionsIn(*teamId);
  return permissions && permissions->canEditContent();
}

bool TeamService::canManage(const std::string& teamId) const {
  auto permissions = permissionsIn(teamId);
  return permissions && permissions->canManageTeam();
}

// Example: a node owned by a team and by a user other than the cached profile gives false, as does
// one whose profile id is unknown.
bool TeamService::canMakePrivate(const TodoNode& node) const {
  if (!node.ownerTeamId || !node.ownerUserId) return true;
  auto profile = cachedProfileId();
  return profile && *profile == *node.ownerUserId;
}

// For a personal node, the change is offered when at least one loaded team accepts the user's
// edits; with no teams loaded this is false.
bool TeamService::canOfferOwnerChange(const TodoNode& node) const {
  if (node.ownerTeamId) return canEditNode(node);
  for (const models::Team& t : teams()) {
    if (canEditOwnedBy(t.id)) return true;
  }
  return false;
}

// All four conditions must hold, so before teams are loaded or without a cached profile this
// answers false.
bool TeamService::serverRejectsWrite(const TodoNode& node) const {
  return node.ownerTeamId && teamsLoaded() && hasCachedProfile() && !canEditOwnedBy(node.ownerTeamId);
}

// Answers only from roles_; a team without an entry has no role.
std::optional<models::TeamRole> CachedTeamService::roleIn(const std::string& teamId) const {
  auto it = roles_.find(teamId);
  if (it == roles_.end()) return std::nullopt;
  return it->second;
}

CachedTeamService::CachedTeamService(std::shared_ptr<platform::PreferenceStore> store)
    : store_(std::move(store)) {}

platform::PreferenceStore& CachedTeamService::store() const {
  return *store_;
}

void CachedTeamService::loadCache() {
  auto text = store().getString(kCacheKey);
  // A missing or empty key returns before anything is cleared, so teams, roles and the loaded flag
  // stay as they were.
  if (!text || text->empty()) return;
  nlohmann::json doc;
  bool tooDeep = false;
  try {
    // The callback rejects values nested deeper than the limit and sets tooDeep, so the whole
    // document is refused after parsing.
    doc = nlohmann::json::parse(*text, [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (depth > kMaxCacheDepth) tooDeep = true;
      return !tooDeep;
    });
  } catch (const nlohmann::json::exception&) {
    // The parser's message quotes the document; keep it out of the log.
    log::error("teams", "loadCache failed", "the cached teams are not valid JSON");
    return;
  }
  if (tooDeep) {
    log::error("teams", "loadCache failed", "the cached teams are nested too deeply");
    return;
  }
  // A value that is not a list is ignored without a log line.
  if (!doc.is_array()) return;
  // Clearing happens before the loop, so a failure halfway leaves only the teams read so far; the
  // early return also skips loaded_ and the notification.
  teams_.clear();
  roles_.clear();
  try {
    for (const auto& element : doc) {
      if (!element.is_object()) continue;
      models::Team team = models::Team::fromMap(element);
      // A repeated team id overwrites the earlier role, while both teams stay in teams_.
      roles_[team.id] = cachedRole(element);
      teams_.push_back(std::move(team));
    }
  } catch (const std::exception& err) {
    log::error("teams", "loadCache failed", err.what());
    return;
  }
  loaded_ = true;
  notifyListeners();
}

// Nothing is written to the preference store here.
void CachedTeamService::setTeams(std::vector<models::Team> teams,
                                 std::map<std::string, models::TeamRole> roles) {
  teams_ = std::move(teams);
  roles_ = std::move(roles);
  loaded_ = true;
  notifyListeners();
}

// ordered_json keeps the keys in the order they are set. A team without an avatar url or path gets
// null for them, and a team with no entry in roles is written with the member role.
std::string CachedTeamService::cacheDocument(const std::vector<models::Team>& teams,
                                             const std::map<std::string, models::TeamRole>& roles) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const models::Team& t : teams) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["id"] = t.id;
    item["name"] = t.name;
    item["created_by"] = t.createdBy;
    item["avatar_url"] = t.avatarUrl ? nlohmann::ordered_json(*t.avatarUrl) : nlohmann::ordered_json();
    item["avatar_path"] = t.avatarPath ? nlohmann::ordered_json(*t.avatarPath) : nlohmann::ordered_json();
    auto role = roles.find(t.id);
    item["role"] =
        std::string(models::teamRoleName(role == roles.end() ? models::TeamRole::member : role->second));
    doc.push_back(std::move(item));
  }
  return doc.dump();
}

// A refused write is only logged; the teams and roles in memory stay unchanged.
void CachedTeamService::saveCache() {
  if (!store().setString(kCacheKey, cacheDocument(teams_, roles_)))
    log::error("teams", "saveCache failed", "the preference store refused the write");
}

// Listeners are notified before the document is removed, so they see the empty state even when the
// removal fails.
void CachedTeamService::clear() {
  teams_.clear();
  roles_.clear();
  loaded_ = false;
  notifyListeners();
  if (!store().remove(kCacheKey))
    log::error("teams", "clear failed", "the cached teams could not be removed");
}

}  // namespace tamlo
