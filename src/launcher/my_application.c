/*
 * Runs the launcher as a GTK application in which every start is its own process. A start first
 * looks for a sign-in callback link. If a window of the same data folder already owns the link
 * relay, the start sends the link there over the session bus and exits. Otherwise it opens a
 * window holding an engine view; the window stays hidden until the view's first frame. A load
 * failure shows an error, marks the application failed and quits, and the relay's owner turns
 * received links into deep-link events on the view's registry.
 */
#include "my_application.h"

#include <stdio.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "extension_api_c.h"
#include "header_bar_rule.h"
#include "tamlo_engine.h"

struct _MyApplication {
  GtkApplication parent_instance;
  // Arguments without the program name: replaced on each command line, copied into the project at
  // activation and freed in dispose.
  char** entrypoint_arguments;
  // Set only by load_failed_cb; main exits with 1 when it is set.
  gboolean failed;
  // Receives links that later starts hand over (see forward_link).
  GApplication* link_relay;
  // Weak pointer: it is reset to NULL when the view is finalized, so relay_open_cb drops links
  // that arrive later.
  TamloEngineView* view;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void first_frame_cb(TamloEngineView* view, MyApplication* self) {
  (void)self;
  // activate never shows the window; it first appears here, once appcore's content has been drawn.
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_set_opacity(window, 1.0);
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

// gtk_dialog_run blocks in a nested main loop until the dialog is closed; only then are the window
// destroyed and the application quit.
static void load_failed_cb(TamloEngineView* view, const char* reason, MyApplication* self) {
  self->failed = TRUE;
  fprintf(stderr, "[launcher] cannot start velkanstrom tamlo: %s\n", reason);
  fflush(stderr);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_message_dialog_new(NULL, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "velkanstrom tamlo could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason);
  gtk_window_set_title(GTK_WINDOW(dialog), "velkanstrom tamlo");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // For a view in no window, gtk_widget_get_toplevel returns the view itself; this check limits
  // destruction to a real window.
  if (gtk_widget_is_toplevel(window)) gtk_widget_destroy(window);
  g_application_quit(G_APPLICATION(self));
}

// ---- links handed over between starts ---------------------------------------
// Every start is its own process. A start that carries a sign-in link while
// another window of the same data folder is open hands the link to that
// window (over the session bus) and ends, so the user is signed in there.

static gchar* link_relay_id(void) {
  // Starts that name the same data folder compute the same id, and so reach the same relay.
  const char* dir = g_getenv("TAMLO_DATA_DIR");
  g_autofree gchar* folder =
      (dir && *dir) ? g_strdup(dir) : g_build_filename(g_get_user_data_dir(), "velkanstrom-tamlo", NULL);
  g_autofree gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder, -1);
  // Keeps 16 of the 64 hex digits. The d keeps the last name element from starting with a digit,
  // which bus names forbid.
  sum[16] = '\0';
  return g_strdup_printf("%s.Links.d%s", APPLICATION_ID, sum);
}

static const char* callback_link_in(char** args) {
  for (; args && *args; ++args) {
    if (g_str_has_prefix(*args, "velkanstrom-tamlo://callback")) return *args;
  }
  return NULL;
}

// A link is URI text; anything that would need escaping in JSON is no link of ours.
static gboolean plain_link(const char* link) {
  // Quotes, backslashes, control characters and non-ASCII bytes are refused, so the link can go
  // into the JSON event without escaping.
  for (const char* c = link; *c; ++c) {
    if (*c == '"' || *c == '\\' || (unsigned char)*c < 0x20 || (unsigned char)*c >= 0x7f) return FALSE;
  }
  return TRUE;
}

static void relay_open_cb(GApplication* relay, GFile** files, gint n_files, const gchar* hint,
                          MyApplication* self) {
  (void)relay;
  (void)hint;
  // Only the first file counts; with the view gone there is no registry to deliver to.
  if (self->view == NULL || n_files < 1) return;
  g_autofree gchar* link = g_file_get_uri(files[0]);
  if (link == NULL || !g_str_has_prefix(link, "velkanstrom-tamlo:") || !plain_link(link)) return;
  g_autofree gchar* event = g_strdup_printf("{\"link\":\"%s\"}", link);
  // emit keeps the event until appcore listens; the unref balances the lookup.
  TamloRegistrar* r =
      tamlo_registry_get_registrar(tamlo_engine_view_get_registry(self->view), TAMLO_CHANNEL_DEEP_LINKS);
  tamlo_registrar_emit(r, event);
  tamlo_registrar_unref(r);
}

// The relay for this data folder: owned by the first window, remote for later starts.
static GApplication* open_link_relay(void) {
  g_autofree gchar* id = link_relay_id();
  // Registering either claims the id for this process or, when another process holds it, leaves a
  // remote proxy; a failure, for example without a session bus, yields NULL.
  GApplication* relay = g_application_new(id, G_APPLICATION_HANDLES_OPEN);
  g_autoptr(GError) error = NULL;
  if (!g_application_register(relay, NULL, &error)) {
    g_object_unref(relay);
    return NULL;
  }
  return relay;
}

static void keep_link_relay(MyApplication* self, GApplication* relay) {
  self->link_relay = relay;
  g_signal_connect(relay, "open", G_CALLBACK(relay_open_cb), self);
}

// TRUE when a running window took the link.
static gboolean forward_link(MyApplication* self, const char* link) {
  GApplication* relay = open_link_relay();
  if (relay == NULL) return FALSE;
  // Nobody else owns this folder's relay: keep it for later starts and let this start handle the
  // link itself.
  if (!g_application_get_is_remote(relay)) {
    keep_link_relay(self, relay);
    return FALSE;
  }
  GFile* file = g_file_new_for_uri(link);
  g_application_open(relay, &file, 1, "");
  g_object_unref(file);
  GDBusConnection* bus = g_application_get_dbus_connection(relay);
  // The request must leave the connection before the relay is dropped and the process exits.
  if (bus) g_dbus_connection_flush_sync(bus, NULL, NULL);
  g_object_unref(relay);
  return TRUE;
}

// The registry keeps each registrar alive, so the local reference is dropped right after
// registering.
static void register_plugins(TamloRegistry* registry) {
  TamloRegistrar* r;
  r = tamlo_registry_get_registrar(registry, TAMLO_CHANNEL_DEEP_LINKS);
  tamlo_deep_links_register_with_registrar(r);
  tamlo_registrar_unref(r);
  r = tamlo_registry_get_registrar(registry, TAMLO_CHANNEL_FILE_CHOOSER);
  tamlo_file_chooser_register_with_registrar(r);
  tamlo_registrar_unref(r);
  r = tamlo_registry_get_registrar(registry, TAMLO_CHANNEL_SECURE_STORAGE);
  tamlo_secure_storage_register_with_registrar(r);
  tamlo_registrar_unref(r);
  r = tamlo_registry_get_registrar(registry, TAMLO_CHANNEL_URL_OPENING);
  tamlo_url_opening_register_with_registrar(r);
  tamlo_registrar_unref(r);
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  gboolean is_x11 = FALSE;
  const char* wm_name = NULL;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    is_x11 = TRUE;
    wm_name = gdk_x11_screen_get_window_manager_name(screen);
  }
#endif
  if (tamlo_use_header_bar(is_x11, wm_name)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "velkanstrom tamlo");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "velkanstrom tamlo");
  }

  gtk_window_set_default_size(window, 1280, 720);

  TamloEngineProject* project = tamlo_engine_project_new();
  tamlo_engine_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  TamloEngineView* view = tamlo_engine_view_new(project);
  self->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), (gpointer*)&self->view);
  GdkRGBA background;
  gdk_rgba_parse(&background, "#000000");
  tamlo_engine_view_set_background_color(view, &background);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));

  register_plugins(tamlo_engine_view_get_registry(view));

  gtk_widget_grab_focus(GTK_WIDGET(view));

  // The relay is already set when forward_link claimed the name for a link; otherwise claim it
  // now.
  if (self->link_relay == NULL) {
    GApplication* relay = open_link_relay();
    if (relay && !g_application_get_is_remote(relay)) {
      keep_link_relay(self, relay);
    } else if (relay) {
      g_object_unref(relay);
    }
  }
}

// Returns TRUE on every path, so exit_status becomes this process's status and nothing is passed
// to a primary instance.
static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // Strip out the first argument as it is the binary name.
  g_strfreev(self->entrypoint_arguments);
  self->entrypoint_arguments = g_strdupv(*arguments + 1);
  const char* link = callback_link_in(self->entrypoint_arguments);
  // A running window took the link: end with 0 before registering or opening a window.
  if (link && forward_link(self, link)) {
    *exit_status = 0;
    return TRUE;
  }

  g_autoptr(GError) error = NULL;
  if (!g_application_register(application, NULL, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  g_clear_object(&self->link_relay);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) {
  (void)self;
}

MyApplication* my_application_new(void) {
  g_set_prgname(APPLICATION_ID);
  // NON_UNIQUE keeps every start its own process; links cross between starts only through the
  // relay.
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", APPLICATION_ID, "flags",
                                     G_APPLICATION_NON_UNIQUE, NULL));
}

gboolean my_application_failed(MyApplication* self) {
  return self->failed;
}
