/*
 * Finds the chain of lists from the root down to the list that directly holds a task, and turns it
 * into the stored list context: the innermost and outermost list ids and names, all the ids in
 * order, and the names joined with a separator.
 */
#include "times/list_context.h"

#include <utility>
#include <vector>

namespace tamlo::times {
namespace {

using Path = std::vector<std::pair<std::string, std::string>>;  // (id, text)

// This is a depth-first search. Each list entered is pushed and is popped again on backtrack, so
// on success path holds the chain outermost first. Non-list children are only compared by id and
// are never searched.
bool findInLists(const TodoNode& parent, std::string_view taskId, Path& path) {
  for (const auto& child : parent.children) {
    if (!child) continue;
    if (child->isList) {
      path.emplace_back(child->id, child->text);
      if (findInLists(*child, taskId, path)) return true;
      path.pop_back();
    } else if (child->id == taskId) {
      return true;
    }
  }
  return false;
}

std::string joinTexts(const Path& path) {
  std::string out;
  for (const auto& [id, text] : path) {
    if (!out.empty()) out += " \u203A ";
    out += text;
  }
  return out;
}

}  // namespace

models::ListContext resolveListContext(const TodoNode& root, std::string_view taskId) {
  Path path;
  models::ListContext context;
  if (!findInLists(root, taskId, path)) return context;
  std::vector<std::string> ids;
  ids.reserve(path.size());
  for (const auto& step : path) ids.push_back(step.first);
  context.listHierarchyIds = std::move(ids);
  // An empty path means the task sits at the top level, so only the empty id list is set.
  if (path.empty()) return context;
  context.listId = path.back().first;
  context.listName = path.back().second;
  context.rootListId = path.front().first;
  context.rootListName = path.front().second;
  context.listHierarchy = joinTexts(path);
  return context;
}

}  // namespace tamlo::times
