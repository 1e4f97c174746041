#include "theme/theme_css.h"

#include <sstream>

#include "theme/node_colors.h"

namespace tamlo::theme {

std::string cssColorName(PaletteRole role) {
  return "tamlo_" + std::string(paletteRoleName(role));
}
std::string cssForegroundClass(PaletteRole role) {
  return "tamlo-fg-" + std::string(paletteRoleName(role));
}
std::string cssBackgroundClass(PaletteRole role) {
  return "tamlo-bg-" + std::string(paletteRoleName(role));
}
std::string cssGradientClass(int64_t themeIndex) {
  return "tamlo-gradient-" + std::to_string(gradientSlot(themeIndex));
}

namespace {

void fontRules(std::ostringstream& css, std::optional<int> sizePx, std::optional<int> weight) {
  if (sizePx) css << " font-size: " << *sizePx << "px;";
  if (weight) css << " font-weight: " << *weight << ";";
}

// The toolkit's own buttons, recoloured so that a dark window gets dark
// buttons: its light default under a theme's white text hides the label.
// A hover that would whiten the button under white text marks the border.
void plainButtonRules(std::ostringstream& css, const AppTheme& t) {
  css << "button { background-image: none; background-color: " << cssColor(t.surfaceContainerHighest)
      << "; color: " << cssColor(t.onSurface) << "; border-color: " << cssColor(t.outline)
      << "; box-shadow: none; text-shadow: none; }\n";
  if (t.buttons.custom) {
    css << "button:hover { background-image: none; background-color: " << cssColor(t.surfaceContainerHighest)
        << "; border-color: " << cssColor(t.buttons.raisedBg) << "; }\n";
  } else {
    css << "button:hover { background-image: none; background-color: " << cssColor(t.outline) << "; }\n";
  }
}

// Faint tints of fixed colours, named for the screens' own sheets. They vanish
// on the accessible theme's black: there they take its full-contrast text colour.
struct Tint {
  const char* name;
  Argb color;
  double opacity;
};
constexpr Tint kTints[] = {
    {"tamlo_teamVioletBorder", 0xFF7E57C2, 0.5},
    {"tamlo_teamVioletFaint", 0xFF7E57C2, 0.4},
};

void tintColors(std::ostringstream& css, const AppPalette& p) {
  for (const Tint& tint : kTints) {
    css << "@define-color " << tint.name << " "
        << cssColor(p.isAccessible() ? p.textStrong() : withOpacity(tint.color, tint.opacity)) << ";\n";
  }
}

}  // namespace

std::string buildThemeCss(const AppPalette& p, const AppTheme& t, AppThemeMode effectiveMode) {
  std::ostringstream css;
  css << "/* generated: theme " << t.name << " */\n";
  for (PaletteRole role : allPaletteRoles()) {
    css << "@define-color " << cssColorName(role) << " " << cssColor(p.role(role)) << ";\n";
  }
  css << "@define-color tamlo_primary " << cssColor(t.primary) << ";\n";
  css << "@define-color tamlo_onPrimary " << cssColor(t.onPrimary) << ";\n";
  css << "@define-color tamlo_error " << cssColor(t.error) << ";\n";
  css << "@define-color tamlo_outline " << cssColor(t.outline) << ";\n";
  css << "@define-color tamlo_divider " << cssColor(t.divider) << ";\n";
  tintColors(css, p);

  css << "window, ." << kCssPage << " { background-color: " << cssColor(t.pageBackground)
      << "; color: " << cssColor(p.textStrong()) << "; font-family: \"" << t.fontFamily
      << "\", sans-serif; }\n";
  css << "entry, textview text { background-color: " << cssColor(t.surface)
      << "; color: " << cssColor(t.onSurface) << "; }\n";
  css << "entry { border-color: " << cssColor(t.outline) << "; }\n";
  // A field with an error says so with its border as well as its text.
  css << "entry.error { border-color: " << cssColor(t.error) << "; }\n";
  css << "separator { background-color: " << cssColor(t.divider) << "; }\n";
  css << "selection, *:selected { background-color: " << cssColor(t.primary)
      << "; color: " << cssColor(t.onPrimary) << "; }\n";

  css << "headerbar, .titlebar { background-image: none; background-color: " << cssColor(t.titleBarBg)
      << "; color: " << cssColor(t.titleBarFg)
      << "; box-shadow: none; border-color: " << cssColor(t.titleBarBg) << "; }\n";
  css << "headerbar .title, .titlebar .title {";
  if (t.titleBarTitleColor) css << " color: " << cssColor(*t.titleBarTitleColor) << ";";
  fontRules(css, t.titleBarTitleSizePx, t.titleBarTitleWeight);
  css << " }\n";

  css << "dialog, messagedialog, popover, ." << kCssDialog << " { background-color: " << cssColor(t.dialogBg)
      << "; }\n";
  // A sheet or dialog card as black as the page under it needs an edge to be
  // seen: the accessible theme draws it in its outline colour.
  if (t.dialogBg == t.pageBackground) {
    css << "#tamlo-sheet { border: 2px solid " << cssColor(t.outline) << "; border-bottom-width: 0; }\n";
    css << "#tamlo-dialog { border: 2px solid " << cssColor(t.outline) << "; }\n";
  }
  // A popped-up menu keeps the toolkit's white sheet otherwise, under the
  // window's text colour: pale text and icons on white in the dark themes.
  css << "menu, .menu { background-color: " << cssColor(t.dialogBg) << "; color: " << cssColor(p.textStrong())
      << "; }\n";
  css << "." << kCssDialogTitle << " {";
  if (t.dialogTextColor) css << " color: " << cssColor(*t.dialogTextColor) << ";";
  fontRules(css, t.dialogTitleSizePx, t.dialogTitleWeight);
  css << " }\n";
  css << "." << kCssDialogContent << " {";
  if (t.dialogTextColor) css << " color: " << cssColor(*t.dialogTextColor) << ";";
  fontRules(css, t.dialogContentSizePx, t.dialogContentWeight);
  css << " }\n";

  css << "#tamlo-dialog-boxed { font-family: monospace; font-size: 13pt; border: 1px solid "
      << cssColor(t.outline) << "; border-radius: 8px; padding: 8px 10px; margin-bottom: 12px;";
  if (t.dialogTextColor) css << " color: " << cssColor(*t.dialogTextColor) << ";";
  css << " }\n";

  css << "." << kCssSnackBar << " { background-color: " << cssColor(t.snackBg) << "; border-radius: 8px; }\n";
  css << "." << kCssSnackBar << " label { color: " << cssColor(t.snackText) << ";";
  fontRules(css, t.snackTextSizePx, t.snackTextWeight);
  css << " }\n";

  css << "image, ." << kCssIcon << " { color: " << cssColor(t.iconColor) << "; }\n";
  if (t.iconSizePx)
    css << "." << kCssIcon << " { min-width: " << *t.iconSizePx << "px; min-height: " << *t.iconSizePx
        << "px; }\n";

  for (const TextStyle& s : t.textStyles) {
    css << ".tamlo-text-" << s.name << " {";
    if (s.color) css << " color: " << cssColor(*s.color) << ";";
    fontRules(css, s.sizePx, s.weight);
    css << " }\n";
  }

  if (t.buttons.custom) {
    const ButtonStyle& b = t.buttons;
    plainButtonRules(css, t);
    css << "button { min-width: " << b.minWidthPx << "px; min-height: " << b.minHeightPx
        << "px; font-size: " << b.fontSizePx << "px; font-weight: " << b.fontWeight << "; }\n";
    css << "button." << kCssRaisedButton
        << ", button.suggested-action { background-image: none; background-color: " << cssColor(b.raisedBg)
        << "; color: " << cssColor(b.raisedText) << "; }\n";
    css << "button." << kCssRaisedButton
        << " label, button.suggested-action label { color: " << cssColor(b.raisedText) << "; }\n";
    css << "button." << kCssOutlinedButton
        << " { background-image: none; background-color: transparent; color: " << cssColor(b.outlinedText)
        << "; border: " << b.outlinedBorderPx << "px solid " << cssColor(b.outlinedBorder) << "; }\n";
    css << "button." << kCssTextButton
        << ", button.flat { background-image: none; background-color: transparent; "
        << "color: " << cssColor(b.textButtonText) << "; }\n";
    // The large boxes above are for buttons with words. A flat button showing
    // only an icon (back, edit, remove) stays borderless at the toolkit's own
    // icon-button size; hover still marks its border.
    css << "button.image-button.flat:not(.text-button) { border-color: transparent; min-width: 24px; "
        << "min-height: 24px; }\n";
    // A stepper's plus and minus stay compact icons beside its digits.
    css << "spinbutton button { min-width: 16px; min-height: 16px; padding: 4px 8px; }\n";
    css << "button.image-button.flat:not(.text-button):hover { border-color: " << cssColor(b.raisedBg)
        << "; }\n";
  } else {
    plainButtonRules(css, t);
    css << "button." << kCssRaisedButton
        << ", button.suggested-action { background-image: none; background-color: " << cssColor(t.primary)
        << "; color: " << cssColor(t.onPrimary) << "; border-color: " << cssColor(t.primary) << "; }\n";
    css << "button." << kCssOutlinedButton
        << " { background-color: transparent; color: " << cssColor(t.primary)
        << "; border-color: " << cssColor(t.outline) << "; }\n";
    css << "button." << kCssTextButton
        << ", button.flat { background-color: transparent; border-color: transparent; "
        << "color: " << cssColor(t.primary) << "; }\n";
  }
  css << "button.destructive-action { color: " << cssColor(p.destructive()) << "; }\n";

  for (PaletteRole role : allPaletteRoles()) {
    css << "." << cssForegroundClass(role) << " { color: @" << cssColorName(role) << "; }\n";
    css << "." << cssBackgroundClass(role) << " { background-color: @" << cssColorName(role) << "; }\n";
  }
  for (size_t i = 0; i < kNodeGradientCount; ++i) {
    NodeColorPair pair = adjustThemeColors(nodeGradients()[i], effectiveMode);
    css << "." << cssGradientClass(static_cast<int64_t>(i))
        << " { background-image: linear-gradient(to bottom, " << cssColor(pair.top) << ", "
        << cssColor(pair.bottom) << "); }\n";
  }
  return css.str();
}

std::string buildThemeCss(AppThemeMode setting, bool platformDark) {
  return buildThemeCss(AppPalette::forSetting(setting, platformDark), appThemeFor(setting, platformDark),
                       effectiveThemeMode(setting, platformDark));
}

}  // namespace tamlo::theme
