// Rows of the templates tree: the pull's tree building and the push's plan.
#include "templates/template_rows.h"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/map_read.h"
#include "sync/sync_rows.h"
#include "teams/team_access.h"

namespace tamlo::templates {
namespace {

using Json = nlohmann::json;
using models::rows::kRootId;

// Converts between the server's template rows and the in-memory tree in both directions.
// buildTemplateTree reads trash rows into the root's trash bin and keeps the last live row per id.
// It orders rows by sort_order and attaches them breadth first from the root, recording each
// placed row's owner in KnownRows. PushPlanner flattens the tree depth first into rows, with each
// sibling index as its sort order, and builds trash rows. It dedupes both lists, records their
// owners in after, and adds tombstones for known rows the plan no longer covers. Nodes the user
// may not write are held, not sent.
RowOwner ownerOf(const TemplateRow& row) {
  return {row.userId.valueOr(""), row.ownerTeamId.get()};
}
RowOwner ownerOf(const TemplateTrashRow& row) {
  return {row.userId.valueOr(""), row.ownerTeamId.get()};
}

TodoNodePtr nodeOf(const TemplateRow& row) {
  // Missing columns fall back to an empty text, false, or theme 0.
  return TodoNode::make(row.requireId(), row.text.valueOr(""), row.isList.valueOr(false),
                        {.isDone = row.isDone.valueOr(false),
                         .isFavorite = row.isFavorite.valueOr(false),
                         .themeIndex = row.themeIndex.valueOr(0),
                         .ownerUserId = row.userId.get(),
                         .ownerTeamId = row.ownerTeamId.get(),
                         .ownerIsExplicit = row.ownerIsExplicit.valueOr(false),
                         .createdBy = row.createdBy.get(),
                         .billable = row.billable.get()});
}

// The entry a trash row carries; none when it does not read.
std::optional<TrashedItem> entryOf(const TemplateTrashRow& row) {
  // A trash row without node data is skipped.
  if (!row.nodeData.hasValue()) return std::nullopt;
  try {
    const auto& data = *row.nodeData;
    // node_data may come as JSON text or as an object; text is parsed with a nesting limit of
    // kMaxTreeDepth + 8.
    if (data.is_string()) {
      Json parsed = models::readJsonText(data.get_ref<const std::string&>(), kMaxTreeDepth + 8);
      if (!parsed.is_object()) return std::nullopt;
      return TrashedItem::fromMap(parsed);
    }
    if (!data.is_object()) return std::nullopt;
    return TrashedItem::fromMap(data);
  } catch (const std::exception& e) {
    log::error("templates", "template trash entry " + row.id.valueOr("?") + " unreadable, skipped", e.what());
    return std::nullopt;
  }
}

void readTrash(const std::vector<TemplateTrashRow>& trashRows, PulledTemplates& out) {
  for (const auto& row : trashRows) {
    if (row.deleted()) continue;
    auto entry = entryOf(row);
    if (!entry || !entry->node) continue;
    // Only rows with an id and a readable entry become known, so only those can later be retired.
    if (row.id.hasValue()) out.known.trash[*row.id] = ownerOf(row);
    out.root->trashBin.push_back(std::move(*entry));
  }
  // Sorted newest deletion first; equal deletedAt values keep row order.
  std::stable_sort(out.root->trashBin.begin(), out.root->trashBin.end(),
                   [](const TrashedItem& a, const TrashedItem& b) { return a.deletedAt > b.deletedAt; });
}

}  // namespace

TodoNodePtr makeTemplatesRoot() {
  return TodoNode::make(kTemplatesRootId, "Vorlagen", true);
}

// ---- what is known ------------------------------------------------------------

namespace {
Json ownersJson(const std::map<std::string, RowOwner>& owners) {
  Json out = Json::object();
  for (const auto& [id, owner] : owners) {
    // Each owner is stored as a two-element array, with null when there is no team.
    out[id] = Json::array({owner.userId, owner.teamId ? Json(*owner.teamId) : Json(nullptr)});
  }
  return out;
}

std::map<std::string, RowOwner> ownersFrom(const Json& value, std::string_view key) {
  if (!value.is_object()) models::throwWrongType(key, "a map");
  std::map<std::string, RowOwner> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Json& pair = it.value();
    // Anything but [text, text or null] fails the whole read.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
        !(pair[1].is_string() || pair[1].is_null())) {
      models::throwWrongType(key, "a map of [user, team]");
    }
    RowOwner owner{pair[0].get<std::string>()};
    if (pair[1].is_string()) owner.teamId = pair[1].get<std::string>();
    out.emplace(it.key(), std::move(owner));
  }
  return out;
}
}  // namespace

