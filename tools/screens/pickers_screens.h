// The pickers and the sketch pad in the screens harness: "recurrence-picker"
// ({"recurrence": RULE, "dueInHours": H, "team": true}), "billable-picker"
// ({"billable": true|false}), "gradient-picker" ({"customTop": "#rrggbb"}),
// "sketch-pad" and "image-viewer" ({"file": PATH}).
#pragma once

namespace tamlo::ui {

void registerPickerScreens();

}  // namespace tamlo::ui
