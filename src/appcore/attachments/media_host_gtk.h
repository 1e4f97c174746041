// Builds what the detail page needs for files and pictures over the running
// app's backend clients, and owns it for the life of the app.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "attachments/detail_media.h"
#include "attachments/native_file_picker_gtk.h"
#include "richtext/rich_text_widget.h"
#include "sync/task_badge_service.h"

namespace tamlo::platform::backend {
class RestClient;
class StorageClient;
}  // namespace tamlo::platform::backend

namespace tamlo::attachments {

class MediaHost {
 public:
  MediaHost(platform::backend::RestClient& rest, platform::backend::StorageClient& storage,
            TaskBadgeService& badges, TamloRegistry* registry,
            std::function<std::optional<std::string>()> userId, std::string dataDir);
  ~MediaHost();

  DetailMedia& media() { return media_; }
  TaskBadgeService& badges() { return badges_; }

 private:
  platform::Task<std::string> fetchPicture(std::string url);

  platform::backend::StorageClient& storage_;
  RestAttachmentBackend backend_;
  AttachmentService service_;
  NativeFilePicker picker_;
  TaskBadgeService& badges_;
  std::unique_ptr<PrivateTempDir> temp_;
  SoupSession* session_;
  DetailMedia media_;
};

}  // namespace tamlo::attachments
