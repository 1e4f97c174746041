// The sync's rows of the task tables: nodes, notes and bin entries turned
// into rows and back.
#include "sync/sync_rows.h"

#include <algorithm>
#include <map>

#include "models/sync_time.h"
#include "models/task_columns.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/map_read.h"
#include "teams/team_access.h"

namespace tamlo::sync {
namespace {

using Json = nlohmann::ordered_json;
using models::MapReadError;

// The depth limit handed to readJsonText when a bin entry's node data arrives as text.
constexpr int kMaxDocumentDepth = 2 * kMaxTreeDepth + 16;

// ---- node fields -------------------------------------------------------------------

void setColour(Cell<int64_t>& cell, const std::optional<uint32_t>& argb) {
  // No colour writes an explicit null, so a removed colour clears the server's column instead of
  // leaving it unsent.
  if (argb) {
    cell.set(colourToRow(*argb));
  } else {
    cell.setNull();
  }
}

// Milliseconds become microseconds: 1 700 ms is stored as Stamp{1 700 000}. Zero or a negative
// value clears the cell, which is not the same as writing null.
void setStamp(Cell<Stamp>& cell, int64_t ms) {
  if (ms > 0) {
    cell.set(Stamp{ms * 1000});
  } else {
    cell.clear();
  }
}

std::string_view trimmed(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  // All-whitespace input gives an empty view. "  ab \n" gives "ab".
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Children of node with the parent id and sort order of their rows, each
// before its subtree; a node the server would refuse is skipped, not its
// children.
void walkNodeRows(const TodoNode& top, const std::string& topParentId, int64_t topSortOrder,
                  const TeamService& teams, const NodeRowVisit& visit) {
  // Holds pointers into the tree: parentId points at the parent node's id. The tree must therefore
  // stay unchanged and alive for the whole walk.
  struct Item {
    const TodoNode* node;
    const std::string* parentId;
    int64_t sortOrder;
  };
  std::vector<Item> stack{{&top, &topParentId, topSortOrder}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const TodoNode& node = *item.node;
    // A refused node is not visited, but its children are still pushed with its id as their parent
    // id.
    if (!teams.serverRejectsWrite(node)) visit(node, *item.parentId, item.sortOrder);
    // Children in order: pushed reversed onto the stack.
    for (size_t i = node.children.size(); i-- > 0;) {
      // The sort order is the child's index among all its siblings, refused ones included. Refused
      // siblings therefore leave gaps: for example 0, 2.
      stack.push_back({node.children[i].get(), &node.id, static_cast<int64_t>(i)});
    }
  }
}

}  // namespace

// ---- rows from the tree ------------------------------------------------------------------

std::optional<std::string> knownTeamIdOrNull(const std::optional<std::string>& teamId,
                                             const TeamService& teams) {
  // No team gives null. Before the teams have loaded, the id is kept as it is. After that, an id
  // missing from the user's teams becomes null.
  if (!teamId) return std::nullopt;
  if (!teams.teamsLoaded()) return teamId;
  auto ids = teams.teamIds();
  if (std::find(ids.begin(), ids.end(), *teamId) != ids.end()) return teamId;
  return std::nullopt;
}

void writeNodeRow(TodoRow& out, const TodoNode& node, const std::string& parentId, int64_t sortOrder,
                  const std::string& userId, const std::string& deviceId, const TeamService& teams) {
  writeNodePlace(out, node, parentId, sortOrder);
  // Without an owner, the row belongs to the syncing user.
  out.userId.set(node.ownerUserId ? *node.ownerUserId : userId);
  out.deviceId.set(deviceId);
  setColour(out.customColorTop, node.customColorTop);
  setColour(out.customColorBottom, node.customColorBottom);
  // Private details go out as null, so they never leave the device.
  if (detailsArePrivate(node)) {
    out.details.setNull();
  } else {
    out.details.setOrNull(node.details);
  }
  out.dueAt.setOrNull(node.dueAt);
  // An empty global order leaves the cell unsent rather than null. A server value is therefore not
  // cleared by it.
  if (node.globalOrder.empty()) {
    out.globalOrder.clear();
  } else {
    out.globalOrder.set(node.globalOrder);
  }
  // A team the user is not known to belong to is written as null.
  out.ownerTeamId.setOrNull(knownTeamIdOrNull(node.ownerTeamId, teams));
  out.ownerIsExplicit.set(node.ownerIsExplicit);
  if (node.createdBy) {
    out.createdBy.set(*node.createdBy);
  } else {
    out.createdBy.clear();
  }
  out.assigneeId.setOrNull(node.assigneeId);
  out.billable.setOrNull(node.billable);
  out.recurrence.setOrNull(node.recurrence);
  out.isDeleted.set(false);
  setStamp(out.updatedAt, node.updatedAt);
}

// The fixed row that carries the root's theme, colours and global order. It has no owner team.
// activeRows puts it first.
TodoRow rootMetaRow(const TodoNode& root, const std::string& userId, const std::string& deviceId) {
  TodoRow row;
  row.id.set(kRootId);
  row.userId.set(userId);
  row.deviceId.set(deviceId);
  row.parentId.set(std::string(kRootMetaParent));
  row.sortOrder.set(0);
  row.text.set("tamlo");
  row.isList.set(true);
  row.isDone.set(false);
  row.isFavorite.set(false);
  row.themeIndex.set(root.themeIndex);
  setColour(row.customColorTop, root.customColorTop);
  setColour(row.customColorBottom, root.customColorBottom);
  if (!root.globalOrder.empty()) row.globalOrder.set(root.globalOrder);
  row.ownerIsExplicit.set(false);
  row.isDeleted.set(false);
  return row;
}

TodoRow deletionMarkerRow(const std::string& id, const std::string& userId, const std::string& deviceId,
                          int64_t changeTimeMs, const std::optional<std::string>& ownerUserId,
                          const std::optional<std::string>& ownerTeamId,
                          std::optional<bool> ownerIsExplicit) {
  TodoRow row;
  row.id.set(id);
  row.userId.set(ownerUserId.value_or(userId));
  row.deviceId.set(deviceId);
  row.parentId.set(kRootId);
  row.sortOrder.set(0);
  row.text.set("");
  row.isList.set(false);
  row.isDone.set(false);
  row.isFavorite.set(false);
  row.themeIndex.set(0);
  row.ownerTeamId.setOrNull(ownerTeamId);
  row.ownerIsExplicit.set(ownerIsExplicit.value_or(false));
  row.assigneeId.setNull();
  row.isDeleted.set(true);
  setStamp(row.updatedAt, changeTimeMs);
  return row;
}

// nodeData holds the whole entry as entry.toMap() gives it. An entry without a node would give an
// empty id.
TrashRow binRow(const TrashedItem& entry, const std::string& userId, const std::string& deviceId) {
  TrashRow row;
  row.id.set(entry.node ? entry.node->id : std::string());
  row.userId.set(userId);
  row.deviceId.set(deviceId);
  row.parentId.set(entry.parentId);
  row.position.set(entry.position);
  row.nodeData.set(entry.toMap());
  row.trashedAt.set(entry.deletedAt);
  row.isDeleted.set(false);
  return row;
}

// A deleted bin row: an empty object as node data, zero as the trashed time, and the root as
// parent.
TrashRow tombstoneRow(const std::string& id, const std::string& userId, const std::string& deviceId) {
  TrashRow row;
  row.id.set(id);
  row.userId.set(userId);
  row.deviceId.set(deviceId);
  row.parentId.set(kRootId);
  row.position.set(0);
  row.nodeData.set(Json::object());
  row.trashedAt.set(0);
  row.isDeleted.set(true);
  return row;
}

// The note's index on its node becomes its sort order. An absent sealed time, author name or
// author id is left unsent rather than written as null.
void writeNoteRow(NoteRow& out, const TodoNode& node, const NoteEntry& note, int64_t index,
                  const std::optional<std::string>& teamId, const std::string& userId) {
  out.id.set(note.id);
  out.todoId.set(node.id);
  out.userId.set(userId);
  out.content.set(note.content);
  if (note.sealedAt) {
    out.sealedAt.set(*note.sealedAt);
  } else {
    out.sealedAt.clear();
  }
  if (note.authorName) {
    out.authorName.set(*note.authorName);
  } else {
    out.authorName.clear();
  }
  if (note.authorId) {
    out.authorId.set(*note.authorId);
  } else {
    out.authorId.clear();
  }
  out.sortOrder.set(index);
  out.ownerTeamId.setOrNull(teamId);
  out.isPrivate.set(note.isPrivate);
  out.isDeleted.set(false);
}

void forEachNodeRow(const TodoNode& root, const TeamService& teams, const NodeRowVisit& visit) {
  // The root's children are numbered per owning team.
  const std::string rootId(kRootId);
  // Counters are kept per owner team, no team being one key. Example: children A (team x), B
  // (none), C (team x) get orders 0, 0, 1.
  std::map<std::optional<std::string>, int64_t> counters;
  for (const auto& child : root.children) {
    int64_t order = counters[child->ownerTeamId]++;
    walkNodeRows(*child, rootId, order, teams, visit);
  }
}

void forEachNoteRow(const TodoNode& root, const TeamService& teams, const NoteRowVisit& visit) {
  std::vector<const TodoNode*> stack;
  // Only the root's children seed the stack, so notes on the root itself are never visited.
  // Pushing in reverse pops them depth-first in tree order.
  for (size_t i = root.children.size(); i-- > 0;) stack.push_back(root.children[i].get());
  while (!stack.empty()) {
    const TodoNode& node = *stack.back();
    stack.pop_back();
    // The server refuses these rows; sending them would fail their chunk.
    if (!teams.serverRejectsWrite(node)) {
      // A note carries its node's team only while that team is known, as in writeNodeRow.
      auto teamId = knownTeamIdOrNull(node.ownerTeamId, teams);
      for (size_t i = 0; i < node.notes.size(); ++i)
        visit(node, node.notes[i], static_cast<int64_t>(i), teamId);
    }
    for (size_t i = node.children.size(); i-- > 0;) stack.push_back(node.children[i].get());
  }
}

std::vector<TodoRow> activeRows(const TodoNode& root, const std::string& userId, const std::string& deviceId,
                                const TeamService& teams) {
  std::vector<TodoRow> rows;
  // The root meta row always comes first, even for an empty tree.
  rows.push_back(rootMetaRow(root, userId, deviceId));
  forEachNodeRow(root, teams, [&](const TodoNode& node, const std::string& parentId, int64_t sortOrder) {
    writeNodeRow(rows.emplace_back(), node, parentId, sortOrder, userId, deviceId, teams);
  });
  return rows;
}

std::vector<NoteRow> noteRows(const TodoNode& root, const std::string& userId, const TeamService& teams) {
  std::vector<NoteRow> rows;
  forEachNoteRow(root, teams,
                 [&](const TodoNode& node, const NoteEntry& note, int64_t index,
                     const std::optional<std::string>& teamId) {
                   writeNoteRow(rows.emplace_back(), node, note, index, teamId, userId);
                 });
  // Notes repeated by id are reduced as lastRowOfEachId does.
  return lastRowOfEachId(std::move(rows));
}

// ---- the tree from rows -------------------------------------------------------------------

void updateNodeFromRow(TodoNode& node, const TodoRow& row) {
  // Fields stored without null on the node change only when the row has a value. Nullable fields
  // change whenever the row has the column, even when it holds null.
  if (row.text.hasValue()) node.text = *row.text;
  if (row.isList.hasValue()) node.isList = *row.isList;
  if (row.isDone.hasValue()) node.isDone = *row.isDone;
  if (row.isFavorite.hasValue()) node.isFavorite = *row.isFavorite;
  if (row.themeIndex.hasValue()) node.themeIndex = *row.themeIndex;
  // Colours are always replaced, whatever colourOf makes of an absent cell.
  node.customColorTop = colourOf(row.customColorTop);
  node.customColorBottom = colourOf(row.customColorBottom);
  // Private details never left this device; the row's null is not a clear.
  if (row.details.present() && !(detailsArePrivate(node) && !row.details.hasValue())) {
    node.details = row.details.get();
  }
  if (row.dueAt.present()) node.dueAt = row.dueAt.get();
  if (row.userId.present()) node.ownerUserId = row.userId.get();
  if (row.ownerTeamId.present()) node.ownerTeamId = row.ownerTeamId.get();
  if (row.createdBy.present()) node.createdBy = row.createdBy.get();
  if (row.assigneeId.present()) node.assigneeId = row.assigneeId.get();
  if (row.billable.present()) node.billable = row.billable.get();
  if (row.recurrence.present()) node.recurrence = row.recurrence.get();
  if (row.ownerIsExplicit.present()) node.ownerIsExplicit = row.ownerIsExplicit.valueOr(false);
  if (row.globalOrder.hasValue()) node.globalOrder = *row.globalOrder;
  const int64_t stamp = stampMs(row.updatedAt);
  // A row without a positive stamp keeps the node's own stamp.
  if (stamp > 0) node.updatedAt = stamp;
}

void applyRootMeta(TodoNode& root, const TodoRow& row) {
  // Unlike updateNodeFromRow, a missing theme resets the root's theme to 0.
  root.themeIndex = row.themeIndex.valueOr(0);
  root.customColorTop = colourOf(row.customColorTop);
  root.customColorBottom = colourOf(row.customColorBottom);
  if (row.globalOrder.hasValue()) root.globalOrder = *row.globalOrder;
}

NoteEntry noteFromRow(const NoteRow& row) {
  NoteEntry note;
  note.id = row.requireId();
  // Missing content reads as empty, and a missing private flag reads as false.
  note.content = row.content.valueOr("");
  note.sealedAt = row.sealedAt.get();
  note.authorName = row.authorName.get();
  note.authorId = row.authorId.get();
  note.isPrivate = row.isPrivate.valueOr(false);
  return note;
}

bool isEmptyDraft(const NoteRow& row) {
  // A sealed note is never an empty draft, whatever its content.
  if (row.sealedAt.hasValue()) return false;
  const std::string content = row.content.valueOr("");
  std::string_view text = trimmed(content);
  if (text.empty()) return true;
  nlohmann::json delta;
  try {
    // Content is read as a delta: an array of ops. The nesting limit is 64.
    delta = models::readJsonText(text, 64);
  } catch (const std::exception& e) {
    log::error("sync", "note " + row.id.valueOr("?") + " unreadable, kept as written", e.what());
    // Unreadable content counts as written, so it is kept.
    return false;
  }
  // Anything other than an array is kept as well.
  if (!delta.is_array()) return false;
  std::string joined;
  for (const auto& op : delta) {
    if (op.is_object() && op.contains("insert")) {
      const auto& insert = op["insert"];
      if (insert.is_string()) {
        joined += insert.get<std::string>();
        continue;
      }
      // An embed (an image, a sketch) is content the user put there.
      if (insert.is_object()) return false;
    }
    // Ops other than text inserts count as a space. Example: [{"insert":"\n"}] joins to "\n",
    // trims to nothing, and gives true.
    joined += ' ';
  }
  return trimmed(joined).empty();
}

std::optional<TrashedItem> trashEntryFromRow(const TrashRow& row) {
  // Missing node data, or data that is neither an object nor text, gives no entry.
  if (!row.nodeData.hasValue()) return std::nullopt;
  const Json& data = *row.nodeData;
  if (data.is_object()) return TrashedItem::fromMap(data);
  if (data.is_string()) {
    // Node data stored as text is decoded first. Anything that does not decode to an object
    // throws.
    nlohmann::json decoded = models::readJsonText(data.get_ref<const std::string&>(), kMaxDocumentDepth);
    if (!decoded.is_object()) models::throwWrongType(columns::nameOf(&TrashRow::nodeData), "a JSON object");
    return TrashedItem::fromMap(decoded);
  }
  return std::nullopt;
}

}  // namespace tamlo::sync
