// The sync's rows of the task tables: a node, a note or a bin entry as the
// row a push sends, and the tree from pulled rows. The rows themselves and
// their wire form are models/task_rows.h.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "models/task_rows.h"
#include "tree/todo_node.h"

namespace tamlo {
class TeamService;
}

namespace tamlo::sync {

// The typed rows live in models, where shared lists reach them too.
using namespace models::rows;  // NOLINT(build/namespaces)

// ---- rows from the tree --------------------------------------------------------
// The node's row at that place (user: the node's owner, else userId).
// The team is sent only while the user still belongs to it.
void writeNodeRow(TodoRow& out, const TodoNode& node, const std::string& parentId, int64_t sortOrder,
                  const std::string& userId, const std::string& deviceId, const TeamService& teams);
TodoRow rootMetaRow(const TodoNode& root, const std::string& userId, const std::string& deviceId);
// The deleted todos row of a trashed or deleted node; its team unfiltered.
TodoRow deletionMarkerRow(const std::string& id, const std::string& userId, const std::string& deviceId,
                          int64_t changeTimeMs, const std::optional<std::string>& ownerUserId = {},
                          const std::optional<std::string>& ownerTeamId = {},
                          std::optional<bool> ownerIsExplicit = {});
TrashRow binRow(const TrashedItem& entry, const std::string& userId, const std::string& deviceId);
// The deleted todo_trash row of an entry that left the bin.
TrashRow tombstoneRow(const std::string& id, const std::string& userId, const std::string& deviceId);
void writeNoteRow(NoteRow& out, const TodoNode& node, const NoteEntry& note, int64_t index,
                  const std::optional<std::string>& teamId, const std::string& userId);

// The team id a row of a node carries: none once teams are loaded and the
// user is no member of it any more.
std::optional<std::string> knownTeamIdOrNull(const std::optional<std::string>& teamId,
                                             const TeamService& teams);

// Every node row of the active tree, in push order: the root's children
// numbered per owning team, each before its subtree. A node the server would
// refuse has no row, but its children do.
using NodeRowVisit =
    std::function<void(const TodoNode& node, const std::string& parentId, int64_t sortOrder)>;
void forEachNodeRow(const TodoNode& root, const TeamService& teams, const NodeRowVisit& visit);
// Every note row: the node, the note, its index and the team the row carries.
using NoteRowVisit = std::function<void(const TodoNode& node, const NoteEntry& note, int64_t index,
                                        const std::optional<std::string>& teamId)>;
void forEachNoteRow(const TodoNode& root, const TeamService& teams, const NoteRowVisit& visit);

// The rows a push builds (not de-duplicated): the root's meta row first.
std::vector<TodoRow> activeRows(const TodoNode& root, const std::string& userId, const std::string& deviceId,
                                const TeamService& teams);
std::vector<NoteRow> noteRows(const TodoNode& root, const std::string& userId, const TeamService& teams);

// Keeps the last row of each id, in the order of those last rows; rows
// without an id are dropped.
template <typename Row>
std::vector<Row> lastRowOfEachId(std::vector<Row> rows) {
  std::unordered_set<std::string_view> seen;
  std::vector<size_t> kept;
  for (size_t i = rows.size(); i-- > 0;) {
    if (rows[i].id.hasValue() && seen.insert(*rows[i].id).second) kept.push_back(i);
  }
  std::vector<Row> out;
  out.reserve(kept.size());
  // Moved, not copied: whole trees pass through here on every push.
  for (size_t i = kept.size(); i-- > 0;) out.push_back(std::move(rows[kept[i]]));
  return out;
}

// ---- the tree from rows ----------------------------------------------------------
// Changes what the row holds; absent columns keep the node's value.
void updateNodeFromRow(TodoNode& node, const TodoRow& row);
void applyRootMeta(TodoNode& root, const TodoRow& row);
NoteEntry noteFromRow(const NoteRow& row);
// A draft with nothing the user wrote (blank text, or a Delta of blank inserts).
bool isEmptyDraft(const NoteRow& row);
// nullopt: node_data is neither an object nor text; throws when unreadable.
std::optional<TrashedItem> trashEntryFromRow(const TrashRow& row);

}  // namespace tamlo::sync
