// The distinct titles of a tree, folded once, for the add row's suggestions:
// each key typed then scans folded text instead of walking and folding the
// whole tree again.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tree/todo_node.h"
#include "widgets/rules/search_fold.h"

namespace tamlo {

class TitleIndex {
 public:
  // The lists' titles, or the tasks', below root (depth-limited as the tree is).
  static TitleIndex of(const TodoNode& root, bool lists);
  // Up to limit titles containing the query, in title order, leaving out the
  // one the query already spells.
  std::vector<std::string> suggest(const SearchQuery& query, size_t limit) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // title, folded; by title
};

}  // namespace tamlo
