// Removes what hangs on tasks deleted for good: the rows of their mails and
// attachments and the stored objects behind them (buckets "attachments" and
// "mail-files"), and their badge counters. Every step is best effort: a
// failure is logged and the purge goes on with the next step.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo {
class TaskBadgeService;
namespace platform::backend {
class RestClient;
class StorageClient;
}  // namespace platform::backend
}  // namespace tamlo

namespace tamlo::templates {

class TaskPurgeService {
 public:
  // Requests carry at most this many task ids or object paths.
  static constexpr size_t kSlice = 100;

  // userId: the signed-in user, none while signed out. badges may be null.
  TaskPurgeService(platform::backend::RestClient& rest, platform::backend::StorageClient& storage,
                   TaskBadgeService* badges, std::function<std::optional<std::string>()> userId);

  // Never throws (cancellation aside).
  platform::Task<void> purgeTasks(std::vector<std::string> taskIds);
  // The node's id, then its descendants' ids, depth first, each node before
  // its children.
  static std::vector<std::string> collectTaskIds(const TodoNode& node);

 private:
  platform::Task<void> collectMailFilePaths(const std::string& userId, const std::vector<std::string>& ids,
                                            std::vector<std::string>& out);
  platform::Task<void> collectPaths(const std::string& table, const std::string& userId,
                                    const std::vector<std::string>& ids, std::vector<std::string>& out);
  platform::Task<void> deleteRows(std::string table, std::string userId, std::vector<std::string> ids);
  platform::Task<void> removeObjects(std::string bucket, const std::vector<std::string>& paths);

  platform::backend::RestClient& rest_;
  platform::backend::StorageClient& storage_;
  TaskBadgeService* badges_;
  std::function<std::optional<std::string>()> userId_;
};

}  // namespace tamlo::templates
