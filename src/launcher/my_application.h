#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define APPLICATION_ID "io.velkanstrom.Tamlo"

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new(void);
// TRUE when appcore could not be started; the process must exit with 1.
gboolean my_application_failed(MyApplication* self);

G_END_DECLS
