#include "sync/sync_tree.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include "platform/log.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::sync {
namespace {

void sortTrashNewestFirst(TodoNode& root) {
  std::stable_sort(root.trashBin.begin(), root.trashBin.end(),
                   [](const TrashedItem& a, const TrashedItem& b) { return a.deletedAt > b.deletedAt; });
}

void removeChild(TodoNode& parent, const std::string& id) {
  auto& kids = parent.children;
  kids.erase(std::remove_if(kids.begin(), kids.end(), [&](const TodoNodePtr& c) { return c->id == id; }),
             kids.end());
}

// ---- full pull ------------------------------------------------------------------

// A row that finds no parent: a team row goes to the root (its parent is
// one the user cannot read); a personal one is an orphan.
struct Placed {
  TodoNodePtr node;
  int64_t sortOrder;
  std::string parentId;
};

std::vector<Placed> placeRows(std::vector<TodoRow> rows) {
  std::vector<Placed> placed;
  placed.reserve(rows.size());
  for (auto& row : rows) {
    auto node = nodeFromRow(row);
    if (!row.sortOrder.hasValue()) throw models::MapReadError("row without sort_order");
    placed.push_back({std::move(node), *row.sortOrder, row.requireParentId()});
  }
  // Ties by id, as the delta pull orders them.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    return a.node->id < b.node->id;
  });
  return placed;
}

void linkNodes(TodoNode& root, const std::vector<Placed>& placed) {
  std::unordered_map<std::string, TodoNodePtr> byId;
  for (const auto& p : placed) byId[p.node->id] = p.node;
  int64_t dropped = 0;
  for (const auto& p : placed) {
    if (p.parentId == kRootId) {
      root.children.push_back(p.node);
    } else if (auto parent = byId.find(p.parentId); parent != byId.end() && parent->second != p.node) {
      parent->second->children.push_back(p.node);
    } else if (p.node->ownerTeamId) {
      root.children.push_back(p.node);
    } else {
      ++dropped;
    }
  }
  if (dropped > 0) {
    log::raw("[sync] buildTree dropped " + std::to_string(dropped) + " orphan(s) of " +
             std::to_string(placed.size()) +
             " rows \u2014 a complete fetch should produce none; suspect an incomplete result");
  }
}

std::unordered_set<std::string> idsBelow(const TodoNode& root) {
  std::unordered_set<std::string> ids;
  std::vector<const TodoNode*> stack{&root};
  while (!stack.empty()) {
    const TodoNode* node = stack.back();
    stack.pop_back();
    for (const auto& c : node->children) {
      ids.insert(c->id);
      stack.push_back(c.get());
    }
  }
  return ids;
}

// A node both in the tree and in the bin would be one task twice, and a
// restore would make two nodes of one id. Its active row is the later write
// (the trash wrote a deleted marker beside the bin row), so the bin row is
// stale: left out here, and tombstoned by the next push since its id stays
// among the known trash ids.
void fillBin(TodoNode& root, const std::vector<TrashRow>& trash) {
  const auto inTree = idsBelow(root);
  for (const auto& row : trash) {
    try {
      if (row.id.hasValue() && inTree.count(*row.id)) continue;
      if (auto entry = trashEntryFromRow(row)) root.trashBin.push_back(std::move(*entry));
    } catch (const std::exception& e) {
      log::raw("[sync] unreadable trash row " + row.id.valueOr("?") + ", skipping: " + e.what());
    }
  }
  sortTrashNewestFirst(root);
}

// Drafts first, then sealed notes newest first, each by their number.
int compareNoteRows(const NoteRow& a, const NoteRow& b) {
  const int64_t sa = a.sortOrder.valueOr(0), sb = b.sortOrder.valueOr(0);
  if (sa != sb) return sa < sb ? -1 : 1;
  const bool draftA = !a.sealedAt.hasValue(), draftB = !b.sealedAt.hasValue();
  if (draftA != draftB) return draftA ? -1 : 1;
  if (!draftA && *a.sealedAt != *b.sealedAt) return *a.sealedAt > *b.sealedAt ? -1 : 1;
  return a.requireId().compare(b.requireId()) < 0 ? -1 : (a.requireId() == b.requireId() ? 0 : 1);
}

