/*
 * Keeps the sync's per-user state in the preference store, one key per kind and user, most of it
 * as JSON text. Fingerprints, pending deletions and stamp floors that are missing or unreadable
 * come back as empty maps, while an unreadable known-trash-ids list throws. Every save goes
 * through store, which throws when the preference store does not keep the value. The watermark is
 * saved in microsecond form and read back only while it is no older than 30 days by the clock.
 * PendingDeletion's compact JSON form also lives here.
 */
#include "sync/sync_store.h"

#include <algorithm>
#include <stdexcept>

#include "models/sync_time.h"
#include "platform/clock.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/map_read.h"
#include "platform/preference_store.h"
#include "tree/tree_keys.h"

namespace tamlo {

// The node's updatedAt becomes the deletion's change time, alongside the node's owner user and
// owner team.
PendingDeletion PendingDeletion::fromNode(const TodoNode& node) {
  return {node.updatedAt, node.ownerUserId, node.ownerTeamId};
}

// Two stored forms are read: a bare number, which is the change time alone, or an object with u, o
// and t. A float change time is truncated, so 12.7 gives 12.
PendingDeletion PendingDeletion::fromJson(const nlohmann::json& value) {
  auto changeTime = [](const nlohmann::json& v) {
    return v.is_number_float() ? static_cast<int64_t>(v.get<double>()) : v.get<int64_t>();
  };
  PendingDeletion p;
  if (value.is_number()) {
    p.changeTime = changeTime(value);
    return p;
  }
  // Any other JSON type yields a default PendingDeletion rather than an error.
  if (!value.is_object()) return p;
  auto u = value.find("u");
  // A missing or non-numeric u leaves the change time at its default.
  if (u != value.end() && u->is_number()) p.changeTime = changeTime(*u);
  p.ownerUserId = models::optString(value, "o");
  p.ownerTeamId = models::optString(value, "t");
  return p;
}

// u is always written. o and t are written only when set, in that order, because ordered_json
// keeps insertion order.
nlohmann::ordered_json PendingDeletion::toJson() const {
  nlohmann::ordered_json out;
  out["u"] = changeTime;
  if (ownerUserId) out["o"] = *ownerUserId;
  if (ownerTeamId) out["t"] = *ownerTeamId;
  return out;
}

}  // namespace tamlo

namespace tamlo::sync {
namespace {

// 30 days × 86,400 s × 1,000,000 µs = 2,592,000,000,000.
constexpr int64_t kWatermarkMaxAgeMicros = 2'592'000'000'000LL;  // 30 days

// Strings give their content and anything else gives its JSON text, so the number 42 becomes "42".
std::string textForm(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// The stored JSON object, or nullopt (logged as `what`) when unreadable.
std::optional<nlohmann::json> readObject(const std::optional<std::string>& stored, const char* what) {
  // A missing or empty value returns nullopt without a log line. Valid JSON that is not an object
  // is also dropped silently.
  if (!stored || stored->empty()) return std::nullopt;
  try {
    nlohmann::json decoded = models::readJsonText(*stored, 8);
    if (!decoded.is_object()) return std::nullopt;
    return decoded;
  } catch (const std::exception& e) {
    log::raw(std::string("[sync] ") + what + " cache unreadable, ignoring: " + e.what());
    return std::nullopt;
  }
}

}  // namespace

SyncStore::SyncStore(platform::PreferenceStore& preferences, platform::Clock& clock)
    : preferences_(preferences), clock_(clock) {}

// The message names what, or the key itself when what is null.
void SyncStore::store(const std::string& key, const std::string& value, const char* what) {
  if (!preferences_.setString(key, value)) {
    throw std::runtime_error(std::string("preference store did not keep ") + (what ? what : key.c_str()));
  }
}

// ---- fingerprints and pending deletions -------------------------------------------

Fingerprints SyncStore::fingerprints(const std::string& userId) const {
  // Each value goes through textForm, so a non-string fingerprint is kept as its JSON text rather
  // than rejected.
  auto decoded = readObject(preferences_.getString(fingerprintsKey(userId)), "fingerprint");
  if (!decoded) return {};
  Fingerprints map;
  for (auto it = decoded->begin(); it != decoded->end(); ++it) map[it.key()] = textForm(it.value());
  return map;
}

void SyncStore::saveFingerprints(const std::string& userId, const Fingerprints& map) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : map) obj[k] = v;
  store(fingerprintsKey(userId), models::writeJsonText(obj), nullptr);
}

