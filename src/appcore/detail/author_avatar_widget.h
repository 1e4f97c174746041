// The 16-pixel picture of a note's author in the note separators: empty
// until the picture is known, then the picture cut to a circle, or a dark
// grey circle with a person when there is none or it cannot be read.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "detail/author_pictures_gtk.h"
#include "platform/task.h"

namespace tamlo::detail {

class AuthorAvatar : public Gtk::DrawingArea {
 public:
  static constexpr int kSize = AuthorPictures::kSize;
  // pictures: shared by the page's separators, one lookup per author.
  AuthorAvatar(std::shared_ptr<AuthorPictures> pictures, std::optional<std::string> authorId);

  enum class Look { pending, person, picture };
  Look look() const { return look_; }

 private:
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);
  void show(Glib::RefPtr<Gdk::Pixbuf> picture);

  std::shared_ptr<AuthorPictures> pictures_;
  Look look_ = Look::pending;
  Glib::RefPtr<Gdk::Pixbuf> picture_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::detail