// ---- delta pull -------------------------------------------------------------------

// The root's children are numbered per owning team (a row's sort_order counts
// only the siblings of its own team), the other nodes' children by index.
bool numberedPerTeam(const TodoNode& parent) {
  return parent.id == kRootId;
}

// The node's number among its parent's children, as the push numbers it.
std::optional<int64_t> placeOf(const TodoNode& parent, const TodoNode& node) {
  int64_t n = 0;
  for (const auto& c : parent.children) {
    if (c.get() == &node) return n;
    if (!numberedPerTeam(parent) || c->ownerTeamId == node.ownerTeamId) ++n;
  }
  return std::nullopt;
}

}  // namespace

TodoNodePtr buildTree(std::vector<TodoRow> todos, const std::vector<TrashRow>& trash) {
  TodoNodePtr root = makeEmptyRoot();
  if (todos.empty() && trash.empty()) return root;
  std::vector<TodoRow> others;
  others.reserve(todos.size());
  bool metaSeen = false;
  for (auto& row : todos) {
    if (row.isRootMeta()) {
      if (!metaSeen) applyRootMeta(*root, row);
      metaSeen = true;
      continue;
    }
    others.push_back(std::move(row));
  }
  linkNodes(*root, placeRows(newestRowOfEachId(std::move(others))));
  groupRootChildrenByOwner(*root);
  fillBin(*root, trash);
  return root;
}

void attachNotes(TodoNode& root, std::vector<NoteRow> notes) {
  // Two writers of one team note leave two rows of one id: the newest counts.
  std::vector<NoteRow> rows = newestRowOfEachId(std::move(notes));
  for (const auto& row : rows) {
    row.requireId();
    row.requireTodoId();
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const NoteRow& a, const NoteRow& b) { return compareNoteRows(a, b) < 0; });
  std::unordered_map<std::string, std::vector<NoteEntry>> byTask;
  for (const auto& row : rows) {
    if (!isEmptyDraft(row)) byTask[*row.todoId].push_back(noteFromRow(row));
  }
  std::vector<TodoNode*> stack{&root};
  while (!stack.empty()) {
    TodoNode* node = stack.back();
    stack.pop_back();
    if (auto it = byTask.find(node->id); it != byTask.end()) node->notes = normalizeNoteOrder(it->second);
    for (size_t i = node->children.size(); i-- > 0;) stack.push_back(node->children[i].get());
  }
}

void groupRootChildrenByOwner(TodoNode& root) {
  auto& kids = root.children;
  if (kids.size() < 2) return;
  if (std::none_of(kids.begin(), kids.end(),
                   [](const TodoNodePtr& c) { return c->ownerTeamId.has_value(); })) {
    return;
  }
  std::vector<TodoNodePtr> personal;
  std::vector<std::string> teamOrder;
  std::unordered_map<std::string, std::vector<TodoNodePtr>> byTeam;
  for (auto& c : kids) {
    if (!c->ownerTeamId) {
      personal.push_back(c);
      continue;
    }
    auto& group = byTeam[*c->ownerTeamId];
    if (group.empty()) teamOrder.push_back(*c->ownerTeamId);
    group.push_back(c);
  }
  kids = std::move(personal);
  for (const auto& t : teamOrder) {
    for (auto& c : byTeam[t]) kids.push_back(std::move(c));
  }
}

// ---- ordering ------------------------------------------------------------------------

SiblingNumbers numberChildren(const TodoNode& parent) {
  SiblingNumbers out;
  out.reserve(parent.children.size());
  if (!numberedPerTeam(parent)) {
    for (size_t i = 0; i < parent.children.size(); ++i) out[parent.children[i]->id] = static_cast<int64_t>(i);
    return out;
  }
  std::map<std::optional<std::string>, int64_t> counters;
  for (const auto& c : parent.children) out[c->id] = counters[c->ownerTeamId]++;
  return out;
}

