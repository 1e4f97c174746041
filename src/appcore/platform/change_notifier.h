// Listeners of a stateful service, and subscriptions that end with their
// owner. Every service that screens watch derives from ChangeNotifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tamlo {

using ListenerId = uint64_t;

// Listeners of a stateful service. A listener removed while listeners are being
// notified is not called any more; one added then is called from the next
// notification on.
class ChangeNotifier {
 public:
  ChangeNotifier();
  virtual ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  ListenerId addListener(std::function<void()> listener);
  // Removing an unknown id does nothing.
  void removeListener(ListenerId id);
  size_t listenerCount() const;

  struct State;

 protected:
  void notifyListeners();

 private:
  friend class ListenerSubscription;
  std::shared_ptr<State> state_;
};

// Removes its listener when it goes away; safe when the notifier went first.
class ListenerSubscription {
 public:
  ListenerSubscription() = default;
  ListenerSubscription(ChangeNotifier& notifier, std::function<void()> listener);
  ~ListenerSubscription();
  ListenerSubscription(ListenerSubscription&& other) noexcept;
  ListenerSubscription& operator=(ListenerSubscription&& other) noexcept;
  ListenerSubscription(const ListenerSubscription&) = delete;
  ListenerSubscription& operator=(const ListenerSubscription&) = delete;
  void reset();

 private:
  std::weak_ptr<ChangeNotifier::State> state_;
  ListenerId id_ = 0;
};

}  // namespace tamlo
