/*
 * Picture loads are merged by key. The first request for a key spawns resolve, requests made while
 * it runs queue their callbacks, and later requests are answered from the settled entry.
 */
#include "widgets/picture_requests.h"

namespace tamlo::widgets {

PictureRequests::PictureRequests(Load load) : load_(std::move(load)) {}

void PictureRequests::request(const std::string& key, Done done) {
  if (key.empty()) {
    done({});
    return;
  }
  auto [it, added] = entries_.try_emplace(key);
  if (it->second.settled) {
    done(it->second.picture);
    return;
  }
  it->second.waiting.push_back(std::move(done));
  if (added) platform::spawn(resolve(key), "picture");
}

platform::Task<void> PictureRequests::resolve(std::string key) {
  const auto alive = lifetime_.token();
  auto picture = co_await load_(key);
  // If the owner went away during the await, entries_ is not touched.
  if (!alive) co_return;
  auto& entry = entries_[key];
  entry.settled = true;
  entry.picture = picture;
  // A callback may ask again (a rebuilt circle): take the list first.
  auto waiting = std::move(entry.waiting);
  entry.waiting.clear();
  for (auto& done : waiting) done(picture);
}

}  // namespace tamlo::widgets
