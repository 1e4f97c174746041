// The account page and its key and app screens for the harness.
#pragma once

namespace tamlo::ui {

void registerAccountScreens();

}  // namespace tamlo::ui
