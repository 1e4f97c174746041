/*
 * Registers the sharing screens' stylesheet with GTK. The rules use named palette colours (the
 * @tamlo_ names) for cards, sections, the shared banner and the shared-lists area. The snack bars,
 * the link page, the invitation strip and the shared rows use fixed colours that do not follow the
 * theme. installSharingCss loads the whole sheet into one CssProvider and attaches it to the
 * default screen, one step above application priority. The class names in the header must match
 * the selectors written here.
 */
#include "sharing/sharing_css_gtk.h"

#include <gtkmm.h>

namespace tamlo::sharing {
namespace {

// Palette colours by name; the snack bars and the link page draw in the fixed
// colours the product gives them in every theme.
constexpr const char* kSharingCss = R"css(
.tamlo-share-card { background-color: @tamlo_surface1; border-radius: 12px; padding: 12px; }
.tamlo-share-section { font-size: 11px; font-weight: 600; margin-top: 12px; }
.tamlo-share-hint { font-size: 12px; }
.tamlo-share-destructive { color: @tamlo_destructive; background-image: none;
  background-color: alpha(@tamlo_destructive, 0.12); border: 1px solid alpha(@tamlo_destructive, 0.35); }
.tamlo-share-destructive:hover { background-color: alpha(@tamlo_destructive, 0.22); }
.tamlo-share-destructive image { color: @tamlo_destructive; }
.tamlo-share-header { padding: 8px; }
#tamlo-snackbar.tamlo-share-snack-error { background-color: #3a1e1e; }
#tamlo-snackbar.tamlo-share-snack-success { background-color: #1e3a1e; }
#tamlo-snackbar.tamlo-share-snack-error label, #tamlo-snackbar.tamlo-share-snack-success label { color: #ffffff; }
.tamlo-token-page { background-color: #000000; }
.tamlo-token-title { color: #ffffff; font-size: 22px; font-weight: bold; }
.tamlo-token-back { color: alpha(#ffffff, 0.7); }
.tamlo-token-faint { color: alpha(#ffffff, 0.24); }
.tamlo-token-muted { color: alpha(#ffffff, 0.54); }
.tamlo-token-hint { color: alpha(#ffffff, 0.30); font-size: 12px; }
.tamlo-token-error { color: alpha(#ffffff, 0.38); font-size: 12px; }
.tamlo-token-text { color: #ffffff; }
.tamlo-token-open-icon { color: alpha(#ffffff, 0.7); }
.tamlo-token-done-icon { color: alpha(#ffffff, 0.38); }
.tamlo-token-done-text { color: alpha(#ffffff, 0.30); }
.tamlo-token-sublist { color: #ffffff; font-size: 16px; font-weight: 600; }
.tamlo-shared-banner { background-color: @tamlo_surface2; padding: 8px 8px 8px 22px; }
/* The banner's faint text and chip by palette role: the dark palette's role is
   the white at 38 % of the design, and the light banner stays readable. */
.tamlo-shared-banner-text { color: @tamlo_textFaint; font-size: 13px; }
.tamlo-shared-chip { background-color: alpha(@tamlo_textStrong, 0.10); border-radius: 12px; padding: 2px 8px;
  color: @tamlo_textFaint; font-size: 11px; }
.tamlo-shared-chip-text, .tamlo-shared-chip image { color: @tamlo_textFaint; font-size: 11px; }
.tamlo-shared-leave { color: #e53935; background-image: none; background-color: alpha(#e53935, 0.15);
  border: 1px solid alpha(#e53935, 0.30); border-radius: 8px; font-size: 12px; font-weight: 500; }
.tamlo-shared-leave image, .tamlo-shared-leave label { color: #e53935; }
.tamlo-shared-invitation { background-color: #1b1710; padding: 10px 8px 6px 22px; }
.tamlo-shared-invitation-icon { color: #ffc947; }
.tamlo-shared-invitation-text { color: alpha(#ffffff, 0.70); font-size: 13px; }
.tamlo-shared-lists { background-color: @tamlo_bg; }
.tamlo-shared-lists-caption { color: @tamlo_textFaint; font-size: 11px; font-weight: 600;
  padding: 12px 22px 6px 22px; }
/* An event box takes no size from CSS: its content box does. */
.tamlo-shared-row > box { min-height: 60px; padding: 0 8px 0 22px; }
.tamlo-shared-row-title { color: #ffffff; font-size: 22px; font-weight: 600; }
.tamlo-shared-row-icon, .tamlo-shared-row-leave image { color: alpha(#ffffff, 0.85); }
button.tamlo-shared-row-leave { background-image: none;
  background-color: transparent; border-color: transparent; box-shadow: none; min-width: 40px; padding: 4px 8px; }
button.tamlo-shared-row-leave:hover { background-color: alpha(#ffffff, 0.12); }
)css";

}  // namespace

// A function-local static flag makes every call after the first do nothing, whichever screen is
// the default at that later time. Call it from the GTK main thread, where the screen is used.
void installSharingCss() {
  static bool installed = false;
  if (installed) return;
  // The flag is set before loading, so if loading throws, later calls do not try again.
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kSharingCss);
  // At priority APPLICATION + 1, these rules beat rules with equal selectors that were added at
  // plain application priority. The screen keeps its own reference to the provider, so the local
  // provider going out of scope does not remove the styles.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace tamlo::sharing
