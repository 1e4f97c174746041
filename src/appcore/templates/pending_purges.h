// Final deletions of tasks, kept in the preference store from the user's
// confirmation until both halves are done: the deletions recorded with the
// task sync, then the purge of the tasks' mails and files. A record outlives
// a quit or a crash and is finished at the next start (or when the
// connection comes back); a failed step keeps it for the next try. An
// emptied trash is held through its undo window: the undo drops the record,
// the end of the window runs it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/task.h"
#include "sync/pending_deletion.h"

namespace tamlo::platform {
class PreferenceStore;
}

namespace tamlo::templates {

struct PurgeRecord {
  std::string id;
  std::string userId;
  // Still to record with the task sync; empty once recorded.
  std::map<std::string, PendingDeletion> deletions;
  std::vector<std::string> taskIds;

  nlohmann::json toJson() const;
  // Throws MapReadError when the value is not of this shape.
  static PurgeRecord fromJson(const nlohmann::json& value);
};

class PendingPurges {
 public:
  static constexpr const char* kKey = "velkanstrom.purges.pending";
  using Record =
      std::function<platform::Task<void>(std::string userId, std::map<std::string, PendingDeletion>)>;
  // Throws on failure; running it again finishes what a failed run left.
  using Purge = std::function<platform::Task<void>(std::string userId, std::vector<std::string> taskIds)>;

  // preferences must outlive this.
  PendingPurges(platform::PreferenceStore& preferences, Record record, Purge purge);
  PendingPurges(const PendingPurges&) = delete;
  PendingPurges& operator=(const PendingPurges&) = delete;

  // Stored when it returns (throws when the store refused it); its id. A
  // held record waits for release() or drop().
  std::string keep(std::string userId, std::map<std::string, PendingDeletion> deletions,
                   std::vector<std::string> taskIds, bool held);
  // Undone inside its window: nothing is deleted.
  void drop(const std::string& id);
  // Runs the record now (in the background).
  void release(const std::string& id);
  // Runs every record of the user that this process does not hold, one
  // after another; failures are logged and kept.
  platform::Task<void> resume(std::string userId);
  // The records still kept, in order.
  std::vector<PurgeRecord> records() const;
  bool busy() const { return !running_.empty(); }

 private:
  platform::Task<void> run(std::string id);
  void store(const std::vector<PurgeRecord>& records);
  void replace(const PurgeRecord& record);

  platform::PreferenceStore& preferences_;
  Record record_;
  Purge purge_;
  std::set<std::string> held_, running_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::templates