// A throw while reading any one entry discards the whole map, not just that entry.
std::map<std::string, PendingDeletion> SyncStore::pendingDeletions(const std::string& userId) const {
  auto decoded = readObject(preferences_.getString(pendingDeletionsKey(userId)), "pending-deletions");
  if (!decoded) return {};
  try {
    std::map<std::string, PendingDeletion> map;
    for (auto it = decoded->begin(); it != decoded->end(); ++it) {
      map[it.key()] = PendingDeletion::fromJson(it.value());
    }
    return map;
  } catch (const std::exception& e) {
    log::raw(std::string("[sync] pending-deletions cache unreadable, ignoring: ") + e.what());
    return {};
  }
}

void SyncStore::savePendingDeletions(const std::string& userId,
                                     const std::map<std::string, PendingDeletion>& map) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  for (const auto& [k, v] : map) obj[k] = v.toJson();
  store(pendingDeletionsKey(userId), models::writeJsonText(obj), nullptr);
}

// Read, merge, write. Empty entries skip the write entirely, and an id already stored is replaced
// by the new entry.
void SyncStore::recordPendingDeletions(const std::string& userId,
                                       const std::map<std::string, PendingDeletion>& entries) {
  if (entries.empty()) return;
  auto stored = pendingDeletions(userId);
  for (const auto& [id, entry] : entries) stored[id] = entry;
  savePendingDeletions(userId, stored);
}

// Values that are not integers are skipped silently, and the other floors are kept.
std::map<std::string, int64_t> SyncStore::stampFloors(const std::string& userId) const {
  auto decoded = readObject(preferences_.getString(stampFloorsKey(userId)), "stamp-floor");
  std::map<std::string, int64_t> floors;
  if (!decoded) return floors;
  for (auto it = decoded->begin(); it != decoded->end(); ++it) {
    if (it.value().is_number_integer()) floors[it.key()] = it.value().get<int64_t>();
  }
  return floors;
}

void SyncStore::saveStampFloors(const std::string& userId, const std::map<std::string, int64_t>& floors) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : floors) obj[k] = v;
  store(stampFloorsKey(userId), models::writeJsonText(obj), nullptr);
}

// ---- bin entries the server knows ------------------------------------------------------

std::vector<std::string> SyncStore::knownTrashIds(const std::string& userId) const {
  // A missing key reads as an empty list. Unlike the maps above, bad content throws, including
  // readJsonText's own errors.
  auto stored = preferences_.getString(knownTrashIdsKey(userId));
  nlohmann::json decoded = models::readJsonText(stored ? *stored : "[]", 8);
  if (!decoded.is_array()) throw models::MapReadError("known trash ids are not a list");
  std::vector<std::string> ids;
  for (const auto& e : decoded) {
    if (!e.is_string()) throw models::MapReadError("known trash ids hold a non-text");
    ids.push_back(e.get<std::string>());
  }
  return ids;
}

void SyncStore::saveKnownTrashIds(const std::string& userId, const std::vector<std::string>& ids) {
  store(knownTrashIdsKey(userId), models::writeJsonText(nlohmann::json(ids)), nullptr);
}

// ---- watermark and team scope -----------------------------------------------------------

