/*
 * Backs SystemClock timers with GLib timeout and idle sources whose data is a Pending owned by the
 * pending_ map. FakeClock timers sit in an ordered map and fire only from advance().
 */
#include "platform/clock.h"

#include <glib.h>

#include <vector>

namespace tamlo::platform {

struct SystemClock::Pending {
  SystemClock* owner;
  TimerId id;
  guint source = 0;
  std::function<void()> callback;
};

struct PendingAccess {
  static gboolean fire(gpointer data) {
    auto* p = static_cast<SystemClock::Pending*>(data);
    SystemClock* owner = p->owner;
    auto it = owner->pending_.find(p->id);
    // The map decides whether a timer fires: an id no longer in it runs nothing.
    if (it == owner->pending_.end()) return G_SOURCE_REMOVE;
    // Taken out of the map before the callback runs, so the callback may schedule or cancel, even
    // its own id, without freeing the Pending it runs from.
    std::unique_ptr<SystemClock::Pending> keep = std::move(it->second);
    owner->pending_.erase(it);
    keep->source = 0;
    auto cb = std::move(keep->callback);
    if (cb) cb();
    return G_SOURCE_REMOVE;
  }
};

SystemClock::SystemClock() = default;

SystemClock::~SystemClock() {
  for (auto& [id, p] : pending_) {
    // Removing every live source keeps fire from reaching a destroyed clock.
    if (p->source) g_source_remove(p->source);
  }
}

int64_t SystemClock::nowMs() const {
  return g_get_real_time() / 1000;
}

TimerId SystemClock::schedule(int64_t delayMs, std::function<void()> callback) {
  return add(delayMs, std::move(callback));
}

TimerId SystemClock::whenIdle(std::function<void()> callback) {
  return add(std::nullopt, std::move(callback));
}

TimerId SystemClock::add(std::optional<int64_t> delayMs, std::function<void()> callback) {
  auto p = std::make_unique<Pending>();
  p->owner = this;
  p->id = next_++;
  p->callback = std::move(callback);
  if (delayMs) {
    // Negative delays fire at once and large ones are cut to the guint range: -5 gives 0, 10 gives
    // 10.
    guint interval = *delayMs <= 0 ? 0 : static_cast<guint>(std::min<int64_t>(*delayMs, G_MAXUINT));
    p->source = g_timeout_add(interval, &PendingAccess::fire, p.get());
  } else {
    p->source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &PendingAccess::fire, p.get(), nullptr);
  }
  TimerId id = p->id;
  pending_.emplace(id, std::move(p));
  return id;
}

void SystemClock::cancel(TimerId id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  if (it->second->source) g_source_remove(it->second->source);
  pending_.erase(it);
}

TimerId FakeClock::schedule(int64_t delayMs, std::function<void()> callback) {
  TimerId id = next_++;
  timers_.emplace(std::make_pair(now_ + std::max<int64_t>(delayMs, 0), id), std::move(callback));
  return id;
}

void FakeClock::cancel(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void FakeClock::advance(int64_t ms) {
  const int64_t target = now_ + ms;
  // Looks at the earliest timer again on each turn, so one scheduled by a callback and due by
  // target fires in the same call. At 0, advance(7) fires a 5 ms timer and then the 1 ms timer it
  // schedules, at 5 and at 6.
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto node = timers_.extract(timers_.begin());
    now_ = node.key().first;
    if (node.mapped()) node.mapped()();
  }
  now_ = target;
}

}  // namespace tamlo::platform
