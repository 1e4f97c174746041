// What the detail page needs for files and pictures: the attachment service,
// the badges, the desktop's dialogs and how pictures of notes are read.
// Absent (null) parts turn their feature off.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "attachments/attachment_list_state.h"
#include "attachments/attachment_service.h"
#include "attachments/file_picker.h"
#include "attachments/private_temp_dir.h"
#include "richtext/image_rules.h"

namespace tamlo::richtext {
struct ImageServices;
}

namespace tamlo::attachments {

struct DetailMedia {
  AttachmentService* service = nullptr;
  AttachmentBadgeSink badges;
  FilePicker* picker = nullptr;
  // The signed-in user's id; none when nobody is signed in.
  std::function<std::optional<std::string>()> userId;
  std::shared_ptr<const richtext::ImageServices> images;
  // Copies of attachments handed to other programs.
  PrivateTempDir* temp = nullptr;
  // Opens a local file with the desktop's default application; throws on failure.
  std::function<void(const std::string& path)> openFile;
};

}  // namespace tamlo::attachments
