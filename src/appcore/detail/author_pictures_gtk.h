// The pictures of note authors for one page: every separator of an author
// shares one address lookup and one fetch of the bytes, even while the
// first one is still under way.
#pragma once

#include <gdkmm/pixbuf.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detail/avatar_source.h"
#include "platform/task.h"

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
  struct Entry {
    bool settled = false;
    Glib::RefPtr<Gdk::Pixbuf> picture;
    std::vector<Done> waiting;
  };
  platform::Task<void> resolve(std::string authorId);
  platform::Task<Glib::RefPtr<Gdk::Pixbuf>> load(std::string authorId);

  AvatarSource& avatars_;
  std::shared_ptr<const richtext::ImageServices> images_;
  std::map<std::string, Entry> entries_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::detail
