/*
 * Turns the rows answered for a share token into what the read-only share page shows, and derives
 * the colours of its rows. shareTokenView reads every wire row, picks one row as the list, and
 * keeps only that list's direct children, ordered by sort order, as title-and-flag nodes. The two
 * colour helpers blend the theme's top and bottom colours down the list and darken done rows.
 */
#include "sharing/share_token_view.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "models/task_rows.h"
#include "theme/color.h"

namespace tamlo::sharing {
namespace {

namespace task_rows = models::rows;

// Notes and details never reach this page.
TodoNodePtr entryNode(const task_rows::TodoRow& row) {
  // Missing fields fall back to empty text, not a list, not done, not a favourite and theme 0.
  return TodoNode::make(row.requireId(), row.text.valueOr(""), row.isList.valueOr(false),
                        {.isDone = row.isDone.valueOr(false),
                         .isFavorite = row.isFavorite.valueOr(false),
                         .themeIndex = row.themeIndex.valueOr(0)});
}

}  // namespace

ShareTokenView shareTokenView(const std::optional<Rows>& wire) {
  ShareTokenView view;
  // A null answer and an empty one both mean the token matched nothing.
  if (!wire || wire->empty()) {
    view.notFound = true;
    return view;
  }
  std::vector<task_rows::TodoRow> all;
  for (const auto& row : *wire) all.push_back(task_rows::readTodoRow(row));
  std::unordered_set<std::string> parents;
  for (const auto& row : all) {
    // The id check runs on every row before any root is picked.
    row.requireId();
    parents.insert(row.parentId.valueOr(""));
  }
  // Root is the first row whose id some row names as its parent: rows A (no parent) and B (parent
  // A) give parents {"", A}, so A is chosen.
  const auto root =
      std::find_if(all.begin(), all.end(), [&](const auto& r) { return parents.count(r.requireId()); });
  const task_rows::TodoRow& list = root == all.end() ? all.front() : *root;
  const std::string& listId = list.requireId();
  std::vector<const task_rows::TodoRow*> entries;
  for (const auto& row : all) {
    // A row naming itself as parent is not its own entry.
    if (row.parentId.valueOr("") == listId && row.requireId() != listId) entries.push_back(&row);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->sortOrderOrZero() < b->sortOrderOrZero(); });
  view.title = list.text.valueOr("");
  view.themeIndex = list.themeIndex.valueOr(0);
  for (const auto* row : entries) view.items.push_back(entryNode(*row));
  return view;
}

theme::Argb shareTokenEntryColor(const theme::NodeColorPair& pair, std::size_t index, std::size_t count) {
  // Example: index 2 of 5 gives t = 2/4 = 0.5; a single entry gives 0, which avoids dividing by
  // zero.
  const double t = count > 1 ? static_cast<double>(index) / static_cast<double>(count - 1) : 0.0;
  return theme::lerpColor(pair.top, pair.bottom, t);
}

theme::Argb shareTokenDoneColor(theme::Argb rowColor) {
  // The target black keeps the row's own alpha, so only the colour darkens.
  return theme::lerpColor(rowColor, theme::argb(theme::alphaOf(rowColor), 0, 0, 0), 0.45);
}

}  // namespace tamlo::sharing