// Inserting each row beside the siblings a device happens to hold made three
// devices order one server state three ways, and each then sent its own
// numbers. The number a child had before the pull is the server's while it
// is in sync (and the device's own intent while its change is unsent).
void orderLikeAFullPull(TodoNode& parent, const SiblingNumbers& before,
                        const std::unordered_map<std::string, int64_t>& pulled) {
  struct Keyed {
    int64_t number;
    TodoNodePtr node;
  };
  auto keyed = [&](const TodoNodePtr& c, int64_t fallback) {
    if (auto p = pulled.find(c->id); p != pulled.end()) return Keyed{p->second, c};
    if (auto b = before.find(c->id); b != before.end()) return Keyed{b->second, c};
    return Keyed{fallback, c};
  };
  auto less = [](const Keyed& a, const Keyed& b) {
    return a.number != b.number ? a.number < b.number : a.node->id < b.node->id;
  };
  auto& kids = parent.children;
  // Each owner group of the root keeps the slots it holds among the others.
  std::map<std::optional<std::string>, std::vector<size_t>> slots;
  for (size_t i = 0; i < kids.size(); ++i) {
    slots[numberedPerTeam(parent) ? kids[i]->ownerTeamId : std::nullopt].push_back(i);
  }
  for (const auto& [_, at] : slots) {
    std::vector<Keyed> group;
    group.reserve(at.size());
    for (size_t k = 0; k < at.size(); ++k) group.push_back(keyed(kids[at[k]], static_cast<int64_t>(k)));
    std::stable_sort(group.begin(), group.end(), less);
    for (size_t k = 0; k < at.size(); ++k) kids[at[k]] = std::move(group[k].node);
  }
}

void insertAtSortOrder(TodoNode& parent, TodoNodePtr node, int64_t sortOrder) {
  auto& kids = parent.children;
  if (!numberedPerTeam(parent)) {
    int64_t at = std::clamp<int64_t>(sortOrder, 0, static_cast<int64_t>(kids.size()));
    kids.insert(kids.begin() + at, std::move(node));
    return;
  }
  // Before the team sibling that holds that number now, else after the
  // team's last child (at the end when it has none).
  int64_t seen = 0;
  size_t at = kids.size();
  std::optional<size_t> afterLast;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (kids[i]->ownerTeamId != node->ownerTeamId) continue;
    if (seen == std::max<int64_t>(sortOrder, 0)) {
      at = i;
      break;
    }
    ++seen;
    afterLast = i + 1;
  }
  if (at == kids.size() && afterLast) at = *afterLast;
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
}

// ---- the live tree ----------------------------------------------------------------------

LiveTree::LiveTree(TodoNode& root) : root_(root) {
  indexSubtree(root_);
}

TodoNode* LiveTree::find(const std::string& id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second.get();
}

TodoNode* LiveTree::parentOf(const std::string& id) const {
  auto it = parentOf_.find(id);
  return it == parentOf_.end() ? nullptr : it->second;
}

void LiveTree::indexSubtree(TodoNode& top) {
  std::vector<TodoNode*> stack{&top};
  while (!stack.empty()) {
    TodoNode* node = stack.back();
    stack.pop_back();
    for (size_t i = node->children.size(); i-- > 0;) {
      auto& child = node->children[i];
      byId_[child->id] = child;
      parentOf_[child->id] = node;
      stack.push_back(child.get());
    }
  }
}

void LiveTree::forgetSubtree(const TodoNode& top) {
  std::vector<const TodoNode*> stack{&top};
  while (!stack.empty()) {
    const TodoNode* node = stack.back();
    stack.pop_back();
    for (const auto& child : node->children) {
      byId_.erase(child->id);
      parentOf_.erase(child->id);
      stack.push_back(child.get());
    }
  }
}

bool LiveTree::wouldMoveBelowItself(const TodoNode& node, TodoNode* target) const {
  for (TodoNode* up = target; up && up != &root_; up = parentOf(up->id)) {
    if (up == &node) return true;
  }
  return false;
}

