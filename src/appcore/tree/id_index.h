// Positions of ids in a list, found through one flat open-addressed table:
// the 100 000 ids of a large tree are indexed without an allocation per id,
// which a node-based map spends most of its time on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamlo {

class IdIndex {
 public:
  // The texts the views point into must outlive the index; of equal ids the
  // first one counts.
  explicit IdIndex(std::vector<std::string_view> ids);
  // The position of id in the list, or -1 when it is absent.
  int64_t find(std::string_view id) const;
  bool contains(std::string_view id) const { return find(id) >= 0; }
  size_t size() const { return ids_.size(); }

 private:
  std::vector<std::string_view> ids_;
  std::vector<uint32_t> slots_;  // position + 1; 0 marks an empty slot
  size_t mask_ = 0;
};

std::vector<std::string_view> idViews(const std::vector<std::string>& ids);

}  // namespace tamlo
