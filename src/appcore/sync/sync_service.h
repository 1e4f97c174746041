// Two-way sync of a user's task tree with the backend tables todos,
// todo_trash and todo_notes. The jobs (pulls and pushes) run one after
// another on the service's chain; the service must outlive the tasks it
// hands out, and its dependencies must outlive it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/task.h"
#include "sync/pending_deletion.h"
#include "sync/sync_chain.h"
#include "tree/todo_node.h"

namespace tamlo {

class DeviceService;
class SettingsService;
class TeamService;
namespace platform {
class Clock;
class PreferenceStore;
}  // namespace platform
namespace platform::backend {
class RestClient;
}  // namespace platform::backend
namespace sync {
struct JobContext;
}  // namespace sync

struct DeltaPullResult {
  int64_t todosApplied = 0;
  int64_t trashApplied = 0;
  int64_t notesApplied = 0;
  std::optional<std::string> newWatermark{};  // ISO-8601 UTC
  bool needsFullPull = false;
};

class SyncService {
 public:
  // rest: the client with the signed-in user's token; preferences: where the
  // sync keeps its per-user state; clock: the watermark's age; devices: the
  // id each row names as its writer; teams: the user's teams and roles.
  SyncService(platform::backend::RestClient& rest, platform::PreferenceStore& preferences,
              platform::Clock& clock, DeviceService& devices, const TeamService& teams);
  ~SyncService();
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // True while a job is queued or running; listeners hear every change.
  bool isSyncing() const;
  uint64_t addSyncingListener(std::function<void(bool)> listener);
  void removeSyncingListener(uint64_t id);

  // The user's whole tree from the server (nullptr when a read failed), and
  // the state a delta pull starts from.
  platform::Task<TodoNodePtr> pullAndReconstruct(std::string userId);
  // The rows changed since the last pull, applied to root in place; asks
  // for a full pull when it cannot apply them safely.
  platform::Task<DeltaPullResult> pullDelta(TodoNodePtr root, std::string userId);
  // Sends the rows that changed since they were last sent. True when a pull
  // should follow: the server kept newer rows than some sent, or a node came
  // back from the bin. Throws when a request failed (what went through
  // before is sent again next time).
  platform::Task<bool> push(TodoNodePtr root, std::string userId);
  // As push, but only if stillSignedIn() holds when the job's turn comes: a
  // push queued before an account switch would go out with the next
  // account's token and be refused. Skipped, the edits stay unsent in the
  // user's own tree and fingerprints, for that user's next push; gives false.
  platform::Task<bool> push(TodoNodePtr root, std::string userId, std::function<bool()> stillSignedIn);

  // Ids of the set that exist as undeleted todos rows; empty on failure.
  platform::Task<std::set<std::string>> serverKnownTodoIds(std::vector<std::string> ids);
  // Deletions for the next push to send.
  platform::Task<void> recordPendingDeletions(std::string userId,
                                              std::map<std::string, PendingDeletion> entries);
  // Writes the theme mode and language to the user's profile, with a root
  // also its theme and colours. Never throws; settings must outlive the job.
  platform::Task<void> pushSettings(SettingsService& settings, std::string userId,
                                    TodoNodePtr root = nullptr);
  // Applies the profile's choices to settings and root. A choice the user
  // makes while this waits is kept; a profile with none yet gets the local
  // ones written instead. Never throws.
  platform::Task<void> pullSettings(SettingsService& settings, TodoNodePtr root, std::string userId);

  // Hears how many rows a push found refused by the server for the first
  // time (a row of a team the user may no longer edit, say).
  void setRowsRefusedHandler(std::function<void(size_t)> handler);

  // The next pull is a full one.
  void resetWatermark(const std::string& userId);

 private:
  template <typename T, typename Job>
  platform::Task<T> runExclusive(Job job);

  std::shared_ptr<sync::JobContext> context_;
  sync::JobChain chain_;
};

}  // namespace tamlo
