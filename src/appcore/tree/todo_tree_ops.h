// Operations on the task tree that several screens and services share. They
// change nodes in place and never save or report: the caller does that.
// Ids are compared as texts; walks are iterative and stop at kMaxTreeDepth.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "tree/todo_node.h"

namespace tamlo {

// Nodes from a child of root down to the node with that id, both included;
// empty when no node below root has it. First match in pre-order wins.
std::vector<TodoNode*> pathTo(TodoNode& root, std::string_view id);
std::vector<const TodoNode*> pathTo(const TodoNode& root, std::string_view id);

// The node whose children hold the id, descending only into lists; nullptr
// when not found (so a node below a task has no parent here).
TodoNode* findParentOf(TodoNode& root, std::string_view id);
const TodoNode* findParentOf(const TodoNode& root, std::string_view id);

// The first value that is set; false when none is.
bool resolveBillable(std::span<const std::optional<bool>> values);
bool resolveBillable(std::initializer_list<std::optional<bool>> values);

// The node's billable value after inheritance from its ancestors below root.
bool effectiveBillable(const TodoNode& root, std::string_view id);
// What the node would read if its own flag were cleared; false at the top level.
bool inheritedBillable(const TodoNode& root, std::string_view id);

struct DoneToggle {
  int formerIndex = -1;                          // index before the move, -1 when it was absent
  std::vector<TodoNodePtr>* siblings = nullptr;  // the parent's children
};

// Flips isDone and moves the node among its siblings: done to the end, an
// undone task after the undone tasks, an undone list before the first done
// sibling. Nothing changes (nullopt) when its parent cannot be found.
std::optional<DoneToggle> toggleDoneInTree(TodoNode& root, const TodoNodePtr& node);
// The same among the children of parent, which the caller knows holds the
// node: no search of the tree.
DoneToggle toggleDoneAmong(TodoNode& parent, const TodoNodePtr& node);

// Removes the node from its parent and puts it at the front of root's trash
// bin. nullopt (and no change) when its parent cannot be found.
std::optional<TrashedItem> moveToTrash(TodoNode& root, const TodoNodePtr& node, int64_t deletedAtMs);

// Drafts first, then sealed notes, each group in its order; unchanged when
// no draft stands after the first place.
std::vector<NoteEntry> normalizeNoteOrder(const std::vector<NoteEntry>& notes);

// Writes back `current` (what an editor holds) while keeping sealed notes that
// reached the node meanwhile (`arrived`, what the node holds now): they go
// after a leading draft of `current`, else in front.
std::vector<NoteEntry> mergeArrivedNotes(const std::vector<NoteEntry>& current,
                                         const std::vector<NoteEntry>& arrived);

// The plain text of a rich-text content: the joined text inserts of a Delta
// list; any text that is not a JSON list is its own plain text.
std::string notePlainText(std::string_view content);

}  // namespace tamlo
