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

// A page's own yes-or-no card in the look of the shell's dialog: the card,
// its quiet and its main button.
inline constexpr const char* kCssDialogCard = "tamlo-dialog-card";
inline constexpr const char* kCssDialogCancel = "tamlo-dialog-cancel";
inline constexpr const char* kCssDialogConfirm = "tamlo-dialog-confirm";

// What the application runs with: the generated theme sheet followed by the
// kit's rules, and the app's own icons. Screens add their own sheets when they
// are first built.
void installAppLook(theme::ThemeProvider& provider);

}  // namespace tamlo::ui
