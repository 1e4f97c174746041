// The owner and assignee entries of the context menus, and the owner
// buttons a task page shows, over the teams the list screens are given.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "tree/todo_node.h"
#include "widgets/list_dependencies.h"
#include "widgets/rules/context_entries.h"

namespace tamlo::teams {

// What deps refers to must outlive the entries.
void addTeamEntries(ContextEntries& entries, const ListDependencies& deps);

// A task's owner and assignee buttons, handed what to run after a change;
// empty without the teams' members.
using OwnerButtonsMaker = std::function<Gtk::Widget*(TodoNodePtr node, std::function<void()> onChanged)>;
OwnerButtonsMaker ownerButtonsMaker(const ListDependencies& deps);

}  // namespace tamlo::teams
