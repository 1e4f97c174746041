// Pictures asked for by key (a person, an address) by many circles at once:
// one load per key, however many ask while it runs, and every later ask
// gets the settled answer at once.
#pragma once

#include <gdkmm/pixbuf.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/task.h"

namespace tamlo::widgets {

class PictureRequests {
 public:
  using Picture = Glib::RefPtr<Gdk::Pixbuf>;
  // Null: the key gave no picture.
  using Done = std::function<void(Picture)>;
  using Load = std::function<platform::Task<Picture>(std::string key)>;
  explicit PictureRequests(Load load);

  // An empty key answers null at once.
  void request(const std::string& key, Done done);

 private:
  struct Entry {
    bool settled = false;
    Picture picture;
    std::vector<Done> waiting;
  };
  platform::Task<void> resolve(std::string key);

  Load load_;
  std::map<std::string, Entry> entries_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::widgets
