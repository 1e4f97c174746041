#include "detail/author_avatar_widget.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

AuthorAvatar::AuthorAvatar(AvatarSource& avatars, std::shared_ptr<const richtext::ImageServices> images,
                           std::optional<std::string> authorId)
    : avatars_(avatars), images_(std::move(images)) {
  set_size_request(kSize, kSize);
  set_valign(Gtk::ALIGN_CENTER);
  signal_draw().connect(sigc::mem_fun(*this, &AuthorAvatar::draw));
  platform::spawn(resolve(std::move(authorId)), "avatar");
}

platform::Task<void> AuthorAvatar::resolve(std::optional<std::string> authorId) {
  const auto alive = lifetime_.token();
  std::optional<std::string> url;
  if (authorId && !authorId->empty()) url = co_await avatars_.fetchAvatarUrlFor(*authorId);
  if (!alive) co_return;
  if (!url || url->empty() || !images_ || !images_->fetch) {
    show(Look::person);
    co_return;
  }
  Glib::RefPtr<Gdk::Pixbuf> picture;
  try {
    const std::string bytes = co_await images_->fetch(*url);
    if (!alive) co_return;
    picture = sketch::decodeImage(std::vector<uint8_t>(bytes.begin(), bytes.end()), avatarLimits());
  } catch (const platform::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::line("avatar", std::string("picture not fetched: ") + e.what());
  }
  if (!alive) co_return;
  if (!picture) {
    show(Look::person);
    co_return;
  }
  // Kept at twice the size for sharp edges, the shorter side filling the circle.
  const double scale = kSize * 2.0 / std::min(picture->get_width(), picture->get_height());
  show(Look::picture, picture->scale_simple(std::max(1, static_cast<int>(picture->get_width() * scale)),
                                            std::max(1, static_cast<int>(picture->get_height() * scale)),
                                            Gdk::INTERP_BILINEAR));
}

void AuthorAvatar::show(Look look, Glib::RefPtr<Gdk::Pixbuf> picture) {
  look_ = look;
  picture_ = std::move(picture);
  queue_draw();
}

bool AuthorAvatar::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (look_ == Look::pending) return true;
  const double r = kSize / 2.0;
  cr->arc(r, r, r, 0, 2 * M_PI);
  cr->clip();
  if (look_ == Look::picture && picture_) {
    cr->scale(0.5, 0.5);
    Gdk::Cairo::set_source_pixbuf(cr, picture_, (kSize * 2 - picture_->get_width()) / 2.0,
                                  (kSize * 2 - picture_->get_height()) / 2.0);
    cr->paint();
    return true;
  }
  cr->set_source_rgb(0x2A / 255.0, 0x2A / 255.0, 0x2A / 255.0);
  cr->paint();
  cr->set_source_rgb(0.85, 0.85, 0.85);
  cr->arc(r, r * 0.75, r * 0.32, 0, 2 * M_PI);
  cr->fill();
  cr->arc(r, r * 1.85, r * 0.62, M_PI, 2 * M_PI);
  cr->fill();
  return true;
}

}  // namespace tamlo::detail
