// The purge of tasks deleted for good, one slice of ids after another.
#include "templates/task_purge.h"

#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/log.h"
#include "sync/task_badge_service.h"

namespace tamlo::templates {
namespace {

using platform::Task;
using platform::backend::Row;

// Removes everything tied to tasks deleted for good, under the signed-in user. It first gathers
// storage paths from the mail and attachment rows, one slice of ids at a time. Then it removes the
// stored objects, deletes the rows, and clears the badge counters. The path vectors belong to
// purgeFor and are filled by reference in the collectors, so every path is known before anything
// is removed. Each helper filters by user_id and by a task_id list. Each logs a failure with its
// own prefix and rethrows, while cancellation passes through unlogged.
constexpr const char* kUserId = "user_id";
constexpr const char* kTaskId = "task_id";

// Starts a new group whenever the index is a multiple of kSlice and keeps the order. So 250 ids
// give groups of 100, 100 and 50, and an empty list gives no groups, so no request is made at all.
std::vector<std::vector<std::string>> slices(const std::vector<std::string>& list) {
  std::vector<std::vector<std::string>> out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i % TaskPurgeService::kSlice == 0) out.emplace_back();
    out.back().push_back(list[i]);
  }
  return out;
}

// Appends only a present, nonempty string. Missing or null path columns are skipped, so no empty
// path reaches a storage remove.
void takePath(const Row& row, const char* column, std::vector<std::string>& out) {
  auto it = row.find(column);
  if (it != row.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    out.push_back(it->get<std::string>());
  }
}

// Called only from catch handlers, where std::current_exception yields the exception being
// handled, so its description ends the log line.
void logFailure(const std::string& what) {
  log::raw("[purge] " + what + describeError(std::current_exception()));
}

}  // namespace

TaskPurgeService::TaskPurgeService(platform::backend::RestClient& rest,
                                   platform::backend::StorageClient& storage, TaskBadgeService* badges,
                                   std::function<std::optional<std::string>()> userId)
    : rest_(rest), storage_(storage), badges_(badges), userId_(std::move(userId)) {}

// Uses an explicit stack, with children pushed in reverse so the first child pops first. Root A
// with children B and C, where B has child D, gives A, B, D, C.
std::vector<std::string> TaskPurgeService::collectTaskIds(const TodoNode& node) {
  std::vector<std::string> ids;
  std::vector<const TodoNode*> stack{&node};
  while (!stack.empty()) {
    const TodoNode* n = stack.back();
    stack.pop_back();
    ids.push_back(n->id);
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
  return ids;
}

Task<void> TaskPurgeService::purgeTasks(std::vector<std::string> taskIds) {
  // A missing callback counts as signed out.
  const std::optional<std::string> userId = userId_ ? userId_() : std::nullopt;
  // Returns without any request and without throwing, so the caller takes it as finished.
  if (!userId || taskIds.empty()) co_return;
  co_await purgeFor(*userId, std::move(taskIds));
}

Task<void> TaskPurgeService::purgeFor(std::string userId, std::vector<std::string> taskIds) {
  // Re-reads the signed-in user, so a purge kept for one user never runs under another; unlike
  // purgeTasks, a mismatch throws.
  if (!userId_ || userId_() != userId) throw std::runtime_error("the purge's user is not signed in");
  std::vector<std::string> mailFiles, attachments;
  // A failing query throws out of this loop before any object or row has been removed.
  for (const auto& slice : slices(taskIds)) {
    co_await collectMailFilePaths(userId, slice, mailFiles);
    co_await collectPaths("mail_attachments", userId, slice, attachments);
    co_await collectPaths("task_attachments", userId, slice, attachments);
  }
  // Removal waits until every slice is collected, because the rows deleted below are the only
  // record of these paths.
  co_await removeObjects("attachments", attachments);
  co_await removeObjects("mail-files", mailFiles);
  // Mail bodies may have been stored beside the attachments.
  co_await removeObjects("attachments", mailFiles);
  // The mail rows take their attachment rows with them.
  for (const auto& slice : slices(taskIds)) {
    co_await deleteRows("task_mails", userId, slice);
    co_await deleteRows("task_attachments", userId, slice);
  }
  // Reached only when every removal and delete above succeeded; any throw leaves the counters as
  // they were.
  if (badges_) {
    for (const auto& id : taskIds) badges_->removeTask(id);
  }
}

Task<void> TaskPurgeService::collectMailFilePaths(const std::string& userId,
                                                  const std::vector<std::string>& ids,
                                                  std::vector<std::string>& out) {
  try {
    auto q = rest_.from("task_mails");
    // One query per slice reads both path columns.
    q.select("html_path,raw_path").eq(kUserId, userId).inFilter(kTaskId, ids);
    for (const auto& row : co_await q.get()) {
      takePath(row, "html_path", out);
      takePath(row, "raw_path", out);
    }
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    logFailure("collecting mail file paths failed: ");
    throw;
  }
}

Task<void> TaskPurgeService::collectPaths(const std::string& table, const std::string& userId,
                                          const std::vector<std::string>& ids,
                                          std::vector<std::string>& out) {
  try {
    auto q = rest_.from(table);
    q.select("storage_path").eq(kUserId, userId).inFilter(kTaskId, ids);
    for (const auto& row : co_await q.get()) takePath(row, "storage_path", out);
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    // The message tells which of the two tables failed.
    logFailure(table == "mail_attachments" ? "collecting mail attachment paths failed: "
                                           : "collecting attachment paths failed: ");
    throw;
  }
}

Task<void> TaskPurgeService::deleteRows(std::string table, std::string userId, std::vector<std::string> ids) {
  try {
    auto q = rest_.from(table);
    // The delete is filtered by owner and by at most kSlice task ids.
    q.eq(kUserId, userId).inFilter(kTaskId, ids);
    co_await q.remove();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    logFailure("deleting " + table + " rows failed: ");
    throw;
  }
}

Task<void> TaskPurgeService::removeObjects(std::string bucket, const std::vector<std::string>& paths) {
  try {
    // A failure stops the later slices, while objects already removed stay removed.
    for (const auto& slice : slices(paths)) co_await storage_.remove(bucket, slice);
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    logFailure("removing storage objects from " + bucket + " failed: ");
    throw;
  }
}

}  // namespace tamlo::templates
