// The list screen's harness screens.
#pragma once

namespace tamlo::ui {

// "list-page": the root list page over a fixture tree
// ({"tasks": ["a", ...], "done": ["x", ...]}); idempotent.
void registerListScreens();

}  // namespace tamlo::ui
