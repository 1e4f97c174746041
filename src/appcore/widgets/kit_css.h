// The widget kit's own rules; theme::ThemeProvider installs them after the
// generated theme sheet.
#pragma once

namespace tamlo::ui {

const char* kitCss();

}  // namespace tamlo::ui
