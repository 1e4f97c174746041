#include "teams/team_pictures_gtk.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "sketch/sketch_pad.h"
#include "teams/team_service.h"

namespace tamlo::teams {

TeamPictures::TeamPictures(Fetch fetch)
    : fetch_(std::move(fetch)), requests_([this](std::string url) { return load(std::move(url)); }) {}

void TeamPictures::request(const std::string& url, Done done) {
  if (!fetch_) {
    done({});
    return;
  }
  requests_.request(url, std::move(done));
}

platform::Task<Glib::RefPtr<Gdk::Pixbuf>> TeamPictures::load(std::string url) {
  const auto alive = lifetime_.token();
  try {
    const std::string bytes = co_await fetch_(url);
    if (!alive) co_return Glib::RefPtr<Gdk::Pixbuf>();
    // Only the raster types a team picture may have, told by its bytes: an
    // address may name anything, an SVG or a page included.
    if (!BackendTeamService::pictureType(bytes)) {
      log::line("teams", "picture not shown: not a PNG, JPEG, GIF or WebP picture");
      co_return Glib::RefPtr<Gdk::Pixbuf>();
    }
    co_return sketch::decodeImage(std::vector<uint8_t>(bytes.begin(), bytes.end()), sketch::avatarLimits());
  } catch (const platform::CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::line("teams", std::string("picture not fetched: ") + e.what());
  }
  co_return Glib::RefPtr<Gdk::Pixbuf>();
}

PictureAvatar::PictureAvatar(Gtk::Widget& letter, int size, const std::shared_ptr<TeamPictures>& pictures,
                             const std::string& url)
    : size_(size) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  add(letter);
  circle_.set_size_request(size, size);
  circle_.signal_draw().connect(sigc::mem_fun(*this, &PictureAvatar::draw));
  add(circle_);
  set_visible_child(letter);
  if (!pictures) return;
  pictures->request(url, [this, alive = lifetime_.token()](Glib::RefPtr<Gdk::Pixbuf> picture) {
    if (!alive || !picture) return;
    // Kept at twice the size for sharp edges, the shorter side filling the circle.
    const double scale = size_ * 2.0 / std::min(picture->get_width(), picture->get_height());
    picture_ = picture->scale_simple(
        std::max(1, static_cast<int>(std::lround(picture->get_width() * scale))),
        std::max(1, static_cast<int>(std::lround(picture->get_height() * scale))), Gdk::INTERP_BILINEAR);
    circle_.show();
    set_visible_child(circle_);
  });
}

bool PictureAvatar::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!picture_) return false;
  const double r = size_ / 2.0;
  cr->arc(r, r, r, 0, 2 * M_PI);
  cr->clip();
  cr->scale(0.5, 0.5);
  Gdk::Cairo::set_source_pixbuf(cr, picture_, (size_ * 2 - picture_->get_width()) / 2.0,
                                (size_ * 2 - picture_->get_height()) / 2.0);
  cr->paint();
  return true;
}

}  // namespace tamlo::teams
