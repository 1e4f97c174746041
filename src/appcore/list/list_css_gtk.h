// The list screen's own styles, added to the default screen once.
#pragma once

#include <string>

namespace tamlo::ui {

// The class of the undo offer's snack bar, in the undo controller's colours.
inline constexpr const char* kUndoSnackClass = "tamlo-undo-snack";

void installListCss();
// The undo snack bar's rules.
std::string undoSnackCss();

}  // namespace tamlo::ui
