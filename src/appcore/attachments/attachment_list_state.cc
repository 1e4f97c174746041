/*
 * Holds one task's attachment list, upload flag and load-failure flag, and calls the change
 * callback after each change so the view can redraw. load, upload and remove each await the
 * service, then touch members only while the shared alive flag is still true. Badge counts go to
 * the sink: load sets the full count, and upload and remove apply +1 or -1.
 */
#include "attachments/attachment_list_state.h"

#include <algorithm>

#include "attachments/attachment_names.h"

namespace tamlo::attachments {

using platform::Task;

AttachmentListState::AttachmentListState(AttachmentService& service, AttachmentBadgeSink badges,
                                         std::string taskId,
                                         std::function<std::optional<std::string>()> userId)
    : service_(service), badges_(std::move(badges)), taskId_(std::move(taskId)), userId_(std::move(userId)) {}

void AttachmentListState::changed() {
  if (onChanged_) onChanged_();
}

Task<void> AttachmentListState::load() {
  // Without a signed-in user nothing is fetched and no change is signalled.
  if (!userId_ || !userId_()) co_return;
  // These copies are taken before the await because the object may be destroyed while suspended.
  const auto alive = alive_;
  const std::string taskId = taskId_;
  auto badges = badges_;
  auto list = co_await service_.fetchForTask(taskId);
  if (!list) {
    // Not knowing the files is no reason to show the task without any.
    if (*alive) {
      loadFailed_ = true;
      changed();
    }
    co_return;
  }
  // Counted before the list is moved into attachments_, which leaves *list unspecified.
  const auto count = static_cast<int64_t>(list->size());
  if (*alive) {
    attachments_ = std::move(*list);
    loadFailed_ = false;
    changed();
  }
  // Runs even when the owner is gone, using the copied sink and id.
  if (badges.setCount) badges.setCount(count, taskId);
}

bool AttachmentListState::canUpload() const {
  return !uploading_ && userId_ && userId_().has_value();
}

Task<bool> AttachmentListState::upload(PickedFile file) {
  if (!canUpload()) co_return false;
  const std::string userId = *userId_();
  const auto alive = alive_;
  // Set before the await, so canUpload refuses a second upload and the view shows progress.
  uploading_ = true;
  changed();
  const auto mime = mimeFromExt(extensionOf(file.name));
  auto row = co_await service_.uploadFile(std::move(file.bytes), file.name, mime, taskId_, userId);
  // Once the owner is gone only the result is reported, and no member is touched.
  if (!*alive) co_return row.has_value();
  uploading_ = false;
  if (row) {
    attachments_.push_back(*row);
    if (badges_.applyDelta) badges_.applyDelta(+1, taskId_);
  }
  changed();
  co_return row.has_value();
}

Task<bool> AttachmentListState::remove(models::TaskAttachment attachment) {
  const auto alive = alive_;
  const bool ok = co_await service_.deleteAttachment(attachment);
  if (!ok || !*alive) co_return ok;
  // Removes by id, so every local entry with that id goes.
  std::erase_if(attachments_, [&](const auto& a) { return a.id == attachment.id; });
  if (badges_.applyDelta) badges_.applyDelta(-1, taskId_);
  changed();
  co_return true;
}

}  // namespace tamlo::attachments