std::optional<std::string> SyncStore::watermark(const std::string& userId) const {
  auto stored = preferences_.getString(watermarkKey(userId));
  if (!stored || stored->empty()) return std::nullopt;
  auto micros = sync_time::parseIsoMicros(*stored);
  if (!micros) return std::nullopt;
  // nowMs × 1000 puts the clock in microseconds. A stamp from 31 days ago exceeds the limit and
  // reads as none, so the next pull is a full one.
  if (clock_.nowMs() * 1000 - *micros > kWatermarkMaxAgeMicros) return std::nullopt;
  // Reformatted, so callers always get the microsecond form whatever text was stored.
  return sync_time::formatIsoMicros(*micros);
}

void SyncStore::saveWatermark(const std::string& userId, const std::string& isoInstant) {
  auto micros = sync_time::parseIsoMicros(isoInstant);
  // Text that is not a date-time throws before anything is stored, so the old watermark stays.
  if (!micros) throw std::runtime_error("watermark is no date-time: " + isoInstant);
  store(watermarkKey(userId), sync_time::formatIsoMicros(*micros), "the watermark");
}

void SyncStore::forgetWatermark(const std::string& userId) {
  // Leaves the team scope in place, unlike resetWatermark.
  preferences_.remove(watermarkKey(userId));
}

void SyncStore::resetWatermark(const std::string& userId) {
  preferences_.remove(watermarkKey(userId));
  // Without the saved scope, lastPullTeams reads as empty. teamScopeChanged then reports a change
  // whenever the user has any team.
  preferences_.remove(lastPullTeamsKey(userId));
}

std::vector<std::string> SyncStore::lastPullTeams(const std::string& userId) const {
  auto stored = preferences_.getString(lastPullTeamsKey(userId));
  if (!stored) return {};
  std::vector<std::string> out;
  try {
    auto decoded = models::readJsonText(*stored, 4);
    if (!decoded.is_array()) return {};
    // Non-string elements are kept as their JSON text, through textForm.
    for (const auto& e : decoded) out.push_back(textForm(e));
  } catch (const std::exception& e) {
    log::error("sync", "last pulled teams unreadable, taken as none", e.what());
    return {};
  }
  // Sorted so that teamScopeChanged compares sets of teams, whatever order they were stored in.
  std::sort(out.begin(), out.end());
  return out;
}

void SyncStore::saveLastPullTeams(const std::string& userId, std::vector<std::string> teamIds) {
  std::sort(teamIds.begin(), teamIds.end());
  store(lastPullTeamsKey(userId), models::writeJsonText(nlohmann::json(teamIds)), "the team scope");
}

// Both sides are sorted, so current [b, a] against stored [a, b] is unchanged. A duplicate id on
// only one side still counts as a change.
bool SyncStore::teamScopeChanged(const std::string& userId, std::vector<std::string> currentTeamIds) const {
  std::sort(currentTeamIds.begin(), currentTeamIds.end());
  return lastPullTeams(userId) != currentTeamIds;
}

void SyncStore::saveTree(const std::string& userId, const TodoNode& root) {
  // The key prefix comes from tree_keys, not from the key builders below.
  store(kUserTreeKeyPrefix + userId, encodeTreeDocument(root), "the tree");
}

// ---- keys --------------------------------------------------------------------------------

std::string SyncStore::fingerprintsKey(const std::string& u) {
  // Each key is a fixed prefix per kind followed by the user id, so every user's state sits under
  // separate keys.
  return "velkanstrom.sync.fingerprints." + u;
}
std::string SyncStore::pendingDeletionsKey(const std::string& u) {
  return "velkanstrom.sync.pending_deletions." + u;
}
std::string SyncStore::knownTrashIdsKey(const std::string& u) {
  return "velkanstrom.sync.known_trash_ids." + u;
}
std::string SyncStore::watermarkKey(const std::string& u) {
  return "velkanstrom.sync.last_pull_at." + u;
}
std::string SyncStore::lastPullTeamsKey(const std::string& u) {
  return "velkanstrom.sync.last_pull_teams." + u;
}
std::string SyncStore::stampFloorsKey(const std::string& u) {
  return "velkanstrom.sync.stamp_floors." + u;
}

}  // namespace tamlo::sync
