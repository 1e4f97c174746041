#include "widgets/app_icons.h"

#include <glib.h>
#include <gtkmm/icontheme.h>

namespace tamlo::widgets {

std::string assetsDir() {
  // Found as the engine finds the assets: the override, the installed folder
  // beside bin/, else the source tree.
  if (const char* env = g_getenv("TAMLO_ASSETS_DIR"); env && *env) return env;
  std::string dir = TAMLO_SOURCE_ASSETS_DIR;
  if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
    gchar* bin = g_path_get_dirname(exe);
    std::string installed = std::string(bin) + "/../share/velkanstrom-tamlo";
    g_free(bin);
    g_free(exe);
    if (g_file_test(installed.c_str(), G_FILE_TEST_IS_DIR)) dir = installed;
  }
  return dir;
}

void ensureAppIcons() {
  static bool added = false;
  if (added) return;
  added = true;
  Gtk::IconTheme::get_default()->append_search_path(assetsDir() + "/icons");
}

}  // namespace tamlo::widgets
