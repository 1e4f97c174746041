/*
 * Registers the schedule features: two context menu entries, recurrence and billable, each with a
 * visibility test, a row builder and a picker action, plus one detail section that enables
 * recurrence on the page. The entries and the section capture clock and settings by reference, so
 * both must outlive the registries that hold them.
 */
#include "detail/schedule_attach_gtk.h"

#include <gtkmm.h>

#include "detail/detail_format.h"
#include "l10n/app_texts.h"
#include "pickers/billable_sheet.h"
#include "pickers/recurrence_sheet.h"
#include "tree/todo_tree_ops.h"

namespace tamlo::detail {

void attachSchedule(ContextEntries& entries, DetailSections& sections, platform::Clock& clock,
                    SettingsService& settings) {
  entries.add(
      {"recurrence", context_order::recurrence,
       [](const ContextMenuInputs& in) { return in.canEdit && in.hasRecurrence; },
       [](ContextSite&, const TodoNode& node) -> ContextRow {
         const auto& t = ui::texts();
         return {"media-playlist-repeat-symbolic", t.recurTitle(), recurrenceSubtitle(t, node.recurrence)};
       },
       [&clock, &settings](ContextSite& site, const TodoNodePtr& node) {
         // The picker gets the current time and the assignee-reset setting as read at pick time,
         // and site.afterPick() runs after the choice is applied.
         pickers::pickAndApplyRecurrence(site.anchor(), node, clock.nowMs(), settings.recurResetAssignee(),
                                         site.afterPick());
       }});
  entries.add({"billable", context_order::billable,
               [](const ContextMenuInputs& in) { return in.canEdit && in.hasBillable; },
               [](ContextSite& site, const TodoNode& node) -> ContextRow {
                 const auto& t = ui::texts();
                 const TodoNodePtr root = site.root();
                 std::optional<bool> inherited;
                 // Without a root the inherited value stays none, and billableSubtitle receives it
                 // that way.
                 if (root) inherited = inheritedBillable(*root, node.id);
                 return {"emblem-documents-symbolic", t.billableTitle(),
                         billableSubtitle(t, inherited, node.billable)};
               },
               [](ContextSite& site, const TodoNodePtr& node) {
                 pickers::pickAndApplyBillable(site.anchor(), node, site.root(), site.afterPick());
               }});
  sections.add(
      [&settings](const DetailSectionRequest& request, DetailOptions& options, DetailDependencies& deps) {
        // Recurrence on the page needs both a signed-in user and the edit right.
        options.canUseRecurrence = request.signedIn && request.canEdit;
        // This is a getter, not a stored value, so the page reads the setting whenever it asks.
        deps.recurResetAssignee = [&settings] { return settings.recurResetAssignee(); };
      });
}

}  // namespace tamlo::detail
