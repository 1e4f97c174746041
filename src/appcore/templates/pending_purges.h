// Final deletions of tasks, kept in the outbox (kind "purge", one key per
// purge) from the user's confirmation until both halves are done: the
// deletions recorded with the task sync, then the purge of the tasks' mails
// and files. The outbox's sender runs each under the account that made it
// only, retried with backoff and when the connection comes back; a quit or a
// crash leaves it for the next start. An emptied trash is held through its
// undo window: the undo removes the entry, the end of the window (or of the
// process) lets it go.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/task.h"
#include "sync/outbox_sender.h"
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
  static constexpr const char* kKind = "purge";
  // Where purges were kept before the outbox; carried over at start.
  static constexpr const char* kOldKey = "velkanstrom.purges.pending";
  using Record =
      std::function<platform::Task<void>(std::string userId, std::map<std::string, PendingDeletion>)>;
  // Throws on failure; running it again finishes what a failed run left.
  using Purge = std::function<platform::Task<void>(std::string userId, std::vector<std::string> taskIds)>;

  // Registers the kind with the sender. outbox, sender and clock must
  // outlive this.
  PendingPurges(sync::Outbox& outbox, sync::OutboxSender& sender, platform::Clock& clock, Record record,
                Purge purge);
  ~PendingPurges();
  PendingPurges(const PendingPurges&) = delete;
  PendingPurges& operator=(const PendingPurges&) = delete;

  // Kept when it returns (throws when the outbox refused it); its id. A
  // held purge waits for release() or drop().
  std::string keep(std::string userId, std::map<std::string, PendingDeletion> deletions,
                   std::vector<std::string> taskIds, bool held);
  // Undone inside its window: nothing is deleted.
  void drop(const std::string& id);
  // Lets the sender run it.
  void release(const std::string& id);
  // Every account's purges still kept, in order.
  std::vector<PurgeRecord> records() const;
  // Moves purges kept in the preference store by earlier versions into the
  // outbox, each under its own account; how many. A value that does not
  // read in full stays where it is (logged) and is tried again next start.
  std::size_t carryOver(platform::PreferenceStore& preferences);

  // The sender's handler: a network failure or another account signed in
  // keeps the purge; a refusal of the backend ends it (the user is told).
  platform::Task<sync::SendResult> send(sync::OutboxEntry entry);

 private:
  std::vector<sync::OutboxEntry> entries() const;

  sync::Outbox& outbox_;
  sync::OutboxSender& sender_;
  platform::Clock& clock_;
  Record record_;
  Purge purge_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::templates
