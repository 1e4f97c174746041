// Pure logic the screens share: the arithmetic of the five-page axis of the
// main screen, reordering inside a filtered view, and a one-entry memo.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamlo {

// Pages sit at whole positions: 0 trash, 1 templates, 2 list, 3 tasks, 4 times.
class PageAxis {
 public:
  static constexpr int kTrash = 0;
  static constexpr int kTemplates = 1;
  static constexpr int kList = 2;
  static constexpr int kDue = 3;
  static constexpr int kTimes = 4;
  static constexpr int kLastPage = 4;
  // A release faster than this (logical pixels per second) flings one page on.
  static constexpr double kFlingVelocity = 300;
  // A slower release settles one page on only past this share of a page.
  static constexpr double kSettleShare = 0.4;

  // The nearest page (halves away from zero), within 0..4.
  static int pageOf(double position);
  // Reveal factors of the side pages, each within 0..1.
  static double trashAt(double position);
  static double vorlagenAt(double position);
  static double dueAt(double position);
  static double timesAt(double position);
  // The position after a horizontal drag of dragDelta pixels over a view
  // width pixels wide; unchanged when the width is not positive.
  static double advance(double position, double dragDelta, double width);
  // The page to animate to when a swipe that began on startPage ends at
  // position with velocity (negative when the finger moves left).
  static int settle(int startPage, double position, double velocity);
};

// A pushed page's swipe back: the share of the page's width dragged so far
// (rightward positive). Only a rightward swipe past a quarter of the width,
// or a rightward fling, closes the page.
class BackSwipe {
 public:
  static constexpr double kCloseShare = 0.25;
  void drag(double dx, double width);
  // The swipe ended with velocity (px/s): whether the page closes.
  bool end(double velocity);
  void cancel() { fraction_ = 0; }
  double fraction() const { return fraction_; }

 private:
  double fraction_ = 0;
};

namespace visible_order_detail {
template <class T>
const void* identity(T* p) {
  return p;
}
template <class T>
const void* identity(const std::shared_ptr<T>& p) {
  return p.get();
}
template <class T>
const void* identity(const std::unique_ptr<T>& p) {
  return p.get();
}
}  // namespace visible_order_detail

// Writes the visible items, in their new order, into the slots of full that
// hold visible items; hidden items keep their slots. Items are matched by
// identity (the object pointed to). Visible entries that are not in full, or
// that repeat, are passed over, so full always keeps exactly its own items.
template <class FullItem, class VisibleItem>
void applyVisibleOrder(std::vector<FullItem>& full, const std::vector<VisibleItem>& visible) {
  using visible_order_detail::identity;
  if (visible.empty()) return;
  std::unordered_map<const void*, size_t> indexInFull;
  for (size_t i = 0; i < full.size(); ++i) indexInFull.emplace(identity(full[i]), i);
  std::vector<size_t> order;  // indices into full, in the new visible order
  std::vector<bool> taken(full.size(), false);
  for (const auto& item : visible) {
    const auto it = indexInFull.find(identity(item));
    if (it == indexInFull.end() || taken[it->second]) continue;
    taken[it->second] = true;
    order.push_back(it->second);
  }
  std::vector<size_t> slots = order;  // the visible slots, in list order
  std::sort(slots.begin(), slots.end());
  std::vector<FullItem> moved;
  moved.reserve(order.size());
  for (size_t index : order) moved.push_back(std::move(full[index]));
  for (size_t k = 0; k < slots.size(); ++k) full[slots[k]] = std::move(moved[k]);
}

// Moves the visible item at from to the drop gap to (counted before the item
// is removed) and writes the result back into full. visible is changed too.
template <class FullItem, class VisibleItem>
void moveWithinVisible(std::vector<FullItem>& full, std::vector<VisibleItem>& visible, int from, int to) {
  const int count = static_cast<int>(visible.size());
  if (from < 0 || from >= count) return;
  const int target = std::clamp(from < to ? to - 1 : to, 0, count - 1);
  if (target == from) return;
  VisibleItem item = std::move(visible[from]);
  visible.erase(visible.begin() + from);
  visible.insert(visible.begin() + target, std::move(item));
  applyVisibleOrder(full, visible);
}

// A one-entry cache: the built value while the key stays equal.
template <class Key, class Value>
class WidgetMemo {
 public:
  template <class Build>
  const Value& get(const Key& key, Build&& build) {
    if (!cached_ || !(cached_->first == key)) cached_.emplace(key, std::forward<Build>(build)());
    return cached_->second;
  }
  void clear() { cached_.reset(); }

 private:
  std::optional<std::pair<Key, Value>> cached_;
};

}  // namespace tamlo
