/* A GTK module for benchmarks: loaded into the real program through
 * GTK_MODULES, it watches every toplevel's frame clock and, after each
 * painted frame, prints "[frame] shown NAME USEC" for every widget whose name
 * starts with the prefix in TAMLO_FRAME_PROBE_PREFIX (default
 * "tamlo-row-title-") that this frame shows inside its window and the frame
 * before did not. USEC is the monotonic clock (CLOCK_MONOTONIC, the clock of
 * g_get_monotonic_time) when the frame had been painted, so another process
 * on the machine can subtract its own reading from it. Rows are pooled and
 * renamed, so names are tracked, not widgets. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static const char* prefix = "tamlo-row-title-";
static size_t prefix_len;

typedef struct {
  GHashTable* shown; /* names shown by the window's last painted frame */
  GHashTable* now;   /* names shown by the frame being looked at */
} WindowLook;

static gboolean inside(GtkWidget* widget, GtkWidget* top) {
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) return FALSE;
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  return w > 1 && h > 1 && x + w > 0 && y + h > 0 && x < gtk_widget_get_allocated_width(top) &&
         y < gtk_widget_get_allocated_height(top);
}

typedef struct {
  GtkWidget* top;
  GHashTable* now;
} Walk;

static void walk(GtkWidget* widget, gpointer data) {
  Walk* w = data;
  if (!gtk_widget_get_mapped(widget)) return;
  const char* name = gtk_widget_get_name(widget);
  if (name && strncmp(name, prefix, prefix_len) == 0 && inside(widget, w->top))
    g_hash_table_add(w->now, g_strdup(name));
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), walk, data);
}

static void after_paint(GdkFrameClock* clock, gpointer data) {
  (void)clock;
  GtkWidget* top = data;
  WindowLook* look = g_object_get_data(G_OBJECT(top), "tamlo-frame-look");
  if (!look || !gtk_widget_get_mapped(top)) return;
  Walk w = {top, look->now};
  walk(top, &w);
  const gint64 painted = g_get_monotonic_time();
  GHashTableIter it;
  gpointer name;
  gboolean any = FALSE;
  g_hash_table_iter_init(&it, look->now);
  while (g_hash_table_iter_next(&it, &name, NULL)) {
    if (g_hash_table_contains(look->shown, name)) continue;
    printf("[frame] shown %s %" G_GINT64_FORMAT "\n", (const char*)name, painted);
    any = TRUE;
  }
  if (any) fflush(stdout);
  GHashTable* old = look->shown;
  look->shown = look->now;
  look->now = old;
  g_hash_table_remove_all(look->now);
}

static void forget_look(gpointer data) {
  WindowLook* look = data;
  g_hash_table_destroy(look->shown);
  g_hash_table_destroy(look->now);
  g_free(look);
}

/* A toplevel has its frame clock once mapped: watch it from then on. */
static gboolean on_map(GSignalInvocationHint* hint, guint n, const GValue* params, gpointer unused) {
  (void)hint;
  (void)n;
  (void)unused;
  GtkWidget* widget = g_value_get_object(&params[0]);
  if (!GTK_IS_WINDOW(widget) || g_object_get_data(G_OBJECT(widget), "tamlo-frame-look")) return TRUE;
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkFrameClock* clock = window ? gdk_window_get_frame_clock(window) : NULL;
  if (!clock) return TRUE;
  WindowLook* look = g_new0(WindowLook, 1);
  look->shown = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  look->now = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  g_object_set_data_full(G_OBJECT(widget), "tamlo-frame-look", look, forget_look);
  g_signal_connect_object(clock, "after-paint", G_CALLBACK(after_paint), widget, 0);
  return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  const char* wanted = g_getenv("TAMLO_FRAME_PROBE_PREFIX");
  if (wanted && *wanted) prefix = g_strdup(wanted);
  prefix_len = strlen(prefix);
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, NULL, NULL);
}
