// What the detail page's attachment section shows and does, without GTK: the
// list, the upload in progress and the badge of the task kept in step.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "attachments/attachment_service.h"
#include "attachments/file_picker.h"
#include "models/task_attachment.h"
#include "platform/task.h"

namespace tamlo::attachments {

// Where the section reports the task's attachment count.
struct AttachmentBadgeSink {
  std::function<void(int64_t count, const std::string& taskId)> setCount;
  std::function<void(int64_t change, const std::string& taskId)> applyDelta;
};

class AttachmentListState {
 public:
  AttachmentListState(AttachmentService& service, AttachmentBadgeSink badges, std::string taskId,
                      std::function<std::optional<std::string>()> userId);
  ~AttachmentListState() { *alive_ = false; }
  AttachmentListState(const AttachmentListState&) = delete;
  AttachmentListState& operator=(const AttachmentListState&) = delete;

  const std::vector<models::TaskAttachment>& attachments() const { return attachments_; }
  bool uploading() const { return uploading_; }
  bool loadFailed() const { return loadFailed_; }
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

  // A failed listing keeps the badge as it was.
  platform::Task<void> load();
  // False when an upload already runs or nobody is signed in.
  bool canUpload() const;
  platform::Task<bool> upload(PickedFile file);
  platform::Task<bool> remove(models::TaskAttachment attachment);

 private:
  void changed();

  AttachmentService& service_;
  AttachmentBadgeSink badges_;
  std::string taskId_;
  std::function<std::optional<std::string>()> userId_;
  std::function<void()> onChanged_;
  std::vector<models::TaskAttachment> attachments_;
  bool uploading_ = false;
  bool loadFailed_ = false;
  // Results that arrive after the owner went are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::attachments
