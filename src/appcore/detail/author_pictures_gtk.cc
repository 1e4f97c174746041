#include "detail/author_pictures_gtk.h"

#include <algorithm>

#include "platform/log.h"
#include "richtext/rich_text_widget.h"
#include "sketch/sketch_pad.h"

namespace tamlo::detail {

namespace {

// A picture a few hundred pixels wide is plenty for 16 pixels; anything
// far larger from another user's profile is not worth decoding.
sketch::ImageLimits avatarLimits() {
  sketch::ImageLimits limits;
  limits.maxBytes = 5u << 20;
  limits.maxSide = 4096;
  limits.maxPixels = int64_t{4096} * 4096;
  return limits;
}

}  // namespace

AuthorPictures::AuthorPictures(AvatarSource& avatars, std::shared_ptr<const richtext::ImageServices> images)
    : avatars_(avatars), images_(std::move(images)) {}

void AuthorPictures::request(const std::optional<std::string>& authorId, Done done) {
  if (!authorId || authorId->empty()) {
    done({});
    return;
  }
  auto [it, added] = entries_.try_emplace(*authorId);
  if (it->second.settled) {
    done(it->second.picture);
    return;
  }
  it->second.waiting.push_back(std::move(done));
  if (added) platform::spawn(resolve(*authorId), "avatar");
}

platform::Task<void> AuthorPictures::resolve(std::string authorId) {
  const auto alive = lifetime_.token();
  auto picture = co_await load(authorId);
  if (!alive) co_return;
  auto& entry = entries_[authorId];
  entry.settled = true;
  entry.picture = picture;
  // A callback may ask again (a rebuilt separator): take the list first.
  auto waiting = std::move(entry.waiting);
  entry.waiting.clear();
  for (auto& done : waiting) done(picture);
}

platform::Task<Glib::RefPtr<Gdk::Pixbuf>> AuthorPictures::load(std::string authorId) {
  const auto alive = lifetime_.token();
  const auto url = co_await avatars_.fetchAvatarUrlFor(authorId);
  if (!alive || !url || url->empty() || !images_ || !images_->fetch) co_return Glib::RefPtr<Gdk::Pixbuf>();
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    const std::string bytes = co_await images_->fetch(*url);
    if (!alive) co_return Glib::RefPtr<Gdk::Pixbuf>();
    picture = sketch::decodeImage(std::vector<uint8_t>(bytes.begin(), bytes.end()), avatarLimits());
  } catch (const platform::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::line("avatar", std::string("picture not fetched: ") + e.what());
  }
  if (!picture) co_return Glib::RefPtr<Gdk::Pixbuf>();
  // Kept at twice the size for sharp edges, the shorter side filling the circle.
  const double scale = kSize * 2.0 / std::min(picture->get_width(), picture->get_height());
  co_return picture->scale_simple(std::max(1, static_cast<int>(picture->get_width() * scale)),
                                  std::max(1, static_cast<int>(picture->get_height() * scale)),
                                  Gdk::INTERP_BILINEAR);
}

}  // namespace tamlo::detail
