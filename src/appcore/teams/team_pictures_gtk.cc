/*
 * Fetches avatar pictures through a caller-given fetch and shows them in round avatars.
 * TeamPictures sends each address through its PictureRequests, whose loader is load: it awaits the
 * bytes, decodes them, and answers a null picture on any failure but cancellation. PictureAvatar
 * starts its stack on the letter and switches to the drawn circle only when a non-null picture
 * reaches it while it still lives.
 */
#include "teams/team_pictures_gtk.h"

#include "platform/log.h"
#include "sketch/sketch_pad_page.h"
#include "widgets/circle_picture.h"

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
    // When the service's lifetime ended during the awaited fetch, nothing is decoded and the
    // answer is null.
    if (!alive) co_return Glib::RefPtr<Gdk::Pixbuf>();
    co_return sketch::decodeAvatar(bytes);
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
  // The token lets a picture that arrives after this avatar is gone do nothing instead of touching
  // its members.
  pictures->request(url, [this, alive = lifetime_.token()](Glib::RefPtr<Gdk::Pixbuf> picture) {
    if (!alive || !picture) return;
    picture_ = widgets::coverCircle(picture, size_);
    circle_.show();
    set_visible_child(circle_);
  });
}

bool PictureAvatar::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!picture_) return false;
  widgets::paintInCircle(cr, picture_, size_);
  return true;
}

}  // namespace tamlo::teams
