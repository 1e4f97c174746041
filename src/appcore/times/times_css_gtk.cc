#include "times/times_css_gtk.h"

#include <gtkmm.h>

#include <string>

#include "theme/color.h"
#include "times/timer_badge_view.h"

namespace tamlo::times {
namespace {

// The bar floats on the first surface colour with a thin soft border; the
// start sheet's icon and button are the timer's green.
std::string timesCss() {
  const std::string green = theme::cssColor(kRunningGreen);
  return R"(
.tamlo-timer-badge-bar {
  background-color: @tamlo_surface1;
  border: 1px solid @tamlo_borderSoft;
  border-radius: 999px;
  box-shadow: 0 1px 4px alpha(black, 0.18);
  padding: 4px 6px 4px 14px;
  margin: 6px;
}
#tamlo-timer-badge button { min-width: 28px; min-height: 28px; padding: 2px; }
.tamlo-timer-name { font-weight: 600; }
#tamlo-timer-start-icon { color: )" +
         green + R"(; }
#tamlo-timer-start { background-image: none; background-color: )" +
         green + R"(; border-radius: 10px; padding: 8px; }
#tamlo-timer-start label { color: #ffffff; font-weight: 600; }
)";
}

}  // namespace

void installTimesCss() {
  static bool installed = false;
  auto screen = Gdk::Screen::get_default();
  if (installed || !screen) return;
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(timesCss());
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace tamlo::times
