/*
 * Builds the list screen's stylesheet and registers it once on the default GDK screen.
 * undoSnackCss writes the undo snack bar's rules from the UndoSnackBar colour and size constants,
 * so those values live in one place. installListCss loads a fixed sheet and that generated sheet
 * as two separate providers at the same rank. The @tamlo_textMuted and @tamlo_textBody names in
 * the fixed rules are resolved by GTK from @define-color entries, which neither sheet here
 * defines.
 */
#include "list/list_css_gtk.h"

#include <gtkmm.h>

#include "theme/color.h"
#include "widgets/rules/undo_controller.h"

namespace tamlo::ui {

// The result has three rules (bar, its labels, its buttons and their labels), each ending in a
// newline, so it can be loaded on its own or appended to another sheet.
std::string undoSnackCss() {
  // Every selector is prefixed by this class selector, so the rules reach only widgets carrying
  // kUndoSnackClass and their descendants.
  const std::string bar = std::string(".") + kUndoSnackClass;
  // background-image is cleared so a theme gradient cannot hide the background colour. The font
  // size goes through static_cast<int>, which drops any fraction: a size of 13.5 would come out as
  // 13px.
  return bar + " { background-color: " + theme::cssColor(UndoSnackBar::kBackground) +
         "; background-image: none; }\n" + bar +
         " label { color: " + theme::cssColor(UndoSnackBar::kTextColor) +
         "; font-size: " + std::to_string(static_cast<int>(UndoSnackBar::kFontSize)) + "px; }\n" + bar +
         " button, " + bar + " button label { color: " + theme::cssColor(UndoSnackBar::kActionColor) +
         "; }\n";
}

// A static flag makes repeat calls do nothing, so each of the two providers is added at most once
// per process.
void installListCss() {
  static bool installed = false;
  if (installed) return;
  auto screen = Gdk::Screen::get_default();
  // Without a default screen (no display open yet) it returns before setting the flag, so a later
  // call still installs.
  if (!screen) return;
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(R"CSS(
.tamlo-row label:not(.tamlo-row-line), .tamlo-row button { color: #ffffff; }
.tamlo-row-title { font-size: 15pt; font-weight: 600; text-shadow: none; }
.tamlo-row-title.tamlo-shadow-1 { text-shadow: 0 1px 3px rgba(0,0,0,0.533); }
.tamlo-row-title.tamlo-shadow-2 { text-shadow: 0 1px 4px rgba(0,0,0,0.8), 0 2px 8px rgba(0,0,0,0.6); }
.tamlo-row label.tamlo-row-title.tamlo-row-done { color: rgba(255,255,255,0.54); text-shadow: none; }
.tamlo-row label.tamlo-row-title.tamlo-row-done.tamlo-row-themed { color: @tamlo_textMuted; }
.tamlo-row-title.tamlo-row-line { font-size: 10.5pt; font-weight: 400; text-shadow: none; }
.tamlo-row-due { font-size: 8.25pt; font-weight: 500; color: rgba(255,255,255,0.6); }
.tamlo-row-due.tamlo-row-overdue { color: #ff6b6b; }
.tamlo-row-title.tamlo-row-list-title { font-size: 16.5pt; }
.tamlo-row-team { font-size: 8.25pt; font-weight: 500; color: rgba(255,255,255,0.6); }
.tamlo-row-assignee { font-size: 10.5pt; color: rgba(255,255,255,0.85); }
.tamlo-row-count { font-size: 10.5pt; color: rgba(255,255,255,0.8); }
.tamlo-row image:not(.tamlo-row-line-icon) { color: rgba(255,255,255,0.75); }
.tamlo-row .tamlo-row-lock { color: rgba(255,255,255,0.75); }
.tamlo-row .tamlo-row-due.tamlo-row-overdue { color: #ff6b6b; }
.tamlo-row .tamlo-row-due.tamlo-row-themed { color: @tamlo_textBody; }
.tamlo-row .tamlo-row-due.tamlo-row-themed.tamlo-row-overdue { color: #ff6b6b; }
.tamlo-row-button { padding: 0 4px; min-height: 0; min-width: 0; background: none; border: none; box-shadow: none; font-size: 13.5pt; }
.tamlo-row .tamlo-row-button image { color: rgba(255,255,255,0.75); }
.tamlo-row .tamlo-row-star.tamlo-row-on image { color: #ffffff; }
.tamlo-row .tamlo-row-timer.tamlo-row-timer-on image { color: #4caf50; }
.tamlo-row .tamlo-row-delete:hover:not(.tamlo-row-disabled) image { color: #ffffff; }
.tamlo-list-title { font-size: 19.5pt; font-weight: 600; }
.tamlo-list-band { padding: 19px 16px 8px 16px; }
.tamlo-list-band.tamlo-list-band-dots { padding-bottom: 24px; }
.tamlo-list-band .tamlo-list-title { color: #ffffff; text-shadow: 0 1px 3px rgba(0,0,0,0.533); }
.tamlo-title-header .tamlo-list-title { font-size: 18pt; color: #ffffff; }
.tamlo-title-header entry.tamlo-list-title { background: transparent; border: none; box-shadow: none; }
.tamlo-title-header textview.tamlo-list-title, .tamlo-title-header textview.tamlo-list-title text { background: transparent; color: #ffffff; caret-color: #ffffff; }
.tamlo-title-header scrolledwindow { background: transparent; border: none; }
.tamlo-pane-title { font-size: 16.5pt; font-weight: 600; }
.tamlo-add-strip entry { color: #ffffff; background: none; border: none; box-shadow: none; font-size: 13.5pt; }
.tamlo-add-strip button { color: #ffffff; }
.tamlo-add-strip entry.tamlo-row-title { font-size: 15pt; font-weight: 600; }
.tamlo-add-strip entry.tamlo-row-title.tamlo-row-list-title { font-size: 16.5pt; }
.tamlo-add-suggestions { background-color: rgba(20,20,20,0.92); padding: 6px; border-radius: 10px; }
.tamlo-add-suggestions flowboxchild { padding: 2px; }
.tamlo-sheet-title { font-size: 12pt; font-weight: 600; }
.tamlo-sheet-line { font-size: 9pt; }
#tamlo-list-search, #tamlo-tasks-search-entry { color: #ffffff; caret-color: #ffffff; font-size: 12pt; background-color: rgba(255,255,255,0.10); background-image: none; border: none; border-radius: 10px; box-shadow: none; }
#tamlo-list-search image, #tamlo-tasks-search-entry image { color: rgba(255,255,255,0.38); }
#tamlo-list-search-close, #tamlo-list-search-close image, #tamlo-tasks-search-close, #tamlo-tasks-search-close image { color: #ffffff; }
.tamlo-suggestion-chip { color: #ffffff; background: rgba(255,255,255,0.12); border: none; box-shadow: none; border-radius: 14px; padding: 2px 10px; }
)CSS");
  // APPLICATION + 1 ranks these rules above any provider added at plain application priority,
  // while user-priority providers still override them.
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  auto undo = Gtk::CssProvider::create();
  // The undo rules are built at run time from the snack bar's constants, so they are loaded into a
  // provider of their own rather than into the fixed literal.
  undo->load_from_data(undoSnackCss());
  Gtk::StyleContext::add_provider_for_screen(screen, undo, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace tamlo::ui
