// Keys and renames: the key table runs in the state; here the fields keep
// their typing and the rename row applies or drops the new title.
#include "templates_pane/templates_pane_widget.h"

#include <string>

#include "l10n/app_texts.h"
#include "templates_pane/templates_pane_buttons_widget.h"
#include "widgets/app_shell.h"
#include "widgets/list_keys_gtk.h"
#include "widgets/pane_band_gtk.h"

namespace tamlo::templates_pane {

namespace {

ListKey keyOf(const GdkEventKey* e) {
  // A typed "+" or "#" counts whatever key made it.
  const gunichar c = gdk_keyval_to_unicode(e->keyval);
  if (c == '+') return ListKey::plus;
  if (c == '#') return ListKey::hash;
  return listKeyOf(e->keyval);
}

}  // namespace

bool TemplatesPaneWidget::onKey(GdkEventKey* e) {
  if (auto* shell = widgets::AppShell::of(*this); shell && (shell->sheetOpen() || shell->dialogOpen()))
    return false;
  if (!isPanel()) {
    if (auto* shell = widgets::AppShell::of(*this); shell && shell->navigator().top() != this) return false;
  }
  // The fields keep what they type; only Escape travels on from them.
  const bool inField = addEntry_.has_focus() || renameEntry_.has_focus() || titleEntry_.has_focus();
  if (inField && e->keyval != GDK_KEY_Escape) return false;
  const bool repeat = options_.host && options_.host->pressRepeats();
  ListKeyEvent key{keyOf(e), (e->state & GDK_SHIFT_MASK) != 0, (e->state & GDK_CONTROL_MASK) != 0, repeat};
  if (key.key == ListKey::escape && state_->adding()) addEntry_.set_text("");
  const bool renaming = state_->renamingId().has_value();
  const bool handled = state_->handleKey(key);
  if (renaming && !state_->renamingId()) grab_focus();
  return handled;
}

void TemplatesPaneWidget::buildRenameRow() {
  const auto& t = ui::texts();
  renameRow_.set_name("tamlo-templates-rename-row");
  renameRow_.get_style_context()->add_class("tamlo-templates-edit-row");
  renameRow_.set_no_show_all(true);
  widgets::paintSolid(renameRow_, renameColor_);
  renameBox_.set_margin_start(36);
  renameBox_.set_margin_end(36);
  renameEntry_.set_name("tamlo-templates-rename");
  renameEntry_.set_hexpand(true);
  renameEntry_.signal_activate().connect([this] { endRename(true); });
  // Leaving the field drops the typed text: only Enter and the check apply it.
  renameEntry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    if (state_->renamingId()) {
      Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
        if (alive && state_->renamingId() && !renameEntry_.has_focus()) endRename(false);
      });
    }
    return false;
  });
  iconButton(renameCommit_, "tamlo-templates-rename-commit", "object-select-symbolic", t.save());
  iconButton(renameCancel_, "tamlo-templates-rename-cancel", "window-close-symbolic", t.cancel());
  // The buttons act on press: a release would come after the field lost focus.
  renameCommit_.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        endRename(true);
        return true;
      },
      false);
  renameCancel_.signal_clicked().connect([this] { endRename(false); });
  renameBox_.pack_start(renameEntry_, true, true);
  renameBox_.pack_start(renameCommit_, false, false);
  renameBox_.pack_start(renameCancel_, false, false);
  renameBox_.show_all();
  renameRow_.add(renameBox_);
  rowsLayout_.put(renameRow_, 0, 0);
}

void TemplatesPaneWidget::focusRenameSoon() {
  Glib::signal_idle().connect_once([this, alive = lifetime_.token()] {
    if (!alive || !renameRow_.get_visible()) return;
    renameEntry_.grab_focus();
    renameEntry_.select_region(0, -1);
  });
}

void TemplatesPaneWidget::endRename(bool commit) {
  if (!state_->renamingId()) return;
  const std::string id = *state_->renamingId();
  TodoNodePtr node;
  if (state_->shown()->id == id) node = state_->shown();
  for (const auto& c : state_->items())
    if (c->id == id) node = c;
  const std::string text =
      id == state_->shown()->id && !isPanel() ? titleEntry_.get_text() : renameEntry_.get_text();
  if (commit && node) {
    state_->commitRename(node, text);
  } else {
    state_->cancelRename();
  }
  renameRow_.hide();
  grab_focus();
}

}  // namespace tamlo::templates_pane
