#include "list/title_index.h"

#include <algorithm>
#include <string_view>

#include "platform/text.h"

namespace tamlo {

TitleIndex TitleIndex::of(const TodoNode& root, bool lists) {
  // Views into the tree while it is read; sorted and made distinct before
  // anything is copied, as most titles of a large tree are met once.
  std::vector<std::string_view> titles;
  std::vector<std::pair<const TodoNode*, int>> stack{{&root, 0}};
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxTreeDepth) continue;
    for (const auto& c : n->children) {
      if (!c) continue;
      if (c->isList == lists) titles.emplace_back(c->text);
      stack.emplace_back(c.get(), depth + 1);
    }
  }
  std::sort(titles.begin(), titles.end());
  titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
  TitleIndex index;
  index.entries_.reserve(titles.size());
  for (const auto title : titles) index.entries_.emplace_back(std::string(title), foldForSearch(title));
  return index;
}

std::vector<std::string> TitleIndex::suggest(const SearchQuery& query, size_t limit) const {
  std::vector<std::string> out;
  for (const auto& [title, folded] : entries_) {
    if (out.size() == limit) break;
    if (folded.find(query.folded()) == std::string::npos) continue;
    if (foldForSearch(trimText(title)) == query.folded()) continue;
    out.push_back(title);
  }
  return out;
}

}  // namespace tamlo
