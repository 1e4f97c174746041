/*
 * Serializes a member's queued changes to a shared list as JSON, merges a change the backend
 * refused as stale onto the stored row group by group, and applies backend rows to an in-memory
 * task tree. mergeStaleRow weighs each field group of the member's row against its base and the
 * stored row. The tree helpers find nodes breadth-first from the list root and insert children at
 * a clamped sort_order index.
 */
#include "sharing/shared_rows.h"

#include <algorithm>
#include <deque>

#include "models/task_rows.h"

namespace tamlo::sharing {
namespace {

namespace task_rows = models::rows;
using Json = nlohmann::ordered_json;

// The pointer points into row and is nullptr when the column is absent.
const Json* field(const Json& row, const std::string& name) {
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &*it;
}

// The group's values of a row, absent columns as null.
Json groupOf(const Json& row, const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const auto& name : names) {
    const Json* value = field(row, name);
    // An absent column and an explicit null give the same value, so they compare equal in the
    // merge.
    out.push_back(value ? *value : Json());
  }
  return out;
}

// True when any one column is present, so a row carrying only sort_order still counts for the
// place group.
bool hasGroup(const Json& row, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return row.contains(n); });
}

struct Found {
  TodoNode* node = nullptr;
  TodoNode* parent = nullptr;
};

// Breadth-first, so with duplicate ids the shallowest match wins; the root is returned with a null
// parent and a miss gives both null.
Found find(TodoNode& list, const std::string& id) {
  if (list.id == id) return {&list, nullptr};
  std::deque<TodoNode*> queue{&list};
  while (!queue.empty()) {
    TodoNode* parent = queue.front();
    queue.pop_front();
    for (auto& child : parent->children) {
      if (child->id == id) return {child.get(), parent};
      queue.push_back(child.get());
    }
  }
  return {};
}

// Also true when id is the node's own id, since find() matches the starting node.
bool isBelow(TodoNode& node, const std::string& id) {
  return find(node, id).node != nullptr;
}

// Only columns the row carries are copied, so omitted ones keep the tree's values; the stamp is
// taken only when positive.
void takeFields(TodoNode& node, const TodoNode& from, const Json& row) {
  if (row.contains("text")) node.text = from.text;
  if (row.contains("is_done")) node.isDone = from.isDone;
  if (row.contains("is_favorite")) node.isFavorite = from.isFavorite;
  if (row.contains("theme_index")) node.themeIndex = from.themeIndex;
  if (row.contains("details")) node.details = from.details;
  if (row.contains("due_at")) node.dueAt = from.dueAt;
  if (row.contains("billable")) node.billable = from.billable;
  if (from.updatedAt > 0) node.updatedAt = from.updatedAt;
}

}  // namespace

std::string SharedRowsPayload::toJson() const {
  Json out;
  out["list_id"] = listId;
  out["owner_id"] = ownerId;
  out["list_title"] = listTitle;
  Json items = Json::array();
  for (const auto& change : rows) {
    Json item;
    item["row"] = change.row;
    // A missing base is written as null, and parse() reads a non-object base back as none.
    item["base"] = change.base ? *change.base : Json();
    item["changed_at"] = change.changedAtMs;
    items.push_back(std::move(item));
  }
  out["rows"] = std::move(items);
  return out.dump();
}

std::optional<SharedRowsPayload> SharedRowsPayload::parse(const std::string& text) {
  // Parsing without exceptions yields a discarded value for bad text, which is not an object and
  // so gives none.
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object() || !json.value("list_id", Json()).is_string() ||
      !json.value("owner_id", Json()).is_string() || !json.value("rows", Json()).is_array())
    return std::nullopt;
  SharedRowsPayload payload;
  payload.listId = json["list_id"];
  payload.ownerId = json["owner_id"];
  // A title of the wrong type becomes empty instead of rejecting the payload.
  payload.listTitle =
      json.value("list_title", Json()).is_string() ? json["list_title"].get<std::string>() : "";
  for (const auto& item : json["rows"]) {
    // One malformed item rejects the whole payload.
    if (!item.is_object() || !item.value("row", Json()).is_object() ||
        !item["row"].value("id", Json()).is_string())
      return std::nullopt;
    SharedRowChange change;
    change.row = item["row"];
    if (item.value("base", Json()).is_object()) change.base = item["base"];
    // A missing or non-integer time reads as 0.
    change.changedAtMs =
        item.value("changed_at", Json()).is_number_integer() ? item["changed_at"].get<int64_t>() : 0;
    payload.rows.push_back(std::move(change));
  }
  return payload;
}

