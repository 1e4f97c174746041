/*
 * Finds the assets folder and adds its icons folder to the default icon theme's search path.
 */
#include "widgets/app_assets.h"

#include <glib.h>
#include <gtkmm/icontheme.h>

#include <algorithm>
#include <vector>

namespace tamlo::widgets {

std::string assetsDir() {
  if (const char* env = g_getenv("TAMLO_ASSETS_DIR"); env && *env) return env;
  // Without a readable link to the running executable, the source tree's assets are used.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return TAMLO_SOURCE_ASSETS_DIR;
  gchar* bin = g_path_get_dirname(exe);
  std::string installed = std::string(bin) + "/../share/velkanstrom-tamlo";
  g_free(bin);
  g_free(exe);
  return g_file_test(installed.c_str(), G_FILE_TEST_IS_DIR) ? installed : TAMLO_SOURCE_ASSETS_DIR;
}

void addAppIcons() {
  auto theme = Gtk::IconTheme::get_default();
  if (!theme) return;
  const std::string dir = assetsDir() + "/icons";
  const std::vector<Glib::ustring> paths = theme->get_search_path();
  // The folder is appended only when absent, so repeated calls leave one copy in the search path.
  if (std::find(paths.begin(), paths.end(), dir) == paths.end()) theme->append_search_path(dir);
}

}  // namespace tamlo::widgets
