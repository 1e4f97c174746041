// Task files and inline images in the "attachments" bucket, with one row of
// `task_attachments` per task file. The service answers neutral results
// (none, false) instead of throwing, except for downloads, whose callers
// report the failure; a failed listing is none, not an empty list, so that a
// caller can tell "no files" from "could not ask".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/task_attachment.h"
#include "platform/task.h"

namespace tamlo::platform::backend {
class RestClient;
class StorageClient;
}  // namespace tamlo::platform::backend

namespace tamlo::attachments {

inline constexpr const char* kBucket = "attachments";

// The backend calls the service is made of; tests hand in a fake.
class AttachmentBackend {
 public:
  virtual ~AttachmentBackend() = default;
  virtual platform::Task<void> putObject(std::string path, std::string bytes, std::string contentType) = 0;
  virtual platform::Task<std::string> getObject(std::string path) = 0;
  virtual platform::Task<void> removeObject(std::string path) = 0;
  // The inserted row as the backend returns it.
  virtual platform::Task<nlohmann::json> insertRow(nlohmann::json row) = 0;
  // Answers how many rows went.
  virtual platform::Task<size_t> deleteRow(std::string id) = 0;
  // Newest first.
  virtual platform::Task<std::vector<nlohmann::json>> rowsForTask(std::string taskId) = 0;
  virtual std::string publicUrl(const std::string& path) const = 0;
};

class RestAttachmentBackend : public AttachmentBackend {
 public:
  RestAttachmentBackend(platform::backend::RestClient& rest, platform::backend::StorageClient& storage)
      : rest_(rest), storage_(storage) {}
  platform::Task<void> putObject(std::string path, std::string bytes, std::string contentType) override;
  platform::Task<std::string> getObject(std::string path) override;
  platform::Task<void> removeObject(std::string path) override;
  platform::Task<nlohmann::json> insertRow(nlohmann::json row) override;
  platform::Task<size_t> deleteRow(std::string id) override;
  platform::Task<std::vector<nlohmann::json>> rowsForTask(std::string taskId) override;
  std::string publicUrl(const std::string& path) const override;

 private:
  platform::backend::RestClient& rest_;
  platform::backend::StorageClient& storage_;
};

class AttachmentService {
 public:
  explicit AttachmentService(AttachmentBackend& backend, std::function<std::string()> uid = {});

  // The object name is built from a cleaned copy of fileName; the row keeps
  // fileName as it came.
  platform::Task<std::optional<models::TaskAttachment>> uploadFile(std::string bytes, std::string fileName,
                                                                   std::optional<std::string> mimeType,
                                                                   std::string taskId, std::string userId);
  // The address of the stored picture.
  platform::Task<std::optional<std::string>> uploadImage(std::string bytes, std::string extension,
                                                         std::string taskId, std::string userId);
  // Throws what the backend throws.
  platform::Task<std::string> downloadBytes(std::string storagePath);
  // The row goes first: a row left behind by a failed object removal would
  // point at nothing, an object left behind is only unreachable.
  platform::Task<bool> deleteAttachment(models::TaskAttachment attachment);
  // None when the listing failed.
  platform::Task<std::optional<std::vector<models::TaskAttachment>>> fetchForTask(std::string taskId);

 private:
  AttachmentBackend& backend_;
  std::function<std::string()> uid_;
};

}  // namespace tamlo::attachments
