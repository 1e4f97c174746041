#include "sharing/share_token_view.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "theme/color.h"

namespace tamlo::sharing {
namespace {

std::string parentOf(const nlohmann::json& row) {
  const auto it = row.find("parent_id");
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string idOf(const nlohmann::json& row) {
  const auto it = row.find("id");
  if (!row.is_object() || it == row.end() || !it->is_string())
    throw std::runtime_error("a row without an id");
  return it->get<std::string>();
}

int64_t intOr(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

bool flag(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

std::string textOf(const nlohmann::json& row) {
  const auto it = row.find("text");
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Notes and details never reach this page.
TodoNodePtr entryNode(const nlohmann::json& row) {
  return TodoNode::make(idOf(row), textOf(row), flag(row, "is_list"),
                        {.isDone = flag(row, "is_done"),
                         .isFavorite = flag(row, "is_favorite"),
                         .themeIndex = intOr(row, "theme_index")});
}

}  // namespace

ShareTokenView shareTokenView(const std::optional<Rows>& rows) {
  ShareTokenView view;
  if (!rows || rows->empty()) {
    view.notFound = true;
    return view;
  }
  std::unordered_set<std::string> parents;
  for (const auto& row : *rows) {
    idOf(row);
    parents.insert(parentOf(row));
  }
  const auto root =
      std::find_if(rows->begin(), rows->end(), [&](const auto& r) { return parents.count(idOf(r)); });
  const nlohmann::json& list = root == rows->end() ? rows->front() : *root;
  const std::string listId = idOf(list);
  std::vector<const nlohmann::json*> entries;
  for (const auto& row : *rows) {
    if (parentOf(row) == listId && idOf(row) != listId) entries.push_back(&row);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return intOr(*a, "sort_order") < intOr(*b, "sort_order");
  });
  view.title = textOf(list);
  view.themeIndex = intOr(list, "theme_index");
  for (const auto* row : entries) view.items.push_back(entryNode(*row));
  return view;
}

theme::Argb shareTokenEntryColor(const theme::NodeColorPair& pair, std::size_t index, std::size_t count) {
  const double t = count > 1 ? static_cast<double>(index) / static_cast<double>(count - 1) : 0.0;
  return theme::lerpColor(pair.top, pair.bottom, t);
}

theme::Argb shareTokenDoneColor(theme::Argb rowColor) {
  return theme::lerpColor(rowColor, theme::argb(theme::alphaOf(rowColor), 0, 0, 0), 0.45);
}

}  // namespace tamlo::sharing
