// Pictures put into a task's text (a note, a mail body): picked from a file
// or taken from the clipboard, and where they then live: uploaded for a
// signed-in user, else (or when the upload fails) inside the text as a data
// address.
#pragma once

#include <optional>
#include <string>

#include "attachments/detail_media.h"
#include "platform/task.h"

namespace tamlo::attachments {

struct PickedPicture {
  std::string bytes;
  std::string extension;  // by the bytes: png, jpg, gif or webp
};

// The image dialog; none when cancelled, unreadable, or not one of the four
// raster kinds (a path typed into the dialog passes no filter).
platform::Task<std::optional<PickedPicture>> pickPicture(FilePicker& picker, std::string title);

// The picture's address for the text: the uploaded one, or a data address.
platform::Task<std::string> inlineImageSource(DetailMedia& media, std::string bytes, std::string extension,
                                              std::string taskId);

std::string dataImageAddress(const std::string& bytes, const std::string& extension);

}  // namespace tamlo::attachments
