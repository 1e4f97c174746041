/* A stand-in appcore for launcher tests: records the entry arguments it
 * receives and shows a plain label, or fails when asked to. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

#include "tamlo_engine.h"

__attribute__((visibility("default"))) int tamlo_appcore_main(const TamloAppcoreContext* context, char* error,
                                                              size_t error_size) {
  const char* out = g_getenv("TAMLO_FAKE_APPCORE_OUT");
  if (out) {
    FILE* f = fopen(out, "w");
    if (f) {
      fprintf(f, "argc=%d\n", context->argc);
      for (int i = 0; i < context->argc; ++i) fprintf(f, "%s\n", context->argv[i]);
      fclose(f);
    }
  }
  if (g_getenv("TAMLO_FAKE_APPCORE_FAIL")) {
    snprintf(error, error_size, "%s", "the fake entry was told to fail");
    return 1;
  }
  GtkWidget* label = gtk_label_new("fake appcore");
  gtk_widget_show(label);
  gtk_box_pack_start(GTK_BOX(context->container), label, TRUE, TRUE, 0);
  return 0;
}
