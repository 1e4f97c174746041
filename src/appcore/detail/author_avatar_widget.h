// The 16-pixel picture of a note's author in the note separators: empty
// until the address is known, then the picture cut to a circle, or a dark
// grey circle with a person when there is none or it cannot be read.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "detail/avatar_source.h"
#include "platform/task.h"

namespace tamlo::richtext {
struct ImageServices;
}

namespace tamlo::detail {

class AuthorAvatar : public Gtk::DrawingArea {
 public:
  static constexpr int kSize = 16;
  // images: how the picture's bytes are fetched; null shows the person.
  AuthorAvatar(AvatarSource& avatars, std::shared_ptr<const richtext::ImageServices> images,
               std::optional<std::string> authorId);

  enum class Look { pending, person, picture };
  Look look() const { return look_; }

 private:
  platform::Task<void> resolve(std::optional<std::string> authorId);
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);
  void show(Look look, Glib::RefPtr<Gdk::Pixbuf> picture = {});

  AvatarSource& avatars_;
  std::shared_ptr<const richtext::ImageServices> images_;
  Look look_ = Look::pending;
  Glib::RefPtr<Gdk::Pixbuf> picture_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::detail
