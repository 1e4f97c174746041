// The UI-engine embedding: a project (where appcore lives, the entry
// arguments), a view widget that hosts appcore, and a registry through which
// native extensions offer named message channels to appcore.
//
// Plain C so that the launcher (GTK C API), the extensions and appcore (C++)
// share one ABI.
#ifndef TAMLO_ENGINE_H
#define TAMLO_ENGINE_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define TAMLO_ENGINE_EXPORT __attribute__((visibility("default")))

// ---- project -------------------------------------------------------------

typedef struct _TamloEngineProject TamloEngineProject;

// Locates appcore as <dir of /proc/self/exe>/../lib/libappcore.so.
TAMLO_ENGINE_EXPORT TamloEngineProject* tamlo_engine_project_new(void);
// The same with appcore at appcore_path (NULL: the default place), for an
// embedder that keeps its appcore elsewhere.
TAMLO_ENGINE_EXPORT TamloEngineProject* tamlo_engine_project_new_with_appcore(const char* appcore_path);
TAMLO_ENGINE_EXPORT void tamlo_engine_project_free(TamloEngineProject* project);
// Copies a NULL-terminated vector; NULL means no arguments.
TAMLO_ENGINE_EXPORT void tamlo_engine_project_set_entrypoint_arguments(TamloEngineProject* project,
                                                                       char** argv);
// NULL-terminated; valid until the next set or the project's end.
TAMLO_ENGINE_EXPORT const char* const* tamlo_engine_project_get_entrypoint_arguments(
    TamloEngineProject* project);
TAMLO_ENGINE_EXPORT const char* tamlo_engine_project_get_appcore_path(TamloEngineProject* project);
// The folder with the installed assets (<prefix>/share/velkanstrom-tamlo or the
// source tree's assets/ in a build tree).
TAMLO_ENGINE_EXPORT const char* tamlo_engine_project_get_assets_path(TamloEngineProject* project);

// ---- message channels ----------------------------------------------------

typedef struct _TamloResponder TamloResponder;
typedef struct _TamloRegistry TamloRegistry;
typedef struct _TamloRegistrar TamloRegistrar;

// Called by appcore's request. The handler must answer exactly once through
// tamlo_responder_finish (possibly later, from the main loop).
typedef void (*TamloMethodHandler)(const char* method, const char* args_json, TamloResponder* responder,
                                   gpointer user_data);
// ok: the call succeeded and result_json is its value; otherwise result_json
// is {"code":..,"message":..}. Frees the responder.
TAMLO_ENGINE_EXPORT void tamlo_responder_finish(TamloResponder* responder, gboolean ok,
                                                const char* result_json);

typedef void (*TamloReplyCallback)(gboolean ok, const char* result_json, gpointer user_data);
typedef void (*TamloEventCallback)(const char* event_json, gpointer user_data);

// One registrar per extension name; the registry keeps it alive.
TAMLO_ENGINE_EXPORT TamloRegistrar* tamlo_registry_get_registrar(TamloRegistry* registry, const char* name);
TAMLO_ENGINE_EXPORT void tamlo_registrar_unref(TamloRegistrar* registrar);
TAMLO_ENGINE_EXPORT void tamlo_registrar_set_handler(TamloRegistrar* registrar, TamloMethodHandler handler,
                                                     gpointer user_data, GDestroyNotify destroy);
TAMLO_ENGINE_EXPORT GtkWidget* tamlo_registrar_get_view(TamloRegistrar* registrar);
// Sends an event to whoever listens on the registrar's channel; events sent
// before anyone listens are kept and delivered to the first listener.
TAMLO_ENGINE_EXPORT void tamlo_registrar_emit(TamloRegistrar* registrar, const char* event_json);

// appcore's side. The reply callback always runs later from the main loop,
// never re-entrantly. An unknown channel answers ok=FALSE, code "no_channel".
TAMLO_ENGINE_EXPORT void tamlo_registry_invoke(TamloRegistry* registry, const char* channel,
                                               const char* method, const char* args_json,
                                               TamloReplyCallback callback, gpointer user_data);
TAMLO_ENGINE_EXPORT gulong tamlo_registry_listen(TamloRegistry* registry, const char* channel,
                                                 TamloEventCallback callback, gpointer user_data);
TAMLO_ENGINE_EXPORT void tamlo_registry_unlisten(TamloRegistry* registry, gulong id);
TAMLO_ENGINE_EXPORT gboolean tamlo_registry_has_channel(TamloRegistry* registry, const char* channel);

// ---- view ----------------------------------------------------------------

#define TAMLO_TYPE_ENGINE_VIEW (tamlo_engine_view_get_type())
TAMLO_ENGINE_EXPORT G_DECLARE_FINAL_TYPE(TamloEngineView, tamlo_engine_view, TAMLO, ENGINE_VIEW, GtkBox)

// Takes ownership of the project. Signal "first-frame" (no arguments) is
// emitted once, after the first frame that really drew appcore's content.
// Signal "load-failed" (const char* reason) is emitted when appcore cannot be
// loaded or its entry fails.
TAMLO_ENGINE_EXPORT TamloEngineView* tamlo_engine_view_new(TamloEngineProject* project);
TAMLO_ENGINE_EXPORT void tamlo_engine_view_set_background_color(TamloEngineView* view, const GdkRGBA* color);
TAMLO_ENGINE_EXPORT TamloRegistry* tamlo_engine_view_get_registry(TamloEngineView* view);
TAMLO_ENGINE_EXPORT TamloEngineProject* tamlo_engine_view_get_project(TamloEngineView* view);

// ---- appcore entry -------------------------------------------------------

// What the engine hands to appcore's entry.
typedef struct {
  int abi_version;          // TAMLO_APPCORE_ABI
  GtkContainer* container;  // the view's content area
  TamloRegistry* registry;  // extension channels
  int argc;                 // entry-point arguments, without the program name
  const char* const* argv;
  const char* assets_path;
} TamloAppcoreContext;

#define TAMLO_APPCORE_ABI 1
#define TAMLO_APPCORE_ENTRY "tamlo_appcore_main"
// Returns 0 on success; on failure writes a reason into error (size bytes).
typedef int (*TamloAppcoreEntry)(const TamloAppcoreContext* context, char* error, size_t error_size);

// Extension channel names, in registration order.
#define TAMLO_CHANNEL_DEEP_LINKS "velkanstrom_tamlo/deep_links"
#define TAMLO_CHANNEL_FILE_CHOOSER "velkanstrom_tamlo/file_chooser"
#define TAMLO_CHANNEL_SECURE_STORAGE "velkanstrom_tamlo/secure_storage"
#define TAMLO_CHANNEL_URL_OPENING "velkanstrom_tamlo/url_opening"

G_END_DECLS

#endif
