/*
 * Draws one author's round picture. The constructor asks the shared AuthorPictures for it. The
 * reply moves look_ from pending to picture, or to person when null, and queues a redraw. draw
 * paints nothing while pending.
 */
#include "detail/author_avatar_widget.h"

#include <cmath>

#include "widgets/circle_picture.h"

namespace tamlo::detail {

AuthorAvatar::AuthorAvatar(std::shared_ptr<AuthorPictures> pictures, std::optional<std::string> authorId)
    : pictures_(std::move(pictures)) {
  set_size_request(kSize, kSize);
  set_valign(Gtk::ALIGN_CENTER);
  signal_draw().connect(sigc::mem_fun(*this, &AuthorAvatar::draw));
  pictures_->request(authorId, [this, alive = lifetime_.token()](Glib::RefPtr<Gdk::Pixbuf> picture) {
    // The token keeps a reply that arrives after the widget is destroyed from touching it.
    if (alive) show(std::move(picture));
  });
}

void AuthorAvatar::show(Glib::RefPtr<Gdk::Pixbuf> picture) {
  look_ = picture ? Look::picture : Look::person;
  picture_ = std::move(picture);
  queue_draw();
}

bool AuthorAvatar::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (look_ == Look::pending) return true;
  // With kSize 16, r = 8. The head is a disc at (8, 6) of radius 2.56. The shoulders are the upper
  // half of a disc at (8, 14.8) of radius 4.96, cut by the circular clip.
  const double r = kSize / 2.0;
  cr->arc(r, r, r, 0, 2 * M_PI);
  cr->clip();
  if (look_ == Look::picture && picture_) {
    widgets::paintInCircle(cr, picture_, kSize);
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
