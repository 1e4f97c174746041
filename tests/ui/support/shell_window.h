// The app's shell in a window (offscreen or not), as the screens' tests start it.
#pragma once

#include <gtkmm.h>

#include "platform/clock.h"
#include "widgets/app_shell.h"

namespace tamlo::testing {

// -1 leaves a side unset. A minimum lets the window grow to its content's
// natural size; a default size keeps it unless the content needs more.
struct ShellSize {
  int width = -1;
  int height = -1;
  bool minimum = false;
};

// Adds a shell to the window and shows it. With a root label, the navigator
// holds that page under the ones the test pushes.
widgets::AppShell& showShell(Gtk::Window& window, platform::Clock& clock, ShellSize size = {},
                             const char* rootLabel = nullptr);

}  // namespace tamlo::testing
