// The pictures of teams and members by their avatar address, and the round
// avatar that shows one: the letter circle first, the picture once it is
// fetched and read, the letter for good when it cannot be.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/task.h"
#include "widgets/picture_requests.h"

namespace tamlo::teams {

class TeamPictures {
 public:
  // The bytes behind an address; throws when they cannot be fetched.
  using Fetch = std::function<platform::Task<std::string>(std::string url)>;
  // Null: the address gave no picture.
  using Done = std::function<void(Glib::RefPtr<Gdk::Pixbuf>)>;
  explicit TeamPictures(Fetch fetch);

  // Calls done with the picture at url: at once when it is known, else when
  // the one fetch for that address ends. Every address is fetched once.
  void request(const std::string& url, Done done);

 private:
  platform::Task<Glib::RefPtr<Gdk::Pixbuf>> load(std::string url);

  Fetch fetch_;
  platform::Lifetime lifetime_;
  widgets::PictureRequests requests_;
};

// A circle of `size` pixels: `letter` until the picture at `url` arrives,
// the picture scaled to cover the circle after. No pictures or an empty url:
// the letter only.
class PictureAvatar : public Gtk::Stack {
 public:
  PictureAvatar(Gtk::Widget& letter, int size, const std::shared_ptr<TeamPictures>& pictures,
                const std::string& url);
  bool showsPicture() const { return static_cast<bool>(picture_); }

 private:
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);

  int size_;
  Gtk::DrawingArea circle_;
  Glib::RefPtr<Gdk::Pixbuf> picture_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::teams
