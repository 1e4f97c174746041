// The pictures of note authors for one page: every separator of an author
// shares one address lookup and one fetch of the bytes, even while the
// first one is still under way.
#pragma once

#include <gdkmm/pixbuf.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "detail/avatar_source.h"
#include "platform/task.h"
#include "widgets/picture_requests.h"

namespace tamlo::richtext {
struct ImageServices;
}

namespace tamlo::detail {

class AuthorPictures {
 public:
  static constexpr int kSize = 16;
  // Null: nobody has a picture (the person shows).
  using Done = std::function<void(Glib::RefPtr<Gdk::Pixbuf>)>;
  // images: how the picture's bytes are fetched; null shows the person.
  AuthorPictures(AvatarSource& avatars, std::shared_ptr<const richtext::ImageServices> images);

  // Calls done with the author's picture, scaled for a kSize circle, or null
  // when there is none or it cannot be read: at once when it is known, else
  // when the one lookup for that author ends.
  void request(const std::optional<std::string>& authorId, Done done);

 private:
  platform::Task<Glib::RefPtr<Gdk::Pixbuf>> load(std::string authorId);

  AvatarSource& avatars_;
  std::shared_ptr<const richtext::ImageServices> images_;
  platform::Lifetime lifetime_;
  widgets::PictureRequests requests_;
};

}  // namespace tamlo::detail