Json KnownRows::toJson() const {
  return Json{{"templates", ownersJson(templates)}, {"trash", ownersJson(trash)}};
}

KnownRows KnownRows::fromJson(const Json& value) {
  if (!value.is_object()) models::throwNotAMap("known template rows");
  if (!value.contains("templates")) models::throwMissingKey("templates");
  if (!value.contains("trash")) models::throwMissingKey("trash");
  return {ownersFrom(value["templates"], "templates"), ownersFrom(value["trash"], "trash")};
}

KnownRows KnownRows::fromIdLists(const std::vector<std::string>& ids,
                                 const std::vector<std::string>& trashIds, const std::string& userId) {
  KnownRows out;
  const std::set<std::string> trash(trashIds.begin(), trashIds.end());
  // Each id is owned by userId with no team.
  for (const auto& id : trashIds) out.trash[id] = {userId};
  for (const auto& id : ids) {
    // An id present in both lists counts only as trash.
    if (!trash.count(id)) out.templates[id] = {userId};
  }
  return out;
}

// ---- the pull's tree ------------------------------------------------------------

namespace {

void liveIds(const TodoNode& node, std::set<std::string>& out) {
  for (const auto& c : node.children) {
    // The root's own id is not collected, only those below it.
    out.insert(c->id);
    liveIds(*c, out);
  }
}

void dropFrom(TodoNode& node, const std::set<std::string>& live) {
  // A live child is removed with its whole subtree, and the survivors are searched further.
  std::erase_if(node.children, [&](const TodoNodePtr& c) { return live.count(c->id) > 0; });
  for (auto& c : node.children) dropFrom(*c, live);
}

// A template moved out of a folder on one device while another trashed the
// folder is live and also inside the trashed folder's copy: the live one
// stays, so restoring the folder never brings a second node with its id.
void dropLiveFromTrash(TodoNode& root) {
  std::set<std::string> live;
  liveIds(root, live);
  // With no live nodes, there is nothing to drop.
  if (live.empty()) return;
  for (auto& entry : root.trashBin) dropFrom(*entry.node, live);
}

}  // namespace

PulledTemplates buildTemplateTree(const std::vector<TemplateRow>& rows,
                                  const std::vector<TemplateTrashRow>& trashRows) {
  PulledTemplates out{makeTemplatesRoot(), {}};
  // Trash is read first, so trashed ids are known before live rows are placed.
  readTrash(trashRows, out);
  std::set<std::string> trashIds;
  for (const auto& e : out.root->trashBin) trashIds.insert(e.node->id);

  // Of several rows with one id the last counts.
  std::unordered_map<std::string, size_t> current;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Deleted rows are skipped here, so a deleted later duplicate does not hide an earlier live
    // row.
    if (rows[i].deleted()) continue;
    const std::string& id = rows[i].requireId();
    // A live row without sort_order fails the whole build.
    if (!rows[i].sortOrder.hasValue()) models::throwMissingKey("sort_order");
    current[id] = i;
  }
  std::vector<size_t> order;
  // The map's order is arbitrary; the sort below fixes it.
  for (const auto& [id, index] : current) {
    if (trashIds.count(id)) {
      out.known.templates[id] = ownerOf(rows[index]);  // retired by the next push
    } else {
      order.push_back(index);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Ties fall back to row index, so sort orders 2, 0, 0 at indices 0, 1, 2 give 1, 2, 0.
    return *rows[a].sortOrder != *rows[b].sortOrder ? *rows[a].sortOrder < *rows[b].sortOrder : a < b;
  });
  std::unordered_map<std::string, std::vector<size_t>> childrenOf;
  for (size_t index : order) {
    // A row without parent_id hangs from the root.
    childrenOf[std::string(rows[index].parentId.valueOr(std::string(kRootId)))].push_back(index);
  }
  // Breadth first from the root: a row whose parent never joins (gone, dead,
  // trashed, or part of a cycle) stays out with its subtree.
  std::deque<std::pair<std::string, TodoNode*>> queue{{std::string(kRootId), out.root.get()}};
  while (!queue.empty()) {
    auto [parentId, parent] = queue.front();
    queue.pop_front();
    auto it = childrenOf.find(parentId);
    // A parent with no children has nothing to attach.
    if (it == childrenOf.end()) continue;
    for (size_t index : it->second) {
      auto node = nodeOf(rows[index]);
      // Rows never attached are not recorded, so a push planned from this known set makes no
      // tombstone for them.
      out.known.templates[node->id] = ownerOf(rows[index]);
      parent->children.push_back(node);
      queue.emplace_back(node->id, node.get());
    }
    // Erasing the entry expands each parent id once, so a repeated id never attaches its children
    // twice.
    childrenOf.erase(it);
  }
  // Runs last, once both the trash bin and the live tree are complete.
  dropLiveFromTrash(*out.root);
  return out;
}

