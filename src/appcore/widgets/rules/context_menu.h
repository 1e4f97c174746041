// What the context menu of a task or list knows of it when it picks its
// entries, and where the move picker may put a node.
#pragma once

#include <vector>

#include "tree/todo_node.h"

namespace tamlo {

struct ContextMenuInputs {
  bool isList = false;
  bool canEdit = false;
  bool canDelete = true;  // no delete road on a list shared with the user
  bool timerAllowed = false;
  bool mailAvailable = false;
  bool showAssignee = false;
  bool showOwner = false;
  bool hasNotes = false;  // somebody opens the notes
  bool hasRecurrence = false;
  bool hasBillable = false;
  // A task of a list shared with the user: its done flag and title still
  // reach the owner's row.
  bool sharedRoads = false;
};

// Owner and assignee: the push of a list shared with the user carries
// neither, so a task there offers no change of them that would never land.
bool offersOwnerChange(bool mayEdit, bool onListSharedWithUser);

struct MoveDestination {
  int depth = 0;  // 0: the root
  TodoNodePtr node;
  bool current = false;  // the node's parent now: shown, not offered
};

// The root, then depth first every list that is neither node nor inside it.
std::vector<MoveDestination> moveDestinations(const TodoNodePtr& root, const TodoNode& node);

}  // namespace tamlo
