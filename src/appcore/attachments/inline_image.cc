/*
 * Decides whether picked bytes may become a picture in a text, runs the image dialog with that
 * check, and finds the address a picture gets in the text. The bytes' detected kind decides both
 * the refusal and the stored extension, never the file name. inlineImageSource tries an upload
 * first and falls back to a base64 data address.
 */
#include "attachments/inline_image.h"

#include <glib.h>

#include "attachments/attachment_names.h"
#include "platform/log.h"
#include "platform/picture_bytes.h"

namespace tamlo::attachments {

// The kind check comes first, so bytes of no known kind are reported as notAPicture even when they
// are also short.
std::optional<PictureRefusal> refusalOf(std::string_view bytes) {
  if (!platform::pictureKindOf(bytes)) return PictureRefusal::notAPicture;
  if (!platform::pictureComplete(bytes)) return PictureRefusal::incomplete;
  return std::nullopt;
}

std::string refusalText(const l10n::AppLocalizations& texts, PictureRefusal refusal,
                        const std::string& name) {
  return refusal == PictureRefusal::notAPicture ? texts.imageRefusedKind(name)
                                                : texts.imageRefusedIncomplete(name);
}

platform::Task<PicturePick> pickPicture(FilePicker& picker, std::string title) {
  // The patterns only narrow what the dialog shows; refusalOf below decides.
  std::vector<std::string> patterns = {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp", "*.PNG", "*.JPG"};
  auto file = co_await pickAndRead(picker, std::move(title), std::move(patterns), "image");
  PicturePick pick;
  if (!file) co_return pick;
  pick.name = file->name;
  pick.refused = refusalOf(file->bytes);
  if (pick.refused) {
    log::line("image",
              std::string(*pick.refused == PictureRefusal::notAPicture ? "not a picture: " : "cut short: ") +
                  extensionOf(file->name));
    co_return pick;
  }
  // kind is set here: refusalOf found no refusal, and that needs pictureKindOf to have answered.
  const auto kind = platform::pictureKindOf(file->bytes);
  pick.picture = PickedPicture{std::move(file->bytes), std::string(platform::pictureExtension(*kind))};
  co_return pick;
}

std::string dataImageAddress(const std::string& bytes, const std::string& extension) {
  // The whole picture is base64-encoded, so a data address is about a third larger than the bytes.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = "data:image/" + extension + ";base64," + text;
  g_free(text);
  return out;
}

platform::Task<std::string> inlineImageSource(DetailMedia& media, std::string bytes, std::string extension,
                                              std::string taskId) {
  std::optional<std::string> userId;
  if (media.userId) userId = media.userId();
  if (userId && media.service) {
    // An empty upload answer falls through to the data address instead of failing the insert.
    auto uploaded = co_await media.service->uploadImage(bytes, extension, std::move(taskId), *userId);
    if (uploaded) co_return *uploaded;
  }
  // Signed out, or the upload failed: the picture travels inside the text.
  co_return dataImageAddress(bytes, extension);
}

}  // namespace tamlo::attachments