// ---- the push's plan -----------------------------------------------------------------

namespace {

class PushPlanner {
 public:
  PushPlanner(const std::string& userId, const KnownRows& known, const TeamService& teams)
      : userId_(userId), known_(known), teams_(teams) {}

  TemplatePush plan(const TodoNode& root) {
    // Dedupe runs before after is filled, and retire runs last because it reads after, kept_ and
    // trashIds_.
    flatten(root);
    // rowOf always sets the id, so dereferencing it here holds.
    dedupe(push_.rows, [](const TemplateRow& r) { return *r.id; });
    for (const auto& r : push_.rows) push_.after.templates[*r.id] = ownerOf(r);
    for (const auto& entry : root.trashBin) addTrash(entry);
    dedupe(push_.trashRows, [](const TemplateTrashRow& r) { return *r.id; });
    for (const auto& r : push_.trashRows) push_.after.trash[*r.id] = ownerOf(r);
    retire();
    return std::move(push_);
  }

 private:
  // Depth first, parent before children; a node the user may not write has
  // no row, but its children still name it as parent.
  void flatten(const TodoNode& root) {
    struct Item {
      const TodoNode* node;
      std::optional<std::string> parentId;
      int64_t sortOrder;
    };
    std::vector<Item> stack;
    auto pushChildren = [&](const TodoNode& parent, const std::optional<std::string>& parentId) {
      // Pushing from the last child down makes the first child pop first, and each child's sort
      // order is its sibling index.
      for (size_t i = parent.children.size(); i-- > 0;) {
        stack.push_back({parent.children[i].get(), parentId, static_cast<int64_t>(i)});
      }
    };
    // Top-level nodes get a null parent_id, which the pull reads back as the root.
    pushChildren(root, std::nullopt);
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      const TodoNode& node = *item.node;
      // A held node sends no row, but its children are still pushed with its id as parent.
      if (!mayWrite(node)) {
        kept_.insert(node.id);
        push_.held.insert(node.id);
        // Copying the known owner into after keeps the held row from being retired.
        keepKnown(known_.templates, push_.after.templates, node.id);
      } else {
        push_.rows.push_back(rowOf(node, item.parentId, item.sortOrder));
      }
      pushChildren(node, node.id);
    }
  }

  TemplateRow rowOf(const TodoNode& node, const std::optional<std::string>& parentId,
                    int64_t sortOrder) const {
    TemplateRow row;
    row.id.set(node.id);
    // A node without an owner is written as the signed-in user's.
    row.userId.set(node.ownerUserId ? std::string(*node.ownerUserId) : userId_);
    row.parentId.setOrNull(parentId);
    row.sortOrder.set(sortOrder);
    row.text.set(node.text);
    row.isList.set(node.isList);
    row.isDone.set(node.isDone);
    row.isFavorite.set(node.isFavorite);
    row.themeIndex.set(node.themeIndex);
    row.ownerTeamId.setOrNull(sync::knownTeamIdOrNull(node.ownerTeamId, teams_));
    row.ownerIsExplicit.set(node.ownerIsExplicit);
    if (node.createdBy) row.createdBy.set(std::string(*node.createdBy));
    row.billable.setOrNull(node.billable);
    // An explicit false makes a returning row live again over its tombstone.
    row.isDeleted.set(false);
    return row;
  }

