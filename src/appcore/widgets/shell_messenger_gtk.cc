/*
 * Turns the undo controller's snack bar requests into calls on the SnackBarHost of the AppShell
 * around the page; without such a shell both calls do nothing.
 */
#include "widgets/shell_messenger_gtk.h"

#include "widgets/app_shell.h"

namespace tamlo::widgets {

void ShellMessenger::show(UndoSnackBar bar) {
  auto* shell = AppShell::of(page_);
  if (!shell) return;
  SnackBar snack;
  snack.text = bar.message;
  snack.actionLabel = bar.actionLabel;
  snack.onAction = bar.onAction;
  snack.onClosed = bar.onClosed;
  snack.durationMs = 0;  // the controller ends it
  snack.styleClass = styleClass_;
  // The side margin is always 12. The bottom margin is truncated to a whole pixel.
  shell->snackBars().setMargins(12, static_cast<int>(bar.bottomMargin));
  showSnackBarSafely(&shell->snackBars(), std::move(snack));
}

void ShellMessenger::removeAll() {
  // Removal goes through hide(), so a keepUnderOthers bar is put aside and comes back rather than
  // ending.
  if (auto* shell = AppShell::of(page_)) shell->snackBars().hide();
}

}  // namespace tamlo::widgets
