/*
 * Keeps the listeners in a State that the notifier owns and that subscriptions reach only through
 * a weak pointer, so a subscription that outlives its notifier finds nothing to remove.
 * Notification walks a copy of the list and checks membership again before each call.
 */
#include "platform/change_notifier.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace tamlo {

struct ChangeNotifier::State {
  struct Entry {
    ListenerId id;
    // Held by a shared pointer so the snapshot keeps a function alive while it runs, even if the
    // listener removes itself.
    std::shared_ptr<std::function<void()>> fn;
  };
  std::vector<Entry> entries;
  ListenerId next = 1;

  void remove(ListenerId id) {
    std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
  }
  bool has(ListenerId id) const {
    return std::any_of(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
  }
};

ChangeNotifier::ChangeNotifier() : state_(std::make_shared<State>()) {}
ChangeNotifier::~ChangeNotifier() = default;

ListenerId ChangeNotifier::addListener(std::function<void()> listener) {
  // Ids start at 1 and only grow, so 0 never names a listener and marks an empty subscription.
  ListenerId id = state_->next++;
  state_->entries.push_back({id, std::make_shared<std::function<void()>>(std::move(listener))});
  return id;
}

void ChangeNotifier::removeListener(ListenerId id) {
  state_->remove(id);
}

size_t ChangeNotifier::listenerCount() const {
  return state_->entries.size();
}

void ChangeNotifier::notifyListeners() {
  // Listeners may add or remove listeners, or drop this notifier's last owner.
  std::shared_ptr<State> state = state_;
  // A copy, so listeners added during the walk are first reached by the next notification.
  std::vector<State::Entry> snapshot = state->entries;
  for (const State::Entry& e : snapshot) {
    // Skips a listener that an earlier one removed in this round.
    if (!state->has(e.id)) continue;
    try {
      (*e.fn)();
    } catch (...) {
      // One failing listener must not keep the others from hearing the change.
      log::line("notifier", "listener failed: " + describeError(std::current_exception()));
    }
  }
}

ListenerSubscription::ListenerSubscription(ChangeNotifier& notifier, std::function<void()> listener)
    : state_(notifier.state_), id_(notifier.addListener(std::move(listener))) {}

ListenerSubscription::~ListenerSubscription() {
  reset();
}

ListenerSubscription::ListenerSubscription(ListenerSubscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

ListenerSubscription& ListenerSubscription::operator=(ListenerSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ListenerSubscription::reset() {
  // When the notifier is already gone there is nothing left to remove.
  if (auto state = state_.lock()) state->remove(id_);
  state_.reset();
  id_ = 0;
}

}  // namespace tamlo
