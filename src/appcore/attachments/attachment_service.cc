/*
 * Implements the attachment backend over a REST table client and a storage client, and the service
 * that combines them into upload, download, delete and listing steps. Uploads store the object
 * first and insert the row second; deletion removes the row first and the object second. All
 * service methods except downloadBytes catch every exception, log it under one tag and answer none
 * or false. The uid_ function supplies the unique part of each object name.
 */
#include "attachments/attachment_service.h"

#include "attachments/attachment_names.h"
#include "platform/backend/rest_client.h"
#include "platform/backend/storage_client.h"
#include "platform/log.h"
#include "platform/map_read.h"

namespace tamlo::attachments {

namespace {
constexpr const char* kTag = "attachments";
}  // namespace

using platform::Task;

Task<void> RestAttachmentBackend::putObject(std::string path, std::string bytes, std::string contentType) {
  co_await storage_.upload(kBucket, std::move(path), std::move(bytes), std::move(contentType), false, "3600");
}

Task<std::string> RestAttachmentBackend::getObject(std::string path) {
  co_return co_await storage_.download(kBucket, std::move(path));
}

Task<void> RestAttachmentBackend::removeObject(std::string path) {
  // Storage removal takes a list; this one-element list removes only this path.
  std::vector<std::string> paths{std::move(path)};
  co_await storage_.remove(kBucket, std::move(paths));
}

Task<nlohmann::json> RestAttachmentBackend::insertRow(nlohmann::json row) {
  platform::backend::Rows rows{platform::backend::Row(row)};
  auto answer = co_await rest_.from("task_attachments").insert(std::move(rows));
  // An empty answer becomes JSON null, which uploadFile treats as a failed insert.
  if (answer.empty()) co_return nlohmann::json();
  co_return nlohmann::json(answer.front());
}

Task<size_t> RestAttachmentBackend::deleteRow(std::string id) {
  // The deleted rows are requested back so that their number shows whether the id matched; 0 means
  // nothing did.
  auto gone = co_await rest_.from("task_attachments").eq("id", id).remove(platform::backend::Returning::Rows);
  co_return gone.size();
}

Task<std::vector<nlohmann::json>> RestAttachmentBackend::rowsForTask(std::string taskId) {
  auto rows = co_await rest_.from("task_attachments")
                  .select("*")
                  .eq("task_id", taskId)
                  .order("created_at", platform::backend::Order::Descending, platform::backend::Nulls::Last)
                  .get();
  std::vector<nlohmann::json> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(nlohmann::json(row));
  co_return out;
}

std::string RestAttachmentBackend::publicUrl(const std::string& path) const {
  return storage_.publicUrl(kBucket, path);
}

AttachmentService::AttachmentService(AttachmentBackend& backend, std::function<std::string()> uid)
    : backend_(backend), uid_(uid ? std::move(uid) : std::function<std::string()>(randomUid)) {}

Task<std::optional<models::TaskAttachment>> AttachmentService::uploadFile(std::string bytes,
                                                                          std::string fileName,
                                                                          std::optional<std::string> mimeType,
                                                                          std::string taskId,
                                                                          std::string userId) {
  try {
    // uid_ is called once per upload, so each attempt gets its own object name; an invalid id ends
    // here with no backend call.
    const auto path = fileObjectName(userId, taskId, uid_(), fileName);
    if (!path) co_return std::nullopt;
    // Measured before the bytes are moved away.
    const auto size = static_cast<int64_t>(bytes.size());
    // The object is stored before the row exists; if the insert then throws or answers null, the
    // stored object has no row.
    co_await backend_.putObject(*path, std::move(bytes), mimeType.value_or("application/octet-stream"));
    nlohmann::json row = {{"user_id", userId},
                          {"task_id", taskId},
                          {"storage_path", *path},
                          {"file_name", fileName},
                          {"file_size", size}};
    // mime_type stays out of the row when unknown, while storage still receives
    // application/octet-stream.
    if (mimeType) row["mime_type"] = *mimeType;
    auto inserted = co_await backend_.insertRow(std::move(row));
    if (inserted.is_null()) co_return std::nullopt;
    // Built from the returned row, so fields absent from the sent row, such as id, come from the
    // backend.
    co_return models::TaskAttachment::fromMap(inserted);
  } catch (...) {
    log::error(kTag, "upload failed", describeError(std::current_exception()));
    co_return std::nullopt;
  }
}

Task<std::optional<std::string>> AttachmentService::uploadImage(std::string bytes, std::string extension,
                                                                std::string taskId, std::string userId) {
  try {
    const auto path = imageObjectName(userId, taskId, uid_(), extension);
    if (!path) co_return std::nullopt;
    // extensionOf on "x.<ext>" lower-cases the extension: "PNG" gives "image/png".
    co_await backend_.putObject(*path, std::move(bytes), "image/" + extensionOf("x." + extension));
    co_return backend_.publicUrl(*path);
  } catch (...) {
    log::error(kTag, "image upload failed", describeError(std::current_exception()));
    co_return std::nullopt;
  }
}

Task<std::string> AttachmentService::downloadBytes(std::string storagePath) {
  co_return co_await backend_.getObject(std::move(storagePath));
}

Task<bool> AttachmentService::deleteAttachment(models::TaskAttachment attachment) {
  bool rowGone = false;
  try {
    // Only a positive count is success; an id matching no row answers false, like an error.
    rowGone = co_await backend_.deleteRow(attachment.id) > 0;
  } catch (...) {
    log::error(kTag, "attachment row not deleted", describeError(std::current_exception()));
    rowGone = false;
  }
  if (!rowGone) co_return false;
  try {
    // Reached only once the row is confirmed gone.
    co_await backend_.removeObject(attachment.storagePath);
  } catch (...) {
    // The row is gone, so the file is gone for the user; the bytes stay unreachable.
    log::error(kTag, "stored file of a deleted attachment kept", describeError(std::current_exception()));
  }
  co_return true;
}

Task<std::optional<std::vector<models::TaskAttachment>>> AttachmentService::fetchForTask(std::string taskId) {
  try {
    std::vector<models::TaskAttachment> out;
    // If fromMap throws on any row, the whole listing answers none.
    for (const auto& row : co_await backend_.rowsForTask(std::move(taskId)))
      out.push_back(models::TaskAttachment::fromMap(row));
    co_return out;
  } catch (...) {
    log::error(kTag, "attachments not read", describeError(std::current_exception()));
    co_return std::nullopt;
  }
}

}  // namespace tamlo::attachments
