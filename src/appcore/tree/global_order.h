// Upkeep of the root's global order (the explicit rank of every own task that
// the tasks pane edits) and the reorders that write into it or into the tree.
// All change the tree in place and never save: the caller does.
#pragma once

#include <string>
#include <vector>

#include "tree/todo_node.h"

namespace tamlo {

// Ids of the own tasks, depth first, a list's tasks at the place of the list.
std::vector<std::string> taskIdsInTreeOrder(const TodoNode& root);

// Appends tasks missing from the order (in tree order) and drops ids that are
// no task of the tree any more, so tasks hidden by a filter keep their place.
void normalizeGlobalOrder(TodoNode& root);

size_t ownTaskCount(const TodoNode& root);

// Whether the own tasks' ids, depth first, are exactly ids.
bool taskIdsAre(const TodoNode& root, const std::vector<std::string>& ids);

// The order becomes the tree order.
void rebuildGlobalOrderFromRoot(TodoNode& root);

// The list's tasks keep the global slots they hold as a set and fill them in
// their new sibling order; tasks not yet listed go to the end.
void reslotGlobalOrderForList(TodoNode& root, const TodoNode& list);

// After a move inside list: reslot with an explicit rank, else follow the tree.
void syncGlobalOrderAfterTreeMove(TodoNode& root, const TodoNode& list, bool listsAtEnd);

// Moves taskId right before (after: right after) targetId in the order; to
// the end when the target is not listed. False when the ids are equal.
bool reorderInGlobalRank(TodoNode& root, const std::string& taskId, const std::string& targetId, bool after);

// Moves task before (after) target among the children of their common parent
// list; false and no change when either has no parent or they differ.
bool reorderTaskWithinParent(TodoNode& root, const TodoNodePtr& task, const TodoNodePtr& target, bool after,
                             bool listsAtEnd);

// Steps task past its next (delta +1) or previous (-1) sibling task in its
// list, over lists between them; false when there is none or no parent.
bool stepTaskWithinParent(TodoNode& root, const TodoNodePtr& task, int delta, bool listsAtEnd);

}  // namespace tamlo