const std::vector<std::vector<std::string>>& sharedRowFieldGroups() {
  // Parent and order form one group, so a place is taken or kept whole.
  static const std::vector<std::vector<std::string>> groups = {{"parent_id", "sort_order"},
                                                               {"text"},
                                                               {"is_list"},
                                                               {"is_done"},
                                                               {"is_favorite"},
                                                               {"theme_index"},
                                                               {"details"},
                                                               {"due_at"},
                                                               {"billable"}};
  return groups;
}

MergedRow mergeStaleRow(const Json& mine, const std::optional<Json>& base, const Json& stored,
                        int64_t changedAtMs, int64_t storedAtMs) {
  MergedRow merged{stored, false, {}};
  for (const auto& names : sharedRowFieldGroups()) {
    // A column the member's row leaves out keeps the stored value.
    if (!hasGroup(mine, names)) continue;
    const Json m = groupOf(mine, names), s = groupOf(stored, names);
    if (m == s) continue;
    // Without a base both sides count as changed.
    const bool memberChanged = !base || m != groupOf(*base, names);
    const bool ownerChanged = !base || s != groupOf(*base, names);
    if (!memberChanged) continue;
    // Example: base text "a", member "b", stored "c", member at 100 ms, stored at 200 ms: the
    // stored "c" stays and "text" is reported lost. With equal times the member wins.
    if (ownerChanged && changedAtMs < storedAtMs) {
      // A group is named by its first column, for example "parent_id" for the place.
      merged.lost.push_back(names.front());
      continue;
    }
    for (const auto& name : names)
      if (const Json* value = field(mine, name)) merged.row[name] = *value;
    merged.differs = true;
  }
  return merged;
}

Json canonicalSharedRow(const nlohmann::json& stored, const std::string& listId, const std::string& ownerId) {
  const task_rows::TodoRow row = task_rows::readTodoRow(stored);
  const TodoNodePtr node = task_rows::sharedNodeFromRow(row);
  // The list's own root row and its task rows are rebuilt by different row builders; a task row
  // without a parent id gets an empty one.
  if (node->id == listId) return task_rows::toWire(task_rows::sharedListRow(*node));
  return task_rows::toWire(
      task_rows::sharedPushRow(*node, row.parentId.valueOr(""), row.sortOrderOrZero(), ownerId));
}

int64_t sharedRowStampMs(const nlohmann::json& stored) {
  const auto stamp = task_rows::readTodoRow(stored).updatedAt.get();
  // For example, 1,234,567 µs gives 1234 ms.
  return stamp ? stamp->micros / 1000 : 0;
}

bool takeRowIntoTree(TodoNode& list, const Json& row) {
  const std::string id = row.value("id", std::string());
  Found at = find(list, id);
  if (!at.node) return false;
  const TodoNodePtr from = task_rows::sharedNodeFromRow(task_rows::readTodoRow(row));
  takeFields(*at.node, *from, row);
  // The root never moves, and a row without a string parent_id keeps its place; its fields are
  // still taken.
  if (!at.parent || !row.contains("parent_id") || !row["parent_id"].is_string()) return true;
  const std::string parentId = row["parent_id"];
  TodoNode* parent = find(list, parentId).node;
  // Moving under the node itself or its own descendant would cut the subtree off the tree, so the
  // place is left as it is.
  if (!parent || isBelow(*at.node, parentId)) return true;
  auto& siblings = at.parent->children;
  const auto it =
      std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == at.node; });
  // This copy keeps the node alive across the erase.
  TodoNodePtr keep = *it;
  siblings.erase(it);
  const int64_t order = row.value("sort_order", int64_t{0});
  // The index is clamped after the erase: a sort_order of 7 under 3 children inserts at 3, the
  // end, and a negative one at 0.
  const auto index =
      static_cast<std::size_t>(std::clamp<int64_t>(order, 0, static_cast<int64_t>(parent->children.size())));
  parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(index), std::move(keep));
  return true;
}

bool addRowToTree(TodoNode& list, const Json& row) {
  const std::string id = row.value("id", std::string());
  // Refused for an empty id, an id already in the tree, or a missing or non-string parent_id.
  if (id.empty() || find(list, id).node || !row.contains("parent_id") || !row["parent_id"].is_string())
    return false;
  TodoNode* parent = find(list, row["parent_id"].get<std::string>()).node;
  if (!parent) return false;
  TodoNodePtr node = task_rows::sharedNodeFromRow(task_rows::readTodoRow(row));
  const int64_t order = row.value("sort_order", int64_t{0});
  const auto index =
      static_cast<std::size_t>(std::clamp<int64_t>(order, 0, static_cast<int64_t>(parent->children.size())));
  parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
  return true;
}

bool removeFromTree(TodoNode& list, const std::string& id) {
  Found at = find(list, id);
  // The root has no parent and is never removed.
  if (!at.node || !at.parent) return false;
  std::erase_if(at.parent->children, [&](const auto& c) { return c.get() == at.node; });
  return true;
}

}  // namespace tamlo::sharing
