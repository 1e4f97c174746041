#pragma once

#include <glib.h>

G_BEGIN_DECLS

#define TAMLO_HEADER_BAR_WM_NAME "GNOME Shell"

// A header bar everywhere except under X11 with a window manager other than
// the one that draws it well (an unknown or missing name counts as other).
gboolean tamlo_use_header_bar(gboolean is_x11, const char* wm_name);

G_END_DECLS