  // A team mate's entry keeps its owner; one the user may not write stays as it is.
  void addTrash(const TrashedItem& entry) {
    if (!entry.node) return;
    const TodoNode& node = *entry.node;
    // Recorded before the write check, so a held trash entry is never retired.
    trashIds_.insert(node.id);
    if (!mayWrite(node)) {
      push_.held.insert(node.id);
      keepKnown(known_.trash, push_.after.trash, node.id);
      return;
    }
    TemplateTrashRow row;
    row.id.set(node.id);
    row.userId.set(node.ownerUserId ? std::string(*node.ownerUserId) : userId_);
    // A parent at either root id is stored as null.
    if (entry.parentId == kTemplatesRootId || entry.parentId == kRootId) {
      row.parentId.setNull();
    } else {
      row.parentId.set(entry.parentId);
    }
    row.position.set(entry.position);
    row.nodeData.set(entry.toMap());
    row.deletedAt.set(entry.deletedAt);
    row.ownerTeamId.setOrNull(sync::knownTeamIdOrNull(node.ownerTeamId, teams_));
    row.isDeleted.set(false);
    push_.trashRows.push_back(std::move(row));
  }

  // Tombstones for known rows that are gone: a trashed template's row too.
  void retire() {
    for (const auto& [id, owner] : known_.templates) {
      // Rows still planned, held, or not writable by the user get no tombstone.
      if (push_.after.templates.count(id) || kept_.count(id) || !mayWrite(owner)) continue;
      TemplateRow row;
      row.id.set(id);
      row.userId.set(owner.userId);
      row.parentId.setNull();
      row.sortOrder.set(0);
      row.text.set(std::string());
      row.isList.set(false);
      row.isDone.set(false);
      row.isFavorite.set(false);
      row.themeIndex.set(0);
      row.ownerTeamId.setOrNull(owner.teamId);
      row.isDeleted.set(true);
      push_.rowTombstones.push_back(std::move(row));
    }
    for (const auto& [id, owner] : known_.trash) {
      // Every trash id seen, held or not, keeps its row.
      if (trashIds_.count(id) || !mayWrite(owner)) continue;
      TemplateTrashRow row;
      row.id.set(id);
      row.userId.set(owner.userId);
      row.nodeData.set(nlohmann::ordered_json::object());
      row.parentId.setNull();
      row.position.set(0);
      row.deletedAt.set(0);
      row.ownerTeamId.setOrNull(owner.teamId);
      row.isDeleted.set(true);
      push_.trashTombstones.push_back(std::move(row));
    }
  }

  // A row of another user outside any team, or of a team the user may not
  // edit, would be refused and fail its whole chunk. The user is known here,
  // so a cached profile is not waited for; a team whose role is not known
  // yet counts as not writable, as it does for editing.
  bool mayWrite(const RowOwner& owner) const {
    // Without a team, only the user's own rows may be written; with a team, teams_ decides.
    if (!owner.teamId) return owner.userId == userId_;
    return teams_.canEditOwnedBy(owner.teamId);
  }
  bool mayWrite(const TodoNode& node) const {
    // A node without an owner counts as the user's.
    return mayWrite({node.ownerUserId.value_or(userId_), node.ownerTeamId});
  }

  static void keepKnown(const std::map<std::string, RowOwner>& known, std::map<std::string, RowOwner>& after,
                        const std::string& id) {
    auto it = known.find(id);
    // Only ids known before are carried over.
    if (it != known.end()) after[id] = it->second;
  }

  // Of several rows with one id the last stays, at its own place.
  template <typename Row, typename Key>
  static void dedupe(std::vector<Row>& rows, Key key) {
    std::unordered_map<std::string, size_t> last;
    // Records each key's last index; ids a, b, a give b then the second a.
    for (size_t i = 0; i < rows.size(); ++i) last[key(rows[i])] = i;
    std::vector<Row> kept;
    kept.reserve(last.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // Every key was recorded above, so this lookup never adds an entry.
      if (last[key(rows[i])] == i) kept.push_back(std::move(rows[i]));
    }
    rows = std::move(kept);
  }

  // These are references to the caller's arguments, so a planner must not outlive the call that
  // made it.
  const std::string& userId_;
  const KnownRows& known_;
  const TeamService& teams_;
  TemplatePush push_;
  std::set<std::string> kept_, trashIds_;
};

}  // namespace

TemplatePush planTemplatePush(const TodoNode& root, const std::string& userId, const KnownRows& known,
                              const TeamService& teams) {
  // The planner is a temporary whose plan moves push_ out, so it is used for a single plan.
  return PushPlanner(userId, known, teams).plan(root);
}

}  // namespace tamlo::templates
