/*
 * Holds the widget kit's CSS in one raw string and installs it together with the app's icons. The
 * rules lay out pages, scrims, sheets, dialogs, segment buttons, snackbars, account tiles and
 * detail-page parts. Most colours come from the @tamlo_ named colours, but the detail body, the
 * account tile accents and the dark snackbar use fixed colours in every theme. Many selectors name
 * both a widget name and a class, so a screen that renames a widget keeps the look through its
 * class. installAppLook is the entry point that hands the string to a ThemeProvider.
 */
#include "widgets/kit_css.h"

#include "theme/theme_provider_gtk.h"
#include "widgets/app_assets.h"

namespace tamlo::ui {
namespace {

// Layout of the kit's layers; colours come from the palette's named colours.
constexpr const char* kKitCss = R"css(
.tamlo-page list, .tamlo-page viewport, .tamlo-page scrolledwindow, .tamlo-page row { background-color: transparent; }
.tamlo-scrim { background-color: alpha(black, 0.42); }
#tamlo-sheet { border-radius: 16px 16px 0 0; padding: 8px 12px 16px 12px; background-color: @tamlo_dialogBg; }
#tamlo-dialog, .tamlo-dialog-card { border-radius: 14px; padding: 22px 22px 12px 22px; background-color: @tamlo_dialogBg; }
.tamlo-dialog-title { font-weight: 600; color: @tamlo_textStrong; }
.tamlo-dialog-content { color: @tamlo_textBody; }
#tamlo-dialog-cancel, #tamlo-dialog-cancel label, .tamlo-dialog-cancel, .tamlo-dialog-cancel label { color: @tamlo_textMuted; }
#tamlo-dialog-confirm, #tamlo-dialog-confirm label, .tamlo-dialog-confirm, .tamlo-dialog-confirm label { color: @tamlo_textStrong; font-weight: 600; }
#tamlo-dialog-confirm.destructive, #tamlo-dialog-confirm.destructive label { color: @tamlo_destructive; }
#tamlo-dialog-confirm.warning, #tamlo-dialog-confirm.warning label { color: @tamlo_statusWarn; }
#tamlo-sheet button label { padding: 4px 8px; }
/* The accessible theme boxes every button; a sheet's rows read as one list. */
button.tamlo-sheet-row:not(:hover) { border-color: transparent; }
/* A screen may name its segment buttons; their class keeps the look. Their
   weight is set, or the accessible theme's heavy buttons would outweigh the
   chosen one, and the icon follows the text. */
#tamlo-segment, button.tamlo-segment { border-radius: 8px; border: 1.2px solid @tamlo_borderSoft; padding: 10px 8px; color: @tamlo_textFaint; background: none; transition: 150ms; }
#tamlo-segment label, button.tamlo-segment label { font-size: 13px; color: @tamlo_textFaint; }
button.tamlo-segment label { font-weight: normal; }
button.tamlo-segment image { color: @tamlo_textFaint; }
#tamlo-segment.selected, button.tamlo-segment.selected { color: @tamlo_textStrong; background-color: @tamlo_overlaySoft; border-color: alpha(@tamlo_textStrong, 0.12); }
#tamlo-segment.selected label, button.tamlo-segment.selected label { color: @tamlo_textStrong; font-weight: 600; }
button.tamlo-segment.selected image { color: @tamlo_textStrong; }
#tamlo-snackbar { border-radius: 8px; padding: 6px 8px 6px 16px; background-color: @tamlo_snackBg; min-height: 40px; }
#tamlo-snackbar label { color: @tamlo_snackText; }
#tamlo-snackbar-action { color: @tamlo_accent; font-weight: 600; }
#tamlo-snackbar.tamlo-snack-dark { background-color: #333333; background-image: none; }
#tamlo-snackbar.tamlo-snack-dark label { color: #ffffff; }
/* A tile that takes taps is a flat button: the themes' flat-button rules
   would clear its card, so the tiles that take taps name it as well. */
.tamlo-account-card, button.flat.tamlo-account-card { border-radius: 12px; padding: 10px 14px; background-image: none; background-color: @tamlo_surface1; border: 1px solid @tamlo_borderSoft; }
.tamlo-account-card:hover, button.flat.tamlo-account-card:hover { background-color: @tamlo_surface2; }
#tamlo-sheet.tamlo-account-sheet { background-color: @tamlo_surface1; }
/* The account page's own tile colours, the same in every theme. */
label.tamlo-account-violet, image.tamlo-account-violet { color: #7E57C2; }
label.tamlo-account-cyan, image.tamlo-account-cyan { color: #26C6DA; }
button.tamlo-outlined.tamlo-account-destructive { border-color: @tamlo_destructive; }
/* A word button that cannot be pressed now looks it, in every theme. */
button.tamlo-text-button:disabled, button.tamlo-outlined:disabled { opacity: 0.45; }
/* Round in every theme: the accessible theme's large button boxes would
   stretch the picture into a pill and the steppers into ovals. */
button#tamlo-account-avatar { padding: 0; min-width: 56px; min-height: 56px; border-radius: 9999px; }
button.circular.tamlo-account-step { padding: 2px; min-width: 28px; min-height: 28px; border-radius: 9999px; }
/* The formatting bar's buttons are compact icons (below): the large buttons of
   the accessible theme would wrap the bar past the window's narrowest width. */
#tamlo-detail-toolbar flowboxchild { padding: 0; }
/* The detail page's body is dark in every theme, like the bands of the list's
   colour above and below it; the notes are white on it. */
#tamlo-detail-body { background-color: #1e1e1e; color: #ffffff; }
#tamlo-detail-body textview, #tamlo-detail-body textview text { background-color: #1e1e1e; color: #ffffff;
  caret-color: #ffffff; }
#tamlo-detail-body textview text selection { background-color: alpha(#ffffff, 0.3); color: #ffffff; }
/* Weekday chips, steppers and the sketch pad's bars keep their own size too:
   seven 88-pixel chips do not fit the narrowest width. */
#tamlo-recur-custom button { min-width: 0; }
#tamlo-sketch-bar button, #tamlo-sketch-tools button, #tamlo-viewer-bar button { min-width: 44px; min-height: 44px; }
/* The detail page's icon buttons take the size the page gives them in every
   theme: the toolkit's own minimum and padding would make the separators
   taller than their band. A hover lightens them on the page's dark bands. */
button.tamlo-compact-icon { min-width: 0; min-height: 0; padding: 0; }
button.tamlo-compact-icon:hover { background-color: alpha(#ffffff, 0.12); }
)css";

}  // namespace

// Returns a string literal with static storage, so the pointer stays valid for the whole run and
// must not be freed.
const char* kitCss() {
  return kKitCss;
}

// All three steps run on every call: icons, kit rules, then install. The kit rules are set on the
// provider before install() is called.
void installAppLook(theme::ThemeProvider& provider) {
  // The app's icons are registered first, so icon names used by the kit's widgets can resolve once
  // the look is installed.
  widgets::addAppIcons();
  // The provider is given the kit rules as its extra sheet; the header says it places them after
  // the generated theme sheet.
  provider.setExtraCss(kitCss());
  provider.install();
}

}  // namespace tamlo::ui
