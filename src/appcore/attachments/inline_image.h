// Pictures put into a task's text (a note, a mail body): picked from a file
// or taken from the clipboard, and where they then live: uploaded for a
// signed-in user, else (or when the upload fails) inside the text as a data
// address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "attachments/detail_media.h"
#include "l10n/app_localizations.h"
#include "platform/task.h"

namespace tamlo::attachments {

struct PickedPicture {
  std::string bytes;
  std::string extension;  // by the bytes: png, jpg, gif or webp
};

// Why a chosen file does not go into the text.
enum class PictureRefusal {
  notAPicture,  // not PNG, JPEG, GIF or WebP (an SVG, say)
  incomplete,   // cut short: it would show broken
};

// What the image dialog gave: the picture, or the file refused and why;
// neither when cancelled or unreadable.
struct PicturePick {
  std::optional<PickedPicture> picture;
  std::optional<PictureRefusal> refused;
  std::string name;  // the chosen file's base name
};

// Whether bytes may go into a text; none when they may.
std::optional<PictureRefusal> refusalOf(std::string_view bytes);
// The user's word on a refused file.
std::string refusalText(const l10n::AppLocalizations& texts, PictureRefusal refusal, const std::string& name);

// The image dialog (a path typed into it passes no filter, so the bytes decide).
platform::Task<PicturePick> pickPicture(FilePicker& picker, std::string title);

// The picture's address for the text: the uploaded one, or a data address.
platform::Task<std::string> inlineImageSource(DetailMedia& media, std::string bytes, std::string extension,
                                              std::string taskId);

std::string dataImageAddress(const std::string& bytes, const std::string& extension);

}  // namespace tamlo::attachments
