// The templates pane's action sheet and the operations that ask something
// first: colour, owner, billable and the keyboard's delete of a full list.
#include "l10n/app_texts.h"
#include "pickers/billable_choice.h"
#include "pickers/billable_sheet.h"
#include "pickers/due_row_toggle_widget.h"
#include "pickers/gradient_color_sheet.h"
#include "settings/settings_service.h"
#include "teams/team_access.h"
#include "teams/team_pickers_widget.h"
#include "templates_pane/templates_pane_widget.h"
#include "theme/app_palette.h"
#include "tree/todo_tree_ops.h"
#include "widgets/app_shell.h"
#include "widgets/context_sheet_gtk.h"

namespace tamlo::templates_pane {

namespace {

// Leading inset given to every row of the action sheet below.
constexpr int kSheetInset = 24;

// A preset clears the custom pair; a custom pair keeps the theme index.
void applyGradient(TodoNode& n, const pickers::GradientPickResult& choice) {
  // The custom pair is used only when both ends are set; with one end missing the choice falls to
  // the preset branch. For example, a top colour without a bottom sets the preset index and clears
  // both custom colours.
  if (choice.customTop && choice.customBottom) {
    // The theme index is left as it was, so the node keeps its earlier preset underneath the
    // custom pair.
    n.customColorTop = choice.customTop;
    n.customColorBottom = choice.customBottom;
    return;
  }
  n.themeIndex = choice.presetIndex;
  n.customColorTop.reset();
  n.customColorBottom.reset();
}

// Opens the owner picker and applies the choice to n. A cancelled picker, a pane that went away
// during the await, or the same team chosen again all end with no change. Otherwise the owner is
// applied, the rows rebuilt, the team remembered as the last owner and the store saved.
platform::Task<void> askOwner(Gtk::Widget* pane, platform::AliveToken alive, const TeamService& teams,
                              SettingsService& settings, templates::TemplateService& store, TodoNodePtr n,
                              std::shared_ptr<teams::TeamPictures> pictures, std::function<void()> rebuild) {
  // Copied before the await, so the later comparison is against the owner that was shown when the
  // picker opened.
  const std::optional<std::string> current = n->ownerTeamId;
  auto choice = co_await teams::showOwnerPicker(*pane, teams, teams.canMakePrivate(*n), current, pictures);
  // The alive token is checked after the await because the pane may be destroyed while the picker
  // is open; rebuild captures it.
  if (!choice || !alive || choice->teamId == current) co_return;
  n->applyOwner(choice->teamId);
  rebuild();
  // The remembered team is what the settings later return as the last owner team id.
  settings.setLastOwnerTeamId(choice->teamId);
  store.save();
}

platform::Task<void> askRemoveList(Gtk::Widget* pane, platform::AliveToken alive, TodoNodePtr n,
                                   std::function<void(TodoNodePtr)> onConfirmed) {
  const auto& t = ui::texts();
  // The message names the list and its number of children; the last argument marks the confirm
  // button as destructive.
  const bool yes = co_await widgets::showConfirmDialog(
      *pane, t.deleteListTitle(), t.deleteListMessage(n->text, static_cast<int64_t>(n->children.size())),
      t.delete_(), t.cancel(), true);
  // Only a yes while the pane still lives hands the node on; cancelling leaves the tree untouched.
  if (yes && alive) onConfirmed(std::move(n));
}

}  // namespace

// Builds the action sheet for one row: each entry appears only when its condition holds, in the
// order use, favourite, colour, owner, billable, rename, delete. Each action goes through the
// state or the pickers below.
void TemplatesPaneWidget::showContextSheet(const TodoNodePtr& n) {
  auto* shell = widgets::AppShell::of(*this);
  // No sheet without an enclosing shell or without a node.
  if (!shell || !n) return;
  const auto& t = ui::texts();
  const bool editable = state_->editable(*n);
  const bool signedIn = templates_.userId().has_value();
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  sheet->set_name("tamlo-templates-context");
  sheet->set_margin_top(8);
  sheet->set_margin_bottom(16);
  // One token for all entries, so an action tapped after the pane went away does nothing.
  const platform::AliveToken alive = lifetime_.token();
  // Captures sheet, shell and alive by reference; it is only called within this function, while
  // they exist.
  auto add = [&](Gtk::Button* button, std::function<void()> action) {
    addSheetEntry(*sheet, button, *shell, alive, std::move(action));
  };
  // Applying a template needs no edit right: any list at the panel's root offers it.
  if (isPanel() && state_->atRoot() && n->isList)
    add(withIconRole(sheetRow("tamlo-templates-context-use", "edit-copy-symbolic", t.vorlagenApplyAction(),
                              kSheetInset),
                     theme::PaletteRole::statusWarn),
        [this, n] { showUseTemplateDialog(n); });
  // Favourites are offered for tasks only; lists get the colour entry instead.
  if (editable && !n->isList)
    add(withIconRole(
            sheetRow("tamlo-templates-context-favorite",
                     n->isFavorite ? "starred-symbolic" : "non-starred-symbolic",
                     n->isFavorite ? t.contextFavoriteRemove() : t.contextFavoriteAdd(), kSheetInset),
            theme::PaletteRole::statusWarn),
        [this, n] { state_->toggleFavorite(n); });
  if (editable && n->isList)
    add(sheetRow("tamlo-templates-context-color", "applications-graphics-symbolic", t.vorlagenChangeColor(),
                 kSheetInset),
        [this, n] { pickColor(n); });
  // The owner entry appears only when the user belongs to at least one team.
  if (editable && deps_.teams.hasTeams())
    add(sheetRow("tamlo-templates-context-owner",
                 n->ownerTeamId ? "system-users-symbolic" : "avatar-default-symbolic", t.ownerContextTitle(),
                 kSheetInset),
        [this, n] { changeOwner(n); });
  // Billable needs a signed-in user; the subtitle shows whether the value is the node's own or
  // inherited within the templates.
  if (editable && signedIn) {
    const bool inherited = inheritedBillable(*templates_.root(), n->id);
    add(sheetRow("tamlo-templates-context-billable", pickers::kBillableIcon, t.billableTitle(), kSheetInset,
                 pickers::billableSubtitle(t, inherited, n->billable)),
        [this, n] { changeBillable(n); });
  }
  // Rename and delete close the sheet's list; delete goes through the state's remove rather than
  // straight to the tree.
  if (editable) {
    add(sheetRow("tamlo-templates-context-rename", "document-edit-symbolic", t.contextRename(), kSheetInset),
        [this, n] { state_->startRename(n); });
    add(withIconRole(
            sheetRow("tamlo-templates-context-delete", "edit-delete-symbolic", t.delete_(), kSheetInset),
            theme::PaletteRole::destructive),
        [this, n] { state_->remove(n); });
  }
  sheet->show_all();
  shell->showSheet(sheet);
}

// Checked again here because this also runs from the state's pickColor hook, not only from the
// sheet.
void TemplatesPaneWidget::pickColor(const TodoNodePtr& n) {
  if (!n || !state_->editable(*n)) return;
  pickers::showGradientColorPicker(
      *this, pickers::gradientSheetArgsFor(*n),
      [this, alive = lifetime_.token(), n](std::optional<pickers::GradientPickResult> r) {
        if (!r || !alive) return;
        applyGradient(*n, *r);
        // Saved before the rebuild, so the rebuilt rows and the list screen read the stored
        // colour.
        saved();
        scheduleRebuild();
      });
}

// The picker's arguments start from a throwaway list node, then take the add row's colours so the
// picker opens on what is chosen so far.
void TemplatesPaneWidget::pickAddColor() {
  pickers::GradientSheetArgs args = pickers::gradientSheetArgsFor(TodoNode("add", "", true));
  args.currentIndex = state_->addRow().themeIndex;
  args.currentTop = state_->addRow().colorTop;
  args.currentBottom = state_->addRow().colorBottom;
  pickers::showGradientColorPicker(
      *this, args, [this, alive = lifetime_.token()](std::optional<pickers::GradientPickResult> r) {
        if (!r || !alive) return;
        // Same rule as applyGradient: a custom pair keeps the current theme index, a preset clears
        // the custom pair.
        if (r->customTop && r->customBottom) {
          state_->setAddColor(state_->addRow().themeIndex, r->customTop, r->customBottom);
        } else {
          state_->setAddColor(r->presetIndex, std::nullopt, std::nullopt);
        }
        scheduleRebuild();
        // Focus goes back to the field so typing continues, but only if the add row is still open.
        if (state_->adding()) addEntry_.grab_focus();
      });
}

void TemplatesPaneWidget::changeOwner(const TodoNodePtr& n) {
  if (!n || !state_->editable(*n)) return;
  // The coroutine is detached; its own alive check guards the work after the picker returns.
  askOwner(this, lifetime_.token(), deps_.teams, deps_.settings, templates_, n, deps_.teamPictures, [this] {
    scheduleRebuild();
  }).detach("templates-owner");
}

void TemplatesPaneWidget::changeBillable(const TodoNodePtr& n) {
  if (!n || !state_->editable(*n)) return;
  // The picker applies the value itself; the callback only rebuilds and saves when it reports a
  // change.
  pickers::pickAndApplyBillable(*this, n, templates_.root(), [this, alive = lifetime_.token()](bool changed) {
    if (!changed || !alive) return;
    scheduleRebuild();
    templates_.save();
  });
}

// Reached through the state's askRemove hook; the confirmed node is moved into removeConfirmed.
void TemplatesPaneWidget::confirmRemove(const TodoNodePtr& n) {
  askRemoveList(this, lifetime_.token(), n, [this](TodoNodePtr confirmed) {
    state_->removeConfirmed(std::move(confirmed));
  }).detach("templates-ask-remove");
}

}  // namespace tamlo::templates_pane
