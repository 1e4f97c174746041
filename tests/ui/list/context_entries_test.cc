// Every entry of the context menus as the app's features add them: each
// shows on its own flags and at its place, whoever added it first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mail_attach_gtk.h"
#include "platform/clock.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "teams/team_service.h"
#include "theme/theme_state.h"
#include "ui/support/feature_entries.h"

namespace tamlo {
namespace {

TEST(ContextEntries, TheFeaturesEntriesFollowTheFlagsInTheMenusOrder) {
  platform::FakeClock clock;
  CachedTeamService teams{platform::makeInMemoryPreferenceStore()};
  SettingsService settings{platform::makeInMemoryPreferenceStore(), teams};
  theme::ThemeState themeState{settings};
  const ListDependencies deps{settings, teams, clock, themeState, {}};
  // Mail adds its entries last, and they still come before the team's.
  auto entries = testing::featureEntries(deps);
  mail::addMailEntries(
      *entries, [](TodoNodePtr) {}, [](TodoNodePtr) {});

  ContextMenuInputs everything;
  everything.canEdit = true;
  everything.timerAllowed = everything.mailAvailable = everything.showAssignee = everything.showOwner = true;
  everything.hasNotes = everything.hasRecurrence = everything.hasBillable = true;
  ContextMenuInputs list = everything;
  list.isList = true;
  // As the list state gives them for a list.
  list.showAssignee = list.timerAllowed = list.hasRecurrence = false;
  ContextMenuInputs readOnly = everything;
  readOnly.canEdit = false;
  using Ids = std::vector<std::string>;
  const struct {
    const char* name;
    ContextMenuInputs in;
    Ids want;
  } cases[] = {
      {"everything",
       everything,
       {"timer", "done", "favorite", "notes", "copy-mail", "send-mail", "assignee", "owner", "recurrence",
        "billable", "move", "rename", "delete"}},
      // A list's mail is its address only; favourite and notes are a task's.
      {"list", list, {"done", "copy-mail", "owner", "billable", "move", "rename", "delete"}},
      // The owner is an edit: a read-only task offers no choice of it.
      {"read-only", readOnly, {"notes", "copy-mail", "assignee"}},
  };
  for (const auto& c : cases) {
    Ids shown;
    for (const ContextEntry* e : entries->shownFor(c.in)) shown.push_back(e->id);
    EXPECT_EQ(shown, c.want) << c.name;
  }
}

}  // namespace
}  // namespace tamlo
