#include "list/list_css_gtk.h"

#include <gtkmm.h>

namespace tamlo::ui {

void installListCss() {
  static bool installed = false;
  if (installed) return;
  auto screen = Gdk::Screen::get_default();
  if (!screen) return;
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(R"CSS(
.tamlo-row label:not(.tamlo-row-line), .tamlo-row button { color: #ffffff; }
.tamlo-row-title { font-size: 20px; font-weight: 600; text-shadow: 0 1px 3px rgba(0,0,0,0.53); }
.tamlo-row-title.tamlo-row-done { color: rgba(255,255,255,0.54); text-decoration-line: line-through; text-shadow: none; }
.tamlo-row-title.tamlo-row-line { font-size: 14px; font-weight: 400; text-shadow: none; }
.tamlo-row-due { font-size: 11px; font-weight: 500; color: rgba(255,255,255,0.6); }
.tamlo-row-due.tamlo-row-overdue { color: #ff6b6b; }
.tamlo-row-title.tamlo-row-list-title { font-size: 22px; }
.tamlo-row-team { font-size: 11px; font-weight: 500; color: rgba(255,255,255,0.6); }
.tamlo-row-assignee { font-size: 14px; color: rgba(255,255,255,0.85); }
.tamlo-row-count { font-size: 14px; color: rgba(255,255,255,0.8); }
.tamlo-row image { color: rgba(255,255,255,0.75); }
.tamlo-row .tamlo-row-lock { color: rgba(255,255,255,0.75); }
.tamlo-row .tamlo-row-due.tamlo-row-overdue { color: #ff6b6b; }
.tamlo-row-button { padding: 0 4px; min-height: 0; min-width: 0; background: none; border: none; box-shadow: none; font-size: 18px; }
.tamlo-row .tamlo-row-button image { color: rgba(255,255,255,0.75); }
.tamlo-row .tamlo-row-star.tamlo-row-on image { color: #ffffff; }
.tamlo-row .tamlo-row-timer.tamlo-row-timer-on image { color: #4caf50; }
.tamlo-row .tamlo-row-delete:hover:not(.tamlo-row-disabled) image { color: #ffffff; }
.tamlo-list-title { font-size: 26px; font-weight: 600; }
.tamlo-pane-title { font-size: 22px; font-weight: 600; }
.tamlo-add-strip { background-color: #2a2a2a; }
.tamlo-add-strip entry { color: #ffffff; background: none; border: none; box-shadow: none; font-size: 18px; }
.tamlo-add-strip button { color: #ffffff; }
.tamlo-add-suggestions { background-color: rgba(20,20,20,0.92); color: #ffffff; padding: 8px 12px; border-radius: 10px; }
)CSS");
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace tamlo::ui