bool LiveTree::applyActiveRow(const TodoRow& row) {
  const std::string& id = row.requireId();
  const std::string& parentId = row.requireParentId();
  const bool deleted = row.deleted();
  if (row.isRootMeta()) {
    if (!deleted) applyRootMeta(root_, row);
    return true;
  }
  if (deleted) {
    TodoNode* parent = parentOf(id);
    if (!parent) return true;
    if (auto n = byId_.find(id); n != byId_.end()) forgetSubtree(*n->second);
    removeChild(*parent, id);
    byId_.erase(id);
    parentOf_.erase(id);
    return true;
  }
  TodoNode* target = parentId == kRootId ? &root_ : find(parentId);
  if (!target) return false;
  auto existing = byId_.find(id);
  if (existing == byId_.end()) {
    addNode(row, *target);
    return true;
  }
  // Moving a node below its own subtree would cut it off from the tree.
  if (wouldMoveBelowItself(*existing->second, target)) return false;
  moveNode(existing->second, row, *target);
  return true;
}

// A node in the bin comes back from there, with the children and notes its
// bin copy holds.
void LiveTree::addNode(const TodoRow& row, TodoNode& target) {
  const std::string& id = *row.id;
  auto inBin = std::find_if(root_.trashBin.begin(), root_.trashBin.end(),
                            [&](const TrashedItem& e) { return e.node && e.node->id == id; });
  TodoNodePtr node;
  if (inBin != root_.trashBin.end()) {
    node = inBin->node;
    updateNodeFromRow(*node, row);
    root_.trashBin.erase(inBin);
  } else {
    node = nodeFromRow(row);
  }
  insertAtSortOrder(target, node, row.sortOrderOrZero());
  byId_[id] = node;
  parentOf_[id] = &target;
  indexSubtree(*node);
}

void LiveTree::moveNode(const TodoNodePtr& node, const TodoRow& row, TodoNode& target) {
  const std::string& id = node->id;
  const int64_t sortOrder = row.sortOrderOrZero();
  updateNodeFromRow(*node, row);
  TodoNode* current = parentOf(id);
  if (current == &target) {
    auto& kids = target.children;
    auto it = std::find_if(kids.begin(), kids.end(), [&](const TodoNodePtr& c) { return c->id == id; });
    if (it != kids.end() && placeOf(target, **it) != sortOrder) {
      kids.erase(it);
      insertAtSortOrder(target, node, sortOrder);
    }
    return;
  }
  if (current) removeChild(*current, id);
  insertAtSortOrder(target, node, sortOrder);
  parentOf_[id] = &target;
}

void LiveTree::adoptAtRoot(const TodoRow& row) {
  auto node = nodeFromRow(row);
  insertAtSortOrder(root_, node, row.sortOrderOrZero());
  byId_[node->id] = node;
  parentOf_[node->id] = &root_;
}

bool LiveTree::applyTrashRow(const TrashRow& row) {
  const std::string& id = row.requireId();
  auto removeEntries = [&] {
    auto& bin = root_.trashBin;
    bin.erase(std::remove_if(bin.begin(), bin.end(),
                             [&](const TrashedItem& e) { return e.node && e.node->id == id; }),
              bin.end());
  };
  if (row.deleted()) {
    removeEntries();
    return true;
  }
  std::optional<TrashedItem> entry;
  try {
    entry = trashEntryFromRow(row);
  } catch (const std::exception& e) {
    log::error("sync", "unreadable trash row " + row.id.valueOr("?") + ", skipping", e.what());
    return false;
  }
  if (!entry) return false;
  removeEntries();
  root_.trashBin.push_back(std::move(*entry));
  return true;
}

bool LiveTree::applyNoteRow(const NoteRow& row) {
  const std::string& id = row.requireId();
  TodoNode* node = find(row.requireTodoId());
  if (!node) return false;
  auto removeNote = [&] {
    auto& notes = node->notes;
    notes.erase(std::remove_if(notes.begin(), notes.end(), [&](const NoteEntry& e) { return e.id == id; }),
                notes.end());
  };
  if (row.deleted()) {
    removeNote();
    return true;
  }
  if (isEmptyDraft(row)) return false;
  NoteEntry note = noteFromRow(row);
  removeNote();
  int64_t at = std::clamp<int64_t>(row.sortOrder.valueOr(0), 0, static_cast<int64_t>(node->notes.size()));
  node->notes.insert(node->notes.begin() + at, std::move(note));
  node->notes = normalizeNoteOrder(node->notes);
  return true;
}

}  // namespace tamlo::sync
