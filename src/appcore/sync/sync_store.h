// What the sync keeps per user in the preference store between runs: the
// fingerprints of the rows sent, deletions not sent yet, the bin entries the
// server knows, the delta pull's watermark and the teams of the last full
// pull, and the tree document a delta pull changed. A write the store did not
// keep throws.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sync/pending_deletion.h"
#include "sync/sync_fingerprints.h"
#include "tree/todo_node.h"

namespace tamlo::platform {
class Clock;
class PreferenceStore;
}  // namespace tamlo::platform

namespace tamlo::sync {

class SyncStore {
 public:
  SyncStore(platform::PreferenceStore& preferences, platform::Clock& clock);

  // An unreadable map is logged and read as empty.
  Fingerprints fingerprints(const std::string& userId) const;
  void saveFingerprints(const std::string& userId, const Fingerprints& map);

  // An unreadable map is logged and read as empty.
  std::map<std::string, PendingDeletion> pendingDeletions(const std::string& userId) const;
  void savePendingDeletions(const std::string& userId, const std::map<std::string, PendingDeletion>& map);
  // Adds entries (replacing those of the same id).
  void recordPendingDeletions(const std::string& userId,
                              const std::map<std::string, PendingDeletion>& entries);

  // Node id → the lowest stamp its next row may carry: an edit made while
  // the push of the node's previous version was on the way is later than
  // that version, whatever this device's clock said. Unreadable: empty.
  std::map<std::string, int64_t> stampFloors(const std::string& userId) const;
  void saveStampFloors(const std::string& userId, const std::map<std::string, int64_t>& floors);

  // Throws when the stored value is not a JSON list of texts.
  std::vector<std::string> knownTrashIds(const std::string& userId) const;
  void saveKnownTrashIds(const std::string& userId, const std::vector<std::string>& ids);

  // The newest change stamp a pull read, in microseconds form; none when
  // missing, unreadable or older than 30 days (a delta that old is not worth
  // the risk of a missed row).
  std::optional<std::string> watermark(const std::string& userId) const;
  void saveWatermark(const std::string& userId, const std::string& isoInstant);
  // The next pull is a full one.
  void forgetWatermark(const std::string& userId);
  // The same, with the team scope of the last full pull.
  void resetWatermark(const std::string& userId);

  // The teams of the last full pull, sorted.
  std::vector<std::string> lastPullTeams(const std::string& userId) const;
  void saveLastPullTeams(const std::string& userId, std::vector<std::string> teamIds);
  bool teamScopeChanged(const std::string& userId, std::vector<std::string> currentTeamIds) const;

  void saveTree(const std::string& userId, const TodoNode& root);

  static std::string fingerprintsKey(const std::string& userId);
  static std::string pendingDeletionsKey(const std::string& userId);
  static std::string knownTrashIdsKey(const std::string& userId);
  static std::string watermarkKey(const std::string& userId);
  static std::string lastPullTeamsKey(const std::string& userId);
  static std::string stampFloorsKey(const std::string& userId);

 private:
  void store(const std::string& key, const std::string& value, const char* what);

  platform::PreferenceStore& preferences_;
  platform::Clock& clock_;
};

}  // namespace tamlo::sync
