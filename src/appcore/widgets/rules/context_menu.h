// Which entries the context menu of a task or list shows, and where the move
// picker may put a node. The sheets only draw what these decide.
#pragma once

#include <vector>

#include "tree/todo_node.h"

namespace tamlo {

enum class ContextEntry {
  timer,
  toggleDone,
  favorite,
  notes,
  copyMail,
  sendMail,
  assignee,
  owner,
  recurrence,
  billable,
  move,
  rename,
  remove
};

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
};

// Owner and assignee: the push of a list shared with the user carries
// neither, so a task there offers no change of them that would never land.
bool offersOwnerChange(bool mayEdit, bool onListSharedWithUser);

// The entries in the order the menu shows them.
std::vector<ContextEntry> contextMenuEntries(const ContextMenuInputs& in);

struct MoveDestination {
  int depth = 0;  // 0: the root
  TodoNodePtr node;
  bool current = false;  // the node's parent now: shown, not offered
};

// The root, then depth first every list that is neither node nor inside it.
std::vector<MoveDestination> moveDestinations(const TodoNodePtr& root, const TodoNode& node);

}  // namespace tamlo
