/*
 * Builds a linear-probing hash table of positions over the given id views, and answers each lookup
 * by probing from the id's hash to the next empty slot.
 */
#include "tree/id_index.h"

#include <functional>

namespace tamlo {

IdIndex::IdIndex(std::vector<std::string_view> ids) : ids_(std::move(ids)) {
  // With 100 ids the capacity doubles from 16 to 256, the first power of two of at least 200.
  size_t capacity = 16;
  while (capacity < ids_.size() * 2) capacity <<= 1;  // at most half full: short probes
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  const std::hash<std::string_view> hash;
  for (size_t i = 0; i < ids_.size(); ++i) {
    size_t s = hash(ids_[i]) & mask_;
    while (slots_[s] != 0 && ids_[slots_[s] - 1] != ids_[i]) s = (s + 1) & mask_;
    // A later equal id stops at the first one's slot and is skipped, so the first position wins.
    if (slots_[s] == 0) slots_[s] = static_cast<uint32_t>(i + 1);
  }
}

int64_t IdIndex::find(std::string_view id) const {
  // An empty slot always exists, since at most half the slots are used, so the probe ends.
  for (size_t s = std::hash<std::string_view>{}(id)&mask_; slots_[s] != 0; s = (s + 1) & mask_) {
    if (ids_[slots_[s] - 1] == id) return static_cast<int64_t>(slots_[s]) - 1;
  }
  return -1;
}

std::vector<std::string_view> idViews(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

}  // namespace tamlo
