// Closing a window as a window manager does (Xlib stays out of the tests'
// headers: its macros clash with GoogleTest's names).
#pragma once

#include <string>

namespace tamlo::testing {

// Sends WM_DELETE_WINDOW to the X window with the given decimal id.
bool askWindowToClose(const std::string& window);

}  // namespace tamlo::testing
