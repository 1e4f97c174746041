/* The floor of an empty start: a bare GTK 3 window showing a tree view, with
 * no program of ours around it. It shows itself the way the launcher does
 * (mapped transparent, made opaque at the first frame-clock after-paint that
 * followed a draw of the tree view), so startup_bench times both alike: from
 * exec to the window dropping its opacity property. It ends a few seconds
 * later (startup_bench reads the window's owner once the property is gone,
 * so the window must outlive that moment; the bench kills it sooner).
 *   bare_tree_window   (needs DISPLAY) */
#include <gtk/gtk.h>

typedef struct {
  GtkWidget* window;
  gboolean drawn;
  gulong after_paint;
} Floor;

static gboolean on_draw(GtkWidget* tree, cairo_t* cr, Floor* floor) {
  (void)tree;
  (void)cr;
  floor->drawn = TRUE;
  return FALSE;
}

static gboolean quit(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_after_paint(GdkFrameClock* clock, Floor* floor) {
  if (!floor->drawn) return;
  g_signal_handler_disconnect(clock, floor->after_paint);
  gtk_widget_set_opacity(floor->window, 1.0);
  gtk_window_present(GTK_WINDOW(floor->window));
  gdk_display_flush(gtk_widget_get_display(floor->window));
  g_timeout_add_seconds(3, quit, NULL);
}

static void on_realize(GtkWidget* window, Floor* floor) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  floor->after_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), floor);
}

static GtkWidget* empty_tree(void) {
  GtkListStore* store = gtk_list_store_new(2, G_TYPE_BOOLEAN, G_TYPE_STRING);
  GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  gtk_tree_view_append_column(
      GTK_TREE_VIEW(tree),
      gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_toggle_new(), "active", 0, NULL));
  gtk_tree_view_append_column(
      GTK_TREE_VIEW(tree),
      gtk_tree_view_column_new_with_attributes("Task", gtk_cell_renderer_text_new(), "text", 1, NULL));
  return tree;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Floor floor = {0};
  floor.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(floor.window), 1280, 720);
  gtk_window_set_title(GTK_WINDOW(floor.window), "floor");
  GtkWidget* scroll = gtk_scrolled_window_new(NULL, NULL);
  GtkWidget* tree = empty_tree();
  gtk_container_add(GTK_CONTAINER(scroll), tree);
  gtk_container_add(GTK_CONTAINER(floor.window), scroll);
  g_signal_connect(tree, "draw", G_CALLBACK(on_draw), &floor);
  g_signal_connect(floor.window, "realize", G_CALLBACK(on_realize), &floor);
  gtk_widget_show_all(scroll);
  // The opacity reaches the X window only once it exists.
  gtk_widget_realize(floor.window);
  gtk_widget_set_opacity(floor.window, 0.0);
  gtk_widget_show(floor.window);
  gtk_main();
  return 0;
}
