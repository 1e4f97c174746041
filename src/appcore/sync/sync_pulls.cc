// Full pull with tree reconstruction, and the delta pull.
#include <algorithm>
#include <unordered_set>

#include "app/local_tree_scan.h"
#include "models/map_read.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "sync/sync_service.h"
#include "sync/sync_time.h"
#include "teams/team_access.h"
#include "tree/todo_tree_ops.h"

namespace tamlo {

using platform::Task;
using platform::backend::BoundQuery;

namespace {

using Json = nlohmann::ordered_json;

bool isRootMeta(const Json& row) {
  auto id = row.find("id");
  auto parent = row.find("parent_id");
  return id != row.end() && parent != row.end() && *id == "root" && *parent == "__root_meta__";
}

std::string requireText(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) throw models::MapReadError(std::string("row lacks a text ") + key);
  return it->get<std::string>();
}

int64_t intOrZero(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return 0;
  if (!it->is_number_integer())
    throw models::MapReadError(std::string("row column ") + key + " is no integer");
  return it->get<int64_t>();
}

bool isDeleted(const Json& row) {
  auto it = row.find("is_deleted");
  if (it == row.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw models::MapReadError("row column is_deleted is no boolean");
  return it->get<bool>();
}

// The row's stamp in microseconds; nullopt when it is not a readable text.
std::optional<int64_t> stampMicros(const Json& row) {
  auto it = row.find("updated_at");
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return sync_time::parseIsoMicros(it->get<std::string>());
}

void removeChild(TodoNode& parent, const std::string& id) {
  auto& kids = parent.children;
  kids.erase(std::remove_if(kids.begin(), kids.end(), [&](const TodoNodePtr& c) { return c->id == id; }),
             kids.end());
}

void sortTrashNewestFirst(TodoNode& root) {
  std::stable_sort(root.trashBin.begin(), root.trashBin.end(),
                   [](const TrashedItem& a, const TrashedItem& b) { return a.deletedAt > b.deletedAt; });
}

std::vector<std::string> trashIdsOf(const TodoNode& root) {
  std::vector<std::string> ids;
  for (const auto& e : root.trashBin) {
    if (e.node) ids.push_back(e.node->id);
  }
  return ids;
}

PageFetch scopedPages(const char* table, std::function<void(BoundQuery&)> filters) {
  return SyncService::pagesOf([table, filters = std::move(filters)]() {
    SyncService::_beforeRead(table);
    BoundQuery q = SyncService::rest().from(table);
    q.select("*");
    filters(q);
    return q;
  });
}

}  // namespace

// ---- reconstruction --------------------------------------------------------------

SyncRows SyncService::_dedupeRowsByIdNewestWins(const SyncRows& rows) {
  std::unordered_map<std::string, size_t> place;
  SyncRows out;
  std::vector<int64_t> stamps;
  for (const auto& row : rows) {
    auto id = row.find("id");
    if (id == row.end() || id->is_null()) continue;
    std::string key = id->is_string() ? id->get<std::string>() : id->dump();
    // Microseconds: two writers of one row within a millisecond still order.
    int64_t ms = stampMicros(row).value_or(0);
    auto it = place.find(key);
    if (it == place.end()) {
      place.emplace(key, out.size());
      out.push_back(row);
      stamps.push_back(ms);
    } else if (ms >= stamps[it->second]) {
      out[it->second] = row;
      stamps[it->second] = ms;
    }
  }
  return out;
}

void SyncService::_groupRootChildrenByOwner(TodoNode& root) {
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

TodoNodePtr SyncService::_buildTree(const SyncRows& todos, const SyncRows& trash) {
  TodoNodePtr root = makeEmptyRoot();
  if (todos.empty() && trash.empty()) return root;
  SyncRows others;
  bool metaSeen = false;
  for (const auto& row : todos) {
    if (isRootMeta(row)) {
      if (!metaSeen) _applyRootMeta(*root, row);
      metaSeen = true;
      continue;
    }
    others.push_back(row);
  }
  SyncRows rows = _dedupeRowsByIdNewestWins(others);
  std::unordered_map<std::string, TodoNodePtr> byId;
  struct Placed {
    const Json* row;
    int64_t sortOrder;
    std::string parentId;
  };
  std::vector<Placed> order;
  order.reserve(rows.size());
  for (const auto& row : rows) {
    auto node = _rowToNode(row);
    auto sort = row.find("sort_order");
    if (sort == row.end() || !sort->is_number_integer()) throw models::MapReadError("row without sort_order");
    order.push_back({&row, sort->get<int64_t>(), requireText(row, "parent_id")});
    byId[node->id] = std::move(node);
  }
  // Ties by id, as the delta pull orders them.
  std::stable_sort(order.begin(), order.end(), [](const Placed& a, const Placed& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    return (*a.row)["id"].get_ref<const std::string&>() < (*b.row)["id"].get_ref<const std::string&>();
  });
  int64_t dropped = 0;
  for (const auto& p : order) {
    TodoNodePtr node = byId.at((*p.row)["id"].get<std::string>());
    if (p.parentId == "root") {
      root->children.push_back(node);
    } else if (auto parent = byId.find(p.parentId); parent != byId.end() && parent->second != node) {
      parent->second->children.push_back(node);
    } else if (node->ownerTeamId) {
      root->children.push_back(node);
    } else {
      ++dropped;
    }
  }
  if (dropped > 0) {
    log::raw("[sync] buildTree dropped " + std::to_string(dropped) + " orphan(s) of " +
             std::to_string(rows.size()) +
             " rows \u2014 a complete fetch should produce none; suspect an incomplete result");
  }
  _groupRootChildrenByOwner(*root);
  // A node both in the tree and in the bin would be one task twice, and a
  // restore would make two nodes of one id. Its active row is the later
  // write (the trash wrote a deleted marker beside the bin row), so the bin
  // row is stale: left out here, and tombstoned by the next push since its
  // id stays among the known trash ids.
  std::unordered_set<std::string> inTree;
  {
    std::vector<const TodoNode*> stack{root.get()};
    while (!stack.empty()) {
      const TodoNode* node = stack.back();
      stack.pop_back();
      for (const auto& c : node->children) {
        inTree.insert(c->id);
        stack.push_back(c.get());
      }
    }
  }
  for (const auto& row : trash) {
    try {
      auto id = row.find("id");
      if (id != row.end() && id->is_string() && inTree.count(id->get<std::string>())) continue;
      if (auto entry = _rowToTrashEntry(row)) root->trashBin.push_back(std::move(*entry));
    } catch (const std::exception& e) {
      auto id = row.find("id");
      log::raw("[sync] unreadable trash row " +
               (id != row.end() && id->is_string() ? id->get<std::string>() : "?") +
               ", skipping: " + e.what());
    }
  }
  sortTrashNewestFirst(*root);
  return root;
}

int SyncService::_compareNoteRows(const SyncRow& a, const SyncRow& b) {
  int64_t sa = intOrZero(a, "sort_order"), sb = intOrZero(b, "sort_order");
  if (sa != sb) return sa < sb ? -1 : 1;
  auto sealA = a.find("sealed_at"), sealB = b.find("sealed_at");
  bool draftA = sealA == a.end() || sealA->is_null();
  bool draftB = sealB == b.end() || sealB->is_null();
  if (draftA != draftB) return draftA ? -1 : 1;
  if (!draftA) {
    int64_t ta = intOrZero(a, "sealed_at"), tb = intOrZero(b, "sealed_at");
    if (ta != tb) return ta > tb ? -1 : 1;
  }
  std::string ia = requireText(a, "id"), ib = requireText(b, "id");
  return ia.compare(ib) < 0 ? -1 : (ia == ib ? 0 : 1);
}

void SyncService::_attachNotes(TodoNode& root, const SyncRows& noteRows) {
  // Two writers of one team note leave two rows of one id: the newest counts.
  SyncRows rows = _dedupeRowsByIdNewestWins(noteRows);
  for (const auto& row : rows) {
    requireText(row, "id");
    requireText(row, "todo_id");
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Json& a, const Json& b) { return _compareNoteRows(a, b) < 0; });
  std::unordered_map<std::string, std::vector<NoteEntry>> byTask;
  for (const auto& row : rows) {
    if (_isEmptyDraftRow(row)) continue;
    byTask[row["todo_id"].get<std::string>()].push_back(_rowToNote(row));
  }
  std::vector<TodoNode*> stack{&root};
  while (!stack.empty()) {
    TodoNode* node = stack.back();
    stack.pop_back();
    if (auto it = byTask.find(node->id); it != byTask.end()) node->notes = normalizeNoteOrder(it->second);
    for (size_t i = node->children.size(); i-- > 0;) stack.push_back(node->children[i].get());
  }
}

namespace {
// Where the server places a row: its parent_id and sort_order.
using ServerPlace = std::pair<Json, Json>;
using ServerPlaces = std::unordered_map<std::string, ServerPlace>;

ServerPlace placeOfRow(const Json& row) {
  auto parent = row.find("parent_id");
  auto sort = row.find("sort_order");
  return {parent == row.end() ? Json() : *parent, sort == row.end() || sort->is_null() ? Json(0) : *sort};
}

// A node that the tree numbers otherwise than its row on the server (ties of
// sort order, gaps, clamped positions) keeps the server's number in its
// fingerprint, so the next push sends the tree's order and every device and
// every full pull end with the same one. Only where the tree agrees on the
// parent: a team row whose parent the user cannot read sits at the root here,
// and must not be moved there for everyone.
void keepServerOrder(std::map<std::string, std::string>& fps, const ServerPlaces& places,
                     const SyncService::NodeIndex& byId, const SyncService::ParentIndex& parentOf) {
  for (const auto& [id, place] : places) {
    auto node = byId.find(id);
    auto parent = parentOf.find(id);
    auto fp = fps.find("todos:" + id);
    if (node == byId.end() || parent == parentOf.end() || fp == fps.end() || !place.first.is_string() ||
        !place.second.is_number_integer() ||
        place.first.get_ref<const std::string&>() != parent->second->id) {
      continue;
    }
    fp->second =
        SyncService::_nodeRowFingerprint(*node->second, parent->second->id, place.second.get<int64_t>());
  }
}
}  // namespace

// ---- full pull ------------------------------------------------------------------------

Task<TodoNodePtr> SyncService::pullAndReconstruct(std::string deviceId, std::string userId) {
  return _runExclusive<TodoNodePtr>([deviceId = std::move(deviceId), userId = std::move(userId)]() {
    return _pullAndReconstructImpl(deviceId, userId);
  });
}

Task<TodoNodePtr> SyncService::_pullAndReconstructImpl(std::string deviceId, std::string userId) {
  try {
    const auto teams = _teamIds();
    auto todosRead = platform::start(fetchAllPagesComplete(scopedPages("todos",
                                                                       [teams, userId](BoundQuery& q) {
                                                                         q.eq("is_deleted", false);
                                                                         applyOwnerScope(q, teams, userId);
                                                                       }),
                                                           "todos-full"));
    auto trashRead = platform::start(fetchAllPagesComplete(
        scopedPages("todo_trash",
                    [userId](BoundQuery& q) { q.eq("user_id", userId).eq("is_deleted", false); }),
        "todo_trash-full"));
    std::exception_ptr readError;
    SyncRows todos, trash;
    try {
      todos = co_await todosRead;
    } catch (...) {
      readError = std::current_exception();
    }
    try {
      trash = co_await trashRead;
    } catch (...) {
      if (!readError) readError = std::current_exception();
    }
    if (readError) std::rethrow_exception(readError);

    TodoNodePtr root = _buildTree(todos, trash);
    // A tree without its notes would look complete but lose them: fail instead.
    PageFetch notePages = scopedPages("todo_notes", [teams, userId](BoundQuery& q) {
      q.eq("is_deleted", false);
      applyOwnerScope(q, teams, userId);
    });
    SyncRows notes = co_await fetchAllPagesComplete(std::move(notePages), "todo_notes-full");
    _attachNotes(*root, notes);

    std::vector<std::string> trashIds;
    for (const auto& row : trash) {
      auto id = row.find("id");
      if (id != row.end() && id->is_string()) trashIds.push_back(id->get<std::string>());
    }
    _writeKnownTrashIds(userId, trashIds);

    std::optional<int64_t> newest;
    std::string newestText;
    for (const SyncRows* list : {&todos, &trash, &notes}) {
      for (const auto& row : *list) {
        auto micros = stampMicros(row);
        if (micros && (!newest || *micros > *newest)) {
          newest = micros;
          newestText = row["updated_at"].get<std::string>();
        }
      }
    }
    if (newest) _writeWatermark(userId, newestText);
    _writeLastPullTeams(userId, teams);
    auto fps = _computeFingerprintsFromTree(*root, userId, deviceId);
    {
      ServerPlaces places;
      std::unordered_map<std::string, int64_t> placeStamp;  // the newest row of an id counts
      for (const auto& row : todos) {
        auto id = row.find("id");
        if (id == row.end() || !id->is_string() || isRootMeta(row)) continue;
        const int64_t stamp = stampMicros(row).value_or(0);
        auto [it, fresh] = placeStamp.try_emplace(id->get<std::string>(), stamp);
        if (!fresh && stamp < it->second) continue;
        it->second = stamp;
        places[it->first] = placeOfRow(row);
      }
      NodeIndex byId;
      ParentIndex parentOf;
      _indexTree(*root, byId, parentOf);
      keepServerOrder(fps, places, byId, parentOf);
    }
    _saveFingerprints(userId, fps);
    co_return root;
  } catch (const std::exception&) {
    // The caller sees only the missing tree.
    co_return nullptr;
  }
}

// ---- delta pull ---------------------------------------------------------------------

void SyncService::_indexSubtree(TodoNode& top, NodeIndex& byId, ParentIndex& parentOf) {
  std::vector<TodoNode*> stack{&top};
  while (!stack.empty()) {
    TodoNode* node = stack.back();
    stack.pop_back();
    for (size_t i = node->children.size(); i-- > 0;) {
      auto& child = node->children[i];
      byId[child->id] = child;
      parentOf[child->id] = node;
      stack.push_back(child.get());
    }
  }
}

void SyncService::_indexTree(TodoNode& root, NodeIndex& byId, ParentIndex& parentOf) {
  _indexSubtree(root, byId, parentOf);
}

void SyncService::_purgeFromMaps(const TodoNode& top, NodeIndex& byId, ParentIndex& parentOf) {
  std::vector<const TodoNode*> stack{&top};
  while (!stack.empty()) {
    const TodoNode* node = stack.back();
    stack.pop_back();
    for (const auto& child : node->children) {
      byId.erase(child->id);
      parentOf.erase(child->id);
      stack.push_back(child.get());
    }
  }
}

namespace {
// The root's children are numbered per owning team (a row's sort_order counts
// only the siblings of its own team), the other nodes' children by index.
bool numberedPerTeam(const TodoNode& parent) {
  return parent.id == "root";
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

// Sibling numbers as the push builds them: per owning team at the root.
using SiblingNumbers = std::unordered_map<std::string, int64_t>;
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

// Orders the children as a full pull orders them: by the server's number,
// ties by id. Rows of this pull bring their number; every other child keeps
// the number it had before the pull, which is the server's while it is in
// sync (and the device's own intent while its change is unsent). Inserting
// each row beside the siblings a device happens to hold made three devices
// order one server state three ways, and each then sent its own numbers.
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
}  // namespace

void SyncService::_insertAtSortOrder(TodoNode& parent, TodoNodePtr node, int64_t sortOrder) {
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

bool SyncService::_applyActiveRow(TodoNode& root, NodeIndex& byId, ParentIndex& parentOf, SyncRows& deferred,
                                  const SyncRow& row) {
  const std::string id = requireText(row, "id");
  const std::string parentId = requireText(row, "parent_id");
  const bool deleted = isDeleted(row);
  if (id == "root" && parentId == "__root_meta__") {
    if (!deleted) _applyRootMeta(root, row);
    return true;
  }
  if (deleted) {
    auto p = parentOf.find(id);
    if (p == parentOf.end()) return true;
    TodoNode* parent = p->second;
    if (auto n = byId.find(id); n != byId.end()) _purgeFromMaps(*n->second, byId, parentOf);
    removeChild(*parent, id);
    byId.erase(id);
    parentOf.erase(id);
    return true;
  }
  TodoNode* target = nullptr;
  if (parentId == "root") {
    target = &root;
  } else if (auto t = byId.find(parentId); t != byId.end()) {
    target = t->second.get();
  }
  if (!target) {
    deferred.push_back(row);
    return false;
  }
  const int64_t sortOrder = intOrZero(row, "sort_order");
  auto existing = byId.find(id);
  if (existing == byId.end()) {
    auto inBin = std::find_if(root.trashBin.begin(), root.trashBin.end(),
                              [&](const TrashedItem& e) { return e.node && e.node->id == id; });
    TodoNodePtr node;
    if (inBin != root.trashBin.end()) {
      node = inBin->node;
      _updateNodeFields(*node, row);
      root.trashBin.erase(inBin);
    } else {
      node = _rowToNode(row);
    }
    _insertAtSortOrder(*target, node, sortOrder);
    byId[id] = node;
    parentOf[id] = target;
    _indexSubtree(*node, byId, parentOf);
    return true;
  }
  TodoNodePtr node = existing->second;
  // Moving a node below its own subtree would cut it off from the tree.
  for (TodoNode* up = target; up && up != &root;) {
    if (up == node.get()) {
      deferred.push_back(row);
      return false;
    }
    auto p = parentOf.find(up->id);
    up = p == parentOf.end() ? nullptr : p->second;
  }
  _updateNodeFields(*node, row);
  TodoNode* current = parentOf.count(id) ? parentOf[id] : nullptr;
  if (current == target) {
    auto& kids = target->children;
    auto it = std::find_if(kids.begin(), kids.end(), [&](const TodoNodePtr& c) { return c->id == id; });
    if (it != kids.end() && placeOf(*target, **it) != sortOrder) {
      kids.erase(it);
      _insertAtSortOrder(*target, node, sortOrder);
    }
  } else {
    if (current) removeChild(*current, id);
    _insertAtSortOrder(*target, node, sortOrder);
    parentOf[id] = target;
  }
  return true;
}

bool SyncService::_applyTrashRow(TodoNode& root, const SyncRow& row) {
  const std::string id = requireText(row, "id");
  auto removeEntries = [&] {
    root.trashBin.erase(std::remove_if(root.trashBin.begin(), root.trashBin.end(),
                                       [&](const TrashedItem& e) { return e.node && e.node->id == id; }),
                        root.trashBin.end());
  };
  if (isDeleted(row)) {
    removeEntries();
    return true;
  }
  std::optional<TrashedItem> entry;
  try {
    entry = _rowToTrashEntry(row);
  } catch (const std::exception&) {
    return false;
  }
  if (!entry) return false;
  removeEntries();
  root.trashBin.push_back(std::move(*entry));
  return true;
}

bool SyncService::_applyNoteRow(NodeIndex& byId, const SyncRow& row) {
  const std::string id = requireText(row, "id");
  const std::string todoId = requireText(row, "todo_id");
  auto n = byId.find(todoId);
  if (n == byId.end()) return false;
  TodoNode& node = *n->second;
  auto removeNote = [&] {
    node.notes.erase(
        std::remove_if(node.notes.begin(), node.notes.end(), [&](const NoteEntry& e) { return e.id == id; }),
        node.notes.end());
  };
  if (isDeleted(row)) {
    removeNote();
    return true;
  }
  if (_isEmptyDraftRow(row)) return false;
  NoteEntry note = _rowToNote(row);
  removeNote();
  int64_t at = std::clamp<int64_t>(intOrZero(row, "sort_order"), 0, static_cast<int64_t>(node.notes.size()));
  node.notes.insert(node.notes.begin() + at, std::move(note));
  node.notes = normalizeNoteOrder(node.notes);
  return true;
}

void SyncService::_persistLocalTree(const std::string& userId, const TodoNode& root) {
  if (!(*SyncService::environment().preferences)
           .setString(kUserTreeKeyPrefix + userId, encodeTreeDocument(root))) {
    throw std::runtime_error("preference store did not keep the tree");
  }
}

Task<DeltaPullResult> SyncService::pullDelta(std::string deviceId, TodoNodePtr root, std::string userId) {
  return _runExclusive<DeltaPullResult>(
      [deviceId = std::move(deviceId), root = std::move(root), userId = std::move(userId)]() {
        return _pullDeltaImpl(deviceId, root, userId);
      });
}

namespace {
// Asks whether the parent of a team row is a row the user will read in a
// full pull.
Task<bool> parentArrivesWithFullPull(std::string parentId, std::vector<std::string> teams,
                                     std::string userId) {
  try {
    auto q = SyncService::rest().from("todos");
    q.select("id").eq("id", parentId).eq("is_deleted", false);
    SyncService::applyOwnerScope(q, teams, userId);
    q.limit(1);
    SyncRows rows = co_await q.get();
    co_return !rows.empty();
  } catch (const std::exception& e) {
    log::raw("[sync] parent-scope probe failed for " + parentId + ": " + e.what());
    co_return false;
  }
}
// Whether the server holds active child rows or notes of the given nodes
// that the tree lacks. A node that comes back (restored from a bin copy, or
// undeleted by another device) brings only what that copy held; rows added
// beneath it meanwhile keep stamps older than the watermark, so no delta
// would ever bring them.
Task<bool> serverHoldsMoreBeneath(std::vector<std::string> ids, std::vector<std::string> teams,
                                  std::string userId, const SyncService::NodeIndex& byId,
                                  const std::unordered_set<std::string>& noteIdsInPull) {
  constexpr size_t kSlice = 150;
  for (size_t start = 0; start < ids.size(); start += kSlice) {
    std::vector<std::string> slice(
        ids.begin() + static_cast<std::ptrdiff_t>(start),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + kSlice)));
    SyncService::_beforeRead("todos");
    auto kids = SyncService::rest().from("todos");
    kids.select("id").inFilter("parent_id", slice).eq("is_deleted", false);
    SyncService::applyOwnerScope(kids, teams, userId);
    SyncRows rows = co_await kids.get();
    for (const auto& row : rows) {
      if (!byId.count(requireText(row, "id"))) co_return true;
    }
    SyncService::_beforeRead("todo_notes");
    auto notes = SyncService::rest().from("todo_notes");
    notes.select("*").inFilter("todo_id", slice).eq("is_deleted", false);
    SyncService::applyOwnerScope(notes, teams, userId);
    rows = co_await notes.get();
    for (const auto& row : rows) {
      if (SyncService::_isEmptyDraftRow(row) || noteIdsInPull.count(requireText(row, "id"))) continue;
      auto node = byId.find(requireText(row, "todo_id"));
      if (node == byId.end()) continue;
      const std::string id = requireText(row, "id");
      const auto& have = node->second->notes;
      if (std::none_of(have.begin(), have.end(), [&](const NoteEntry& n) { return n.id == id; }))
        co_return true;
    }
  }
  co_return false;
}

}  // namespace

Task<DeltaPullResult> SyncService::_pullDeltaImpl(std::string deviceId, TodoNodePtr rootPtr,
                                                  std::string userId) {
  const DeltaPullResult fullPull{0, 0, 0, std::nullopt, true};
  if (_teamScopeChanged(userId)) co_return fullPull;
  auto watermark = _readWatermark(userId);
  if (!watermark) co_return fullPull;
  const std::string W = *watermark;
  try {
    TodoNode& root = *rootPtr;
    const auto teams = _teamIds();
    auto todosRead = platform::start(fetchAllPagesComplete(scopedPages("todos",
                                                                       [teams, userId, W](BoundQuery& q) {
                                                                         q.gt("updated_at", W);
                                                                         applyOwnerScope(q, teams, userId);
                                                                       }),
                                                           "todos-delta"));
    auto trashRead = platform::start(fetchAllPagesComplete(
        scopedPages("todo_trash",
                    [userId, W](BoundQuery& q) { q.eq("user_id", userId).gt("updated_at", W); }),
        "todo_trash-delta"));
    auto notesRead = platform::start(fetchAllPagesComplete(scopedPages("todo_notes",
                                                                       [teams, userId, W](BoundQuery& q) {
                                                                         q.gt("updated_at", W);
                                                                         applyOwnerScope(q, teams, userId);
                                                                       }),
                                                           "todo_notes-delta"));
    std::exception_ptr readError;
    SyncRows todos, trash, notes;
    auto take = [&readError](platform::Completion<SyncRows>& c, SyncRows& out) -> Task<void> {
      try {
        out = co_await c;
      } catch (...) {
        if (!readError) readError = std::current_exception();
      }
    };
    co_await take(todosRead, todos);
    co_await take(trashRead, trash);
    co_await take(notesRead, notes);
    if (readError) std::rethrow_exception(readError);

    if (todos.empty() && trash.empty() && notes.empty()) co_return DeltaPullResult{0, 0, 0, W, false};

    NodeIndex byId;
    ParentIndex parentOf;
    _indexTree(root, byId, parentOf);
    const std::vector<std::string> binBefore = trashIdsOf(root);

    auto byStamp = [](SyncRows& rows) {
      std::vector<std::pair<int64_t, size_t>> keys;
      for (size_t i = 0; i < rows.size(); ++i) {
        auto micros = stampMicros(rows[i]);
        if (!micros) throw models::MapReadError("row without a readable updated_at");
        keys.emplace_back(*micros, i);
      }
      std::stable_sort(keys.begin(), keys.end());
      SyncRows sorted;
      sorted.reserve(rows.size());
      for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
      rows = std::move(sorted);
    };
    byStamp(todos);
    // Two writers of one team note: the newer row must be applied last.
    byStamp(notes);

    DeltaPullResult result;
    std::set<std::string> touched;  // fingerprint keys the pull changed
    // Where the server places each applied node; the tree may place it
    // elsewhere (ties of sort order, clamped positions).
    ServerPlaces serverPlace;
    auto notePlace = [&serverPlace](const SyncRow& row) {
      if (isDeleted(row)) return;
      serverPlace[row["id"].get<std::string>()] = placeOfRow(row);
    };
    SyncRows deferred;
    std::vector<std::string> arrived;  // nodes this pull brought into the tree
    auto applied = [&](const SyncRow& row) {
      ++result.todosApplied;
      touched.insert("todos:" + requireText(row, "id"));
      notePlace(row);
    };
    // The sibling numbers of every parent this pull changes, as they were
    // before it.
    std::unordered_map<std::string, SiblingNumbers> numbersBefore;
    auto remember = [&](const TodoNode& parent) {
      if (!numbersBefore.count(parent.id)) numbersBefore.emplace(parent.id, numberChildren(parent));
    };
    auto apply = [&](const SyncRow& row) {
      const std::string id = requireText(row, "id");
      const bool known = byId.count(id) > 0;
      if (auto current = parentOf.find(id); current != parentOf.end()) remember(*current->second);
      if (auto parentId = row.find("parent_id"); parentId != row.end() && parentId->is_string()) {
        if (*parentId == "root") {
          remember(root);
        } else if (auto target = byId.find(parentId->get<std::string>()); target != byId.end()) {
          remember(*target->second);
        }
      }
      if (!_applyActiveRow(root, byId, parentOf, deferred, row)) return;
      applied(row);
      if (!known && byId.count(id)) arrived.push_back(id);
    };
    for (const auto& row : todos) apply(row);
    for (int pass = 0; pass < 3 && !deferred.empty(); ++pass) {
      SyncRows again = std::move(deferred);
      deferred.clear();
      for (const auto& row : again) apply(row);
    }
    if (!deferred.empty()) {
      SyncRows still;
      std::unordered_map<std::string, bool> probes;
      for (const auto& row : deferred) {
        auto team = row.find("owner_team_id");
        if (team == row.end() || team->is_null()) {
          still.push_back(row);
          continue;
        }
        const std::string id = requireText(row, "id");
        if (byId.count(id)) continue;
        const std::string parentId = requireText(row, "parent_id");
        if (parentId != "root" && !byId.count(parentId)) {
          auto probe = probes.find(parentId);
          if (probe == probes.end()) {
            bool arrives = co_await parentArrivesWithFullPull(parentId, teams, userId);
            probe = probes.emplace(parentId, arrives).first;
          }
          if (probe->second) {
            still.push_back(row);
            continue;
          }
        }
        auto node = _rowToNode(row);
        remember(root);
        _insertAtSortOrder(root, node, intOrZero(row, "sort_order"));
        byId[id] = node;
        parentOf[id] = &root;
        applied(row);
        arrived.push_back(id);
      }
      deferred = std::move(still);
    }
    if (!deferred.empty()) co_return fullPull;
    {
      std::unordered_map<std::string, int64_t> pulledNumbers;
      for (const auto& [id, place] : serverPlace) {
        if (place.second.is_number_integer()) pulledNumbers[id] = place.second.get<int64_t>();
      }
      for (const auto& [parentId, before] : numbersBefore) {
        TodoNode* parent = &root;
        if (parentId != "root") {
          auto it = byId.find(parentId);
          if (it == byId.end()) continue;
          parent = it->second.get();
        }
        orderLikeAFullPull(*parent, before, pulledNumbers);
      }
    }
    if (!arrived.empty()) {
      // The arrived nodes with their subtrees (a bin copy brings children).
      std::vector<std::string> ids;
      std::unordered_set<std::string> seen;
      for (const auto& id : arrived) {
        auto n = byId.find(id);
        if (n == byId.end() || !seen.insert(id).second) continue;
        ids.push_back(id);
        std::vector<const TodoNode*> stack{n->second.get()};
        while (!stack.empty()) {
          const TodoNode* node = stack.back();
          stack.pop_back();
          for (const auto& c : node->children) {
            if (seen.insert(c->id).second) ids.push_back(c->id);
            stack.push_back(c.get());
          }
        }
      }
      std::unordered_set<std::string> noteIds;
      for (const auto& row : notes) noteIds.insert(requireText(row, "id"));
      if (co_await serverHoldsMoreBeneath(std::move(ids), teams, userId, byId, noteIds)) co_return fullPull;
    }

    std::unordered_set<std::string> staleBinRows;  // active in the tree: see _buildTree
    for (const auto& row : trash) {
      if (!isDeleted(row) && byId.count(requireText(row, "id"))) {
        staleBinRows.insert(requireText(row, "id"));
        continue;
      }
      if (_applyTrashRow(root, row)) {
        ++result.trashApplied;
        const std::string id = requireText(row, "id");
        touched.insert("todo_trash:" + id);
        touched.insert("todos:" + id);
      }
    }
    sortTrashNewestFirst(root);
    for (const auto& row : notes) {
      if (_applyNoteRow(byId, row)) {
        ++result.notesApplied;
        touched.insert("todo_notes:" + requireText(row, "id"));
      }
    }

    int64_t newest = *sync_time::parseIsoMicros(W);
    std::string newestText = W;
    for (const SyncRows* list : {&todos, &trash, &notes}) {
      for (const auto& row : *list) {
        auto micros = stampMicros(row);
        if (!micros) throw models::MapReadError("row without a readable updated_at");
        if (*micros > newest) {
          newest = *micros;
          newestText = row["updated_at"].get<std::string>();
        }
      }
    }
    _persistLocalTree(userId, root);
    _writeWatermark(userId, newestText);
    // An entry that an active row took out of the bin keeps its id among the
    // known ones unless this pull also read its tombstone: the next push then
    // tombstones the bin row, which otherwise stays on the server beside the
    // active node when no device restored it on purpose (an edit made
    // elsewhere before the trash arrived there).
    std::vector<std::string> knownTrash = trashIdsOf(root);
    {
      std::unordered_set<std::string> keep(knownTrash.begin(), knownTrash.end());
      std::unordered_set<std::string> tombstoned;
      for (const auto& row : trash) {
        if (isDeleted(row)) tombstoned.insert(requireText(row, "id"));
      }
      for (const auto& id : binBefore) {
        if (byId.count(id) && !tombstoned.count(id) && keep.insert(id).second) knownTrash.push_back(id);
      }
      for (const auto& id : staleBinRows) {
        if (keep.insert(id).second) knownTrash.push_back(id);
      }
    }
    _writeKnownTrashIds(userId, knownTrash);

    // Only what this pull brought counts as sent: local edits that have not
    // reached the backend keep their old fingerprints and still go out.
    auto treeFps = _computeFingerprintsFromTree(root, userId, deviceId);
    keepServerOrder(treeFps, serverPlace, byId, parentOf);
    auto stored = _loadFingerprints(userId);
    for (const auto& key : touched) {
      auto it = treeFps.find(key);
      if (it == treeFps.end()) {
        stored.erase(key);
      } else {
        stored[key] = it->second;
      }
    }
    for (auto it = stored.begin(); it != stored.end();) {
      it = treeFps.count(it->first) ? std::next(it) : stored.erase(it);
    }
    _saveFingerprints(userId, stored);

    result.newWatermark = sync_time::formatIsoMicros(newest);
    result.needsFullPull = false;
    co_return result;
  } catch (const std::exception& e) {
    log::raw(std::string("[sync] pullDelta failed: ") + e.what());
    co_return fullPull;
  }
}

}  // namespace tamlo
