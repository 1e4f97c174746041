/*
 * Builds an AppShell on the given clock in a window, sets the window's minimum or default size,
 * can push a label as the root page, and shows everything.
 */
#include "ui/support/shell_window.h"

namespace tamlo::testing {

widgets::AppShell& showShell(Gtk::Window& window, platform::Clock& clock, ShellSize size,
                             const char* rootLabel) {
  auto* shell = Gtk::make_managed<widgets::AppShell>(clock);
  if (size.minimum)
    window.set_size_request(size.width, size.height);
  else
    window.set_default_size(size.width, size.height);
  window.add(*shell);
  if (rootLabel) shell->navigator().push(Gtk::make_managed<Gtk::Label>(rootLabel));
  window.show_all();
  return *shell;
}

}  // namespace tamlo::testing
