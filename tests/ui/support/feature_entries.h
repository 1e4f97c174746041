// The context menus' entries the app's features add (owner and assignee,
// recurrence and billable), through their own attach functions, for list
// screens a test builds without the app.
#pragma once

#include <memory>

#include "detail/schedule_attach_gtk.h"
#include "teams/team_context_entries_gtk.h"
#include "widgets/list_dependencies.h"
#include "widgets/rules/context_entries.h"

namespace tamlo::testing {

// What deps refers to must outlive the entries.
inline std::shared_ptr<ContextEntries> featureEntries(const ListDependencies& deps) {
  auto entries = std::make_shared<ContextEntries>();
  ::tamlo::teams::addTeamEntries(*entries, deps);
  ::tamlo::detail::DetailSections sections;  // the task page is not under test here
  ::tamlo::detail::attachSchedule(*entries, sections, deps.clock, deps.settings);
  return entries;
}

inline ListDependencies withFeatureEntries(ListDependencies deps) {
  deps.contextEntries = featureEntries(deps);
  return deps;
}

}  // namespace tamlo::testing
