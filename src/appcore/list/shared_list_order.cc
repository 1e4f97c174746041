/*
 * Orders the lists shared with the user by a stored id sequence, and after each drop writes back
 * the ids of all lists as now shown. The ids read by storedSharedListOrder feed
 * applySharedListOrder.
 */
#include "list/shared_list_order.h"

#include <algorithm>
#include <unordered_map>

namespace tamlo {

std::vector<models::SharedListMeta> applySharedListOrder(std::vector<models::SharedListMeta> lists,
                                                         const std::vector<std::string>& order) {
  if (order.empty()) return lists;
  std::unordered_map<std::string, size_t> rank;
  // emplace keeps the first rank of an id that appears twice in order.
  for (size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);
  // Known ids move to the front, unknown ones to the back; both groups keep their arrival order.
  std::stable_partition(lists.begin(), lists.end(), [&](const auto& l) { return rank.count(l.id) != 0; });
  const auto ranked =
      std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return !rank.count(l.id); });
  // Order [b, a] with lists [a, c, b]: the partition gives [a, b, c] and the sort gives [b, a, c].
  // Only the ranked front is sorted, so rank[] finds every id it is asked for.
  std::stable_sort(lists.begin(), ranked,
                   [&](const auto& a, const auto& b) { return rank[a.id] < rank[b.id]; });
  return lists;
}

bool reorderSharedLists(std::vector<models::SharedListMeta>& lists, int oldIndex, int newIndex,
                        platform::PreferenceStore& store) {
  if (oldIndex < 0 || oldIndex >= static_cast<int>(lists.size())) return false;
  // newIndex counts slots before removal. Moving 0 to slot 3 of four lists inserts at index 2,
  // after the old item 2.
  if (oldIndex < newIndex) --newIndex;
  auto moved = std::move(lists[static_cast<size_t>(oldIndex)]);
  lists.erase(lists.begin() + oldIndex);
  // A newIndex outside the list lands at the nearest end instead of failing.
  newIndex = std::clamp(newIndex, 0, static_cast<int>(lists.size()));
  lists.insert(lists.begin() + newIndex, std::move(moved));
  std::vector<std::string> ids;
  ids.reserve(lists.size());
  for (const auto& l : lists) ids.push_back(l.id);
  // The whole current sequence is written, so lists never ordered before are fixed in their shown
  // place.
  store.setStringList(kSharedListOrderKey, ids);
  return true;
}

std::vector<std::string> storedSharedListOrder(const platform::PreferenceStore& store) {
  // Nothing stored reads as an empty order, which applySharedListOrder returns unchanged.
  return store.getStringList(kSharedListOrderKey).value_or(std::vector<std::string>{});
}

}  // namespace tamlo
