/*
 * Chooses between a header bar and a title bar drawn by the window manager.
 */
#include "header_bar_rule.h"

#include <string.h>

gboolean tamlo_use_header_bar(gboolean is_x11, const char* wm_name) {
  if (!is_x11) return TRUE;
  return wm_name != NULL && strcmp(wm_name, TAMLO_HEADER_BAR_WM_NAME) == 0;
}
