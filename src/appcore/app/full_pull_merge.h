// How a full pull's tree meets the tree the app holds. Local values that the
// server may not have yet are carried into the pulled tree, and the pulled
// tree is then applied to the live objects by id, so that pages and undo
// steps holding nodes keep editing nodes of the live tree.
#pragma once

#include "tree/todo_node.h"

namespace tamlo {

// Carries local values into pulled, in this order: the root's theme and
// colours when the pulled root has none; the global order when the pulled
// one is empty; notes merged by id; a node's custom colours when the local
// node was changed after the pulled one.
void carryLocalValues(const TodoNode& local, TodoNode& pulled);

// Notes of one node from both sides, merged by id: a sealed note beats a
// draft, the later seal beats the earlier, the local draft beats the pulled
// one, and a note on one side only is kept. Drafts first, then sealed notes
// newest first.
std::vector<NoteEntry> mergeNotesById(const std::vector<NoteEntry>& local,
                                      const std::vector<NoteEntry>& pulled);

// Makes live hold what pulled holds. A pulled node whose id a live node has
// is written into that live object (live itself is the root); others are
// taken as they are. pulled is consumed.
void applyInPlace(TodoNode& live, TodoNodePtr pulled);

}  // namespace tamlo
