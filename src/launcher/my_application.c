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
  char** entrypoint_arguments;
  gboolean failed;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void first_frame_cb(TamloEngineView* view, MyApplication* self) {
  (void)self;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_set_opacity(window, 1.0);
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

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
  if (gtk_widget_is_toplevel(window)) gtk_widget_destroy(window);
  g_application_quit(G_APPLICATION(self));
}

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
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // Strip out the first argument as it is the binary name.
  g_strfreev(self->entrypoint_arguments);
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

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
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", APPLICATION_ID, "flags",
                                     G_APPLICATION_NON_UNIQUE, NULL));
}

gboolean my_application_failed(MyApplication* self) {
  return self->failed;
}
