// The widget kit's own rules; theme::ThemeProvider installs them after the
// generated theme sheet.
#pragma once

namespace tamlo::theme {
class ThemeProvider;
}

namespace tamlo::ui {

const char* kitCss();

// An icon button at the size its page gives it in every theme, lightened on
// hover for the page's dark bands.
inline constexpr const char* kCssCompactIcon = "tamlo-compact-icon";
// A choice row of a sheet: a row, not a box, in every theme; only a hover
// marks its border.
inline constexpr const char* kCssSheetRow = "tamlo-sheet-row";

// What the application runs with: the generated theme sheet followed by the
// kit's rules, and the app's own icons. Screens add their own sheets when they
// are first built.
void installAppLook(theme::ThemeProvider& provider);

}  // namespace tamlo::ui
