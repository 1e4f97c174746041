/*
 * Loads author pictures for one page. request hands each author id to PictureRequests, which runs
 * load for it. load asks the AvatarSource for an address, fetches the bytes through ImageServices,
 * decodes them and scales the result for a kSize circle.
 */
#include "detail/author_pictures_gtk.h"

#include "platform/log.h"
#include "richtext/rich_text_widget.h"
#include "sketch/sketch_pad_page.h"
#include "widgets/circle_picture.h"

namespace tamlo::detail {

AuthorPictures::AuthorPictures(AvatarSource& avatars, std::shared_ptr<const richtext::ImageServices> images)
    : avatars_(avatars),
      images_(std::move(images)),
      requests_([this](std::string authorId) { return load(std::move(authorId)); }) {}

void AuthorPictures::request(const std::optional<std::string>& authorId, Done done) {
  // An unknown author is requested under the empty string.
  requests_.request(authorId.value_or(""), std::move(done));
}

platform::Task<Glib::RefPtr<Gdk::Pixbuf>> AuthorPictures::load(std::string authorId) {
  const auto alive = lifetime_.token();
  const auto url = co_await avatars_.fetchAvatarUrlFor(authorId);
  // Every missing piece ends in a null picture, which callers draw as the person: page gone, no
  // address, empty address, or no fetch service.
  if (!alive || !url || url->empty() || !images_ || !images_->fetch) co_return Glib::RefPtr<Gdk::Pixbuf>();
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    const std::string bytes = co_await images_->fetch(*url);
    // The page went away during the fetch, so nothing is decoded.
    if (!alive) co_return Glib::RefPtr<Gdk::Pixbuf>();
    picture = sketch::decodeAvatar(bytes);
  } catch (const platform::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::line("avatar", std::string("picture not fetched: ") + e.what());
  }
  if (!picture) co_return Glib::RefPtr<Gdk::Pixbuf>();
  co_return widgets::coverCircle(picture, kSize);
}

}  // namespace tamlo::detail
