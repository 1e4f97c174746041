/* A GTK module for end-to-end tests: loaded into the real program through
 * GTK_MODULES, it prints the place of every mapped widget named "tamlo-..."
 * whenever that place changes, as "[screens] widget NAME X Y W H" relative to
 * its window, and "[screens] gone NAME" once a reported widget is no longer
 * mapped (hidden, removed or destroyed), so a test can wait for a sheet to
 * have left. It also prints "[screens] focus NAME" whenever the widget that
 * takes typed keys changes: the focus widget of the window GTK itself counts
 * as active ("-" when none is, or the focus is an unnamed widget), so a test
 * can wait until keys will land where it means them to. "[screens] sliding"
 * and "[screens] still" tell when a page stack starts and ends a slide: a
 * frame may take longer than a test's look at a moving widget, so a stalled
 * slide would pass for a page at rest. The product itself carries no test
 * hook for this. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static GHashTable* last_seen; /* name -> "x y w h" */
static GHashTable* seen_now;  /* names mapped in this scan */
static char* last_focus;      /* last reported focus name */
static gboolean sliding;      /* a stack's slide ran in the last scan */
static gboolean sliding_now;  /* one runs in this scan */

static void report(GtkWidget* widget, GtkWidget* top) {
  const char* name = gtk_widget_get_name(widget);
  if (!name || strncmp(name, "tamlo-", 6) != 0 || !gtk_widget_get_mapped(widget)) return;
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) return;
  char box[96];
  snprintf(box, sizeof box, "%d %d %d %d", x, y, gtk_widget_get_allocated_width(widget),
           gtk_widget_get_allocated_height(widget));
  g_hash_table_add(seen_now, g_strdup(name));
  const char* before = g_hash_table_lookup(last_seen, name);
  if (before && strcmp(before, box) == 0) return;
  g_hash_table_replace(last_seen, g_strdup(name), g_strdup(box));
  printf("[screens] widget %s %s\n", name, box);
}

static void walk(GtkWidget* widget, gpointer top) {
  report(widget, GTK_WIDGET(top));
  if (GTK_IS_STACK(widget) && gtk_widget_get_mapped(widget) &&
      gtk_stack_get_transition_running(GTK_STACK(widget)))
    sliding_now = TRUE;
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), walk, top);
}

/* A widget that left the screen is reported gone, and again when it comes
 * back. */
static gboolean unseen(gpointer key, gpointer value, gpointer unused) {
  (void)value;
  (void)unused;
  if (g_hash_table_contains(seen_now, key)) return FALSE;
  printf("[screens] gone %s\n", (const char*)key);
  return TRUE;
}

static void report_focus(GtkWindow* window) {
  GtkWidget* focus = window ? gtk_window_get_focus(window) : NULL;
  const char* name = focus ? gtk_widget_get_name(focus) : NULL;
  if (!name || strncmp(name, "tamlo-", 6) != 0) name = "-";
  if (last_focus && strcmp(last_focus, name) == 0) return;
  g_free(last_focus);
  last_focus = g_strdup(name);
  printf("[screens] focus %s\n", name);
}

static gboolean scan(gpointer unused) {
  (void)unused;
  g_hash_table_remove_all(seen_now);
  sliding_now = FALSE;
  GtkWindow* active = NULL;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (gtk_widget_get_mapped(GTK_WIDGET(l->data))) walk(GTK_WIDGET(l->data), l->data);
    if (gtk_window_is_active(GTK_WINDOW(l->data))) active = GTK_WINDOW(l->data);
  }
  g_list_free(tops);
  report_focus(active);
  if (sliding_now != sliding) {
    sliding = sliding_now;
    printf("[screens] %s\n", sliding ? "sliding" : "still");
  }
  g_hash_table_foreach_remove(last_seen, unseen, NULL);
  fflush(stdout);
  return G_SOURCE_CONTINUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  last_seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  seen_now = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  g_timeout_add(50, scan, NULL);
}
