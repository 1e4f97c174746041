// The tree from rows: built whole from a full pull's rows, or changed in
// place by a delta pull's rows.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/sync_rows.h"
#include "tree/todo_node.h"

namespace tamlo::sync {

// ---- full pull ----------------------------------------------------------------
// The user's tree from every active todos row (the root's meta row among
// them) and every bin row. Throws MapReadError when a row lacks its id,
// parent or sort order; unreadable bin rows are logged and left out.
TodoNodePtr buildTree(std::vector<TodoRow> todos, const std::vector<TrashRow>& trash);
// Gives each node its notes; throws MapReadError when a row lacks its id or task.
void attachNotes(TodoNode& root, std::vector<NoteRow> notes);
// The root's personal children first, then each team's, teams in order of
// their first child; order within a group kept.
void groupRootChildrenByOwner(TodoNode& root);

// Of the rows of one id the newest counts, in the place of the first.
template <typename Row>
std::vector<Row> newestRowOfEachId(std::vector<Row> rows);

// ---- delta pull -----------------------------------------------------------------
// Sibling numbers as the push sends them: per owning team at the root.
using SiblingNumbers = std::unordered_map<std::string, int64_t>;
SiblingNumbers numberChildren(const TodoNode& parent);
// Orders the children as a full pull orders them: by the server's number,
// ties by id. Rows of this pull bring their number (pulled); every other
// child keeps the one it had before the pull.
void orderLikeAFullPull(TodoNode& parent, const SiblingNumbers& before,
                        const std::unordered_map<std::string, int64_t>& pulled);

// A live tree with its nodes indexed by id, changed row by row.
class LiveTree {
 public:
  explicit LiveTree(TodoNode& root);

  TodoNode& root() { return root_; }
  bool contains(const std::string& id) const { return byId_.count(id) > 0; }
  // nullptr when the tree does not hold it.
  TodoNode* find(const std::string& id) const;
  TodoNode* parentOf(const std::string& id) const;

  // Moves, changes, deletes or adds the row's node (a node in the bin comes
  // back from there with its subtree). False: the row must wait, because
  // its parent is not in the tree, or it would move a node below itself.
  bool applyActiveRow(const TodoRow& row);
  // Places a new node of the row at the root, whatever its parent.
  void adoptAtRoot(const TodoRow& row);
  // Replaces or removes the row's bin entry; false when the row's node data
  // is missing or unreadable.
  bool applyTrashRow(const TrashRow& row);
  // False when the task is not in the tree or the row is an empty draft.
  bool applyNoteRow(const NoteRow& row);

 private:
  void indexSubtree(TodoNode& top);
  void forgetSubtree(const TodoNode& top);
  bool wouldMoveBelowItself(const TodoNode& node, TodoNode* target) const;
  void addNode(const TodoRow& row, TodoNode& target);
  void moveNode(const TodoNodePtr& node, const TodoRow& row, TodoNode& target);

  TodoNode& root_;
  std::unordered_map<std::string, TodoNodePtr> byId_;
  std::unordered_map<std::string, TodoNode*> parentOf_;
};

// Inserts node among parent's children where a row's sort order puts it.
void insertAtSortOrder(TodoNode& parent, TodoNodePtr node, int64_t sortOrder);

// ---- template definitions ----------------------------------------------------------

template <typename Row>
std::vector<Row> newestRowOfEachId(std::vector<Row> rows) {
  std::unordered_map<std::string, size_t> place;
  std::vector<Row> out;
  std::vector<int64_t> stamps;
  for (auto& row : rows) {
    if (!row.id.hasValue()) continue;
    // Microseconds: two writers of one row within a millisecond still order.
    const int64_t micros = stampMicros(row.updatedAt).value_or(0);
    auto [it, fresh] = place.try_emplace(*row.id, out.size());
    if (fresh) {
      out.push_back(std::move(row));
      stamps.push_back(micros);
    } else if (micros >= stamps[it->second]) {
      out[it->second] = std::move(row);
      stamps[it->second] = micros;
    }
  }
  return out;
}

}  // namespace tamlo::sync
