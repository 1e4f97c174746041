/*
 * Adds the assignee and owner entries to a context menu and makes the owner-button factory for
 * task pages. Each entry gets a visibility test, a row builder and a tap action; taps run the
 * pick-and-apply helpers and hand the result to the site's afterPick.
 */
#include "teams/team_context_entries_gtk.h"

#include "l10n/app_texts.h"
#include "teams/owner_actions.h"
#include "teams/owner_buttons_widget.h"

namespace tamlo::teams {

// teams and settings are captured by reference, so deps' objects must outlive the entries; the
// members pointer and the pictures are copied.
void addTeamEntries(ContextEntries& entries, const ListDependencies& deps) {
  const TeamService& teams = deps.teams;
  SettingsService& settings = deps.settings;
  BackendTeamService* members = deps.teamMembers;
  const auto pictures = deps.teamPictures;
  entries.add({"assignee", context_order::assignee,
               [](const ContextMenuInputs& in) { return in.showAssignee; },
               [&teams](ContextSite&, const TodoNode& node) -> ContextRow {
                 return {"contact-new-symbolic", assigneeEntryLabel(node, teams)};
               },
               [members, pictures](ContextSite& site, const TodoNodePtr& node) {
                 // Without a member service the assignee tap does nothing.
                 if (members) pickAssigneeThen(site.anchor(), node, *members, site.afterPick(), pictures);
               }});
  // Shown only when the node may be edited and the owner entry is wanted; the icon depends on
  // whether a team owns the node.
  entries.add({"owner", context_order::owner,
               [](const ContextMenuInputs& in) { return in.canEdit && in.showOwner; },
               [&teams](ContextSite&, const TodoNode& node) -> ContextRow {
                 const auto& t = ui::texts();
                 return {node.ownerTeamId ? "system-users-symbolic" : "avatar-default-symbolic",
                         t.ownerContextTitle(), ownerEntryLine(node, teams, t)};
               },
               [&teams, &settings, pictures](ContextSite& site, const TodoNodePtr& node) {
                 pickOwnerThen(site.anchor(), node, teams, settings, site.afterPick(), pictures);
               }});
}

// Without a member service there is no factory, so pages show no owner buttons. The buttons it
// makes are never compact.
OwnerButtonsMaker ownerButtonsMaker(const ListDependencies& deps) {
  BackendTeamService* members = deps.teamMembers;
  if (!members) return {};
  return [members, &settings = deps.settings, pictures = deps.teamPictures](TodoNodePtr node,
                                                                            std::function<void()> onChanged) {
    return makeNodeOwnerButtons(std::move(node), *members, settings, std::move(onChanged), false, pictures);
  };
}

}  // namespace tamlo::teams
