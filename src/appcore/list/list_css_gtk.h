// The list screen's own styles, added to the default screen once.
#pragma once

namespace tamlo::ui {

void installListCss();

}  // namespace tamlo::ui
