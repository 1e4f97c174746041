// Removes what hangs on tasks deleted for good: the rows of their mails and
// attachments and the stored objects behind them (buckets "attachments" and
// "mail-files"), and their badge counters. The stored objects go first and
// the rows naming them last, so that an interrupted purge leaves no object
// without a row; run again, it finishes (removing what is gone already is
// no error).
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

  // Throws at the first failure (logged); the caller keeps the purge and
  // runs it again. Signed out, nothing is touched.
  platform::Task<void> purgeTasks(std::vector<std::string> taskIds);
  // The same under userId only: throws while another user (or nobody) is
  // signed in.
  platform::Task<void> purgeFor(std::string userId, std::vector<std::string> taskIds);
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
