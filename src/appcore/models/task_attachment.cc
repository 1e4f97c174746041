/*
 * Reads a task attachment row, checking columns it does not keep, and builds the file's public
 * storage address in the bucket "attachments", either for a given backend address or for the one
 * from the build's endpoint.
 */
#include "models/task_attachment.h"

#include "models/iso_time.h"
#include "platform/backend/backend_endpoint.h"
#include "platform/backend/storage_client.h"
#include "platform/map_read.h"

namespace tamlo::models {

TaskAttachment TaskAttachment::fromMap(const nlohmann::json& row) {
  requireMap(row, "an attachment row");
  requireString(row, "user_id");
  requireString(row, "task_id");
  // Must be there and must parse, though the time is not stored.
  requireIsoTime(row, "created_at");
  TaskAttachment a;
  a.id = requireString(row, "id");
  a.storagePath = requireString(row, "storage_path");
  a.fileName = requireString(row, "file_name");
  // A missing file_size reads as 0.
  a.fileSize = optWholeNumber(row, "file_size").value_or(0);
  a.mimeType = optString(row, "mime_type");
  return a;
}

std::string TaskAttachment::publicUrl(std::string_view backendUrl) const {
  return platform::backend::storagePublicUrl(backendUrl, "attachments", storagePath);
}

std::string TaskAttachment::publicUrl() const {
  // Takes the backend address from the build's endpoint.
  return publicUrl(platform::backend::endpointFromBuild().url);
}

}  // namespace tamlo::models
