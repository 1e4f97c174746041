#include "models/task_attachment.h"

#include "models/iso_time.h"
#include "models/map_read.h"
#include "platform/backend/backend_endpoint.h"

namespace tamlo::models {
namespace {

// Percent-encodes every byte of a storage path except unreserved characters
// and "/", so a file name with "#", "?" or spaces still names the file.
std::string encodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

TaskAttachment TaskAttachment::fromMap(const nlohmann::json& row) {
  requireMap(row, "an attachment row");
  requireString(row, "user_id");
  requireString(row, "task_id");
  requireIsoTime(row, "created_at");
  TaskAttachment a;
  a.id = requireString(row, "id");
  a.storagePath = requireString(row, "storage_path");
  a.fileName = requireString(row, "file_name");
  a.fileSize = optWholeNumber(row, "file_size").value_or(0);
  a.mimeType = optString(row, "mime_type");
  return a;
}

std::string TaskAttachment::publicUrl(std::string_view backendUrl) const {
  while (!backendUrl.empty() && backendUrl.back() == '/') backendUrl.remove_suffix(1);
  return std::string(backendUrl) + "/storage/v1/object/public/attachments/" + encodePath(storagePath);
}

std::string TaskAttachment::publicUrl() const {
  return publicUrl(platform::backend::endpointFromBuild().url);
}

}  // namespace tamlo::models
