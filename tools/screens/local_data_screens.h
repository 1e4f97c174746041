// The question about stranded local trees, for the screens harness.
#pragma once

namespace tamlo::ui {

// "local-data-dialog": the question about one stored tree
// ({"source": "otherAccount"|"loggedOut", "tasks": 3, "lists": 2,
//   "samples": ["a", ...], "adoptable": true}); idempotent.
void registerLocalDataScreens();

}  // namespace tamlo::ui
