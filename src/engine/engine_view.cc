/*
 * A GTK box widget that loads the project's appcore shared library and lets it fill the widget
 * with content. Realizing the widget schedules an idle that opens the library, finds its entry
 * symbol and calls it with a context holding this widget as container, the registry, the project's
 * arguments and its assets path; each failure emits "load-failed" with a reason instead. After a
 * successful entry the view hooks the toplevel's frame clock. Draw marks content once appcore is
 * loaded, and the next after-paint emits "first-frame" exactly once and unhooks. Dispose drops the
 * pending idle and the hook; finalize frees the registry and the project.
 */
#include <dlfcn.h>

#include <string>
#include <vector>

#include "engine_internal.h"

struct _TamloEngineView {
  GtkBox parent_instance;
  TamloEngineProject* project;
  TamloRegistry* registry;
  GdkRGBA background;
  // Handle from dlopen; non-null means the entry has been reached, which stops realize from
  // scheduling another load and lets draw count frames as content.
  void* appcore;
  // Source id of the pending load idle, or 0 when none is pending.
  guint loadIdle;
  gulong afterPaintHandler;
  GdkFrameClock* frameClock;
  // Set by draw only after appcore is loaded, so frames painted before loading never trigger
  // "first-frame".
  gboolean drewContent;
  // Guards "first-frame" so it is emitted at most once per view.
  gboolean firstFrameSent;
};

G_DEFINE_TYPE(TamloEngineView, tamlo_engine_view, GTK_TYPE_BOX)

enum { SIGNAL_FIRST_FRAME, SIGNAL_LOAD_FAILED, N_SIGNALS };
static guint signals[N_SIGNALS];

namespace {

// Can run more than once: the handler id is zeroed and the clock reference cleared, so a second
// call does nothing.
void disconnectFrameClock(TamloEngineView* self) {
  if (self->frameClock && self->afterPaintHandler) {
    g_signal_handler_disconnect(self->frameClock, self->afterPaintHandler);
  }
  self->afterPaintHandler = 0;
  g_clear_object(&self->frameClock);
}

// Runs after every painted frame but ignores them until draw has marked content; it then unhooks
// itself before emitting, so later frames never reach it.
void onAfterPaint(GdkFrameClock*, gpointer data) {
  auto* self = TAMLO_ENGINE_VIEW(data);
  if (!self->drewContent || self->firstFrameSent) return;
  self->firstFrameSent = TRUE;
  disconnectFrameClock(self);
  g_signal_emit(self, signals[SIGNAL_FIRST_FRAME], 0);
}

void failLoad(TamloEngineView* self, const std::string& reason) {
  g_signal_emit(self, signals[SIGNAL_LOAD_FAILED], 0, reason.c_str());
}

// Runs appcore's entry once the extensions are registered (they are, by the
// time the first idle after realisation runs).
gboolean loadAppcore(gpointer data) {
  auto* self = TAMLO_ENGINE_VIEW(data);
  // Zeroed first because returning G_SOURCE_REMOVE ends the source, and dispose must not remove an
  // id that no longer exists.
  self->loadIdle = 0;
  const char* path = tamlo_engine_project_get_appcore_path(self->project);
  self->appcore = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!self->appcore) {
    const char* err = dlerror();
    // dlerror can return null, hence the fallback text.
    failLoad(self, std::string("cannot load ") + path + ": " + (err ? err : "unknown error"));
    return G_SOURCE_REMOVE;
  }
  auto entry = reinterpret_cast<TamloAppcoreEntry>(dlsym(self->appcore, TAMLO_APPCORE_ENTRY));
  if (!entry) {
    failLoad(self, std::string(path) + " has no entry " TAMLO_APPCORE_ENTRY);
    return G_SOURCE_REMOVE;
  }
  std::vector<const char*> argv;
  for (const auto& a : self->project->arguments) argv.push_back(a.c_str());
  // argv ends with a null entry while argc counts only the real ones: two project arguments give
  // three argv slots and argc 2.
  argv.push_back(nullptr);
  TamloAppcoreContext context{};
  context.abi_version = TAMLO_APPCORE_ABI;
  context.container = GTK_CONTAINER(self);
  context.registry = self->registry;
  context.argc = static_cast<int>(self->project->arguments.size());
  context.argv = argv.data();
  context.assets_path = tamlo_engine_project_get_assets_path(self->project);
  // Zero-filled so an entry that fails without writing a message leaves error[0] at 0 and the
  // reason becomes "unknown error".
  char error[1024] = {0};
  int status = entry(&context, error, sizeof error);
  if (status != 0) {
    failLoad(self, std::string("appcore entry failed: ") + (error[0] ? error : "unknown error"));
    return G_SOURCE_REMOVE;
  }

  // An unshown X11 window never gets a frame: map it fully transparent and
  // let the first-frame handler make it opaque.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  // Only a real toplevel gets the frame-clock hook; while the view is not inside a window no
  // handler is connected and "first-frame" is never emitted.
  if (gtk_widget_is_toplevel(toplevel)) {
    if (!gtk_widget_get_visible(toplevel)) {
      gtk_widget_set_opacity(toplevel, 0.0);
      gtk_widget_show(toplevel);
    }
    self->frameClock = gtk_widget_get_frame_clock(toplevel);
    if (self->frameClock) {
      // The clock returned is not owned by the caller, so a reference is taken here and released
      // in disconnectFrameClock.
      g_object_ref(self->frameClock);
      self->afterPaintHandler =
          g_signal_connect(self->frameClock, "after-paint", G_CALLBACK(onAfterPaint), self);
    }
  }
  // Forces a draw with appcore set, so drewContent becomes true before an after-paint can check
  // it.
  gtk_widget_queue_draw(GTK_WIDGET(self));
  return G_SOURCE_REMOVE;
}

}  // namespace

// Paints the background colour first and then lets the box draw its children over it.
static gboolean tamlo_engine_view_draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = TAMLO_ENGINE_VIEW(widget);
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  gboolean r = GTK_WIDGET_CLASS(tamlo_engine_view_parent_class)->draw(widget, cr);
  if (self->appcore) self->drewContent = TRUE;
  return r;
}

static void tamlo_engine_view_realize(GtkWidget* widget) {
  GTK_WIDGET_CLASS(tamlo_engine_view_parent_class)->realize(widget);
  auto* self = TAMLO_ENGINE_VIEW(widget);
  // The guard keeps a second realize, or a realize while an idle is still waiting, from loading
  // appcore twice.
  if (!self->appcore && !self->loadIdle) self->loadIdle = g_idle_add(loadAppcore, self);
}

static void tamlo_engine_view_dispose(GObject* object) {
  auto* self = TAMLO_ENGINE_VIEW(object);
  // Removing the idle keeps loadAppcore from running on a disposed view; the id is zeroed because
  // dispose may run more than once.
  if (self->loadIdle) g_source_remove(self->loadIdle);
  self->loadIdle = 0;
  disconnectFrameClock(self);
  G_OBJECT_CLASS(tamlo_engine_view_parent_class)->dispose(object);
}

static void tamlo_engine_view_finalize(GObject* object) {
  auto* self = TAMLO_ENGINE_VIEW(object);
  tamlo_registry_free(self->registry);
  // The view owns the project handed to tamlo_engine_view_new and frees it here.
  tamlo_engine_project_free(self->project);
  // appcore stays loaded: its GTypes and static objects live until exit.
  G_OBJECT_CLASS(tamlo_engine_view_parent_class)->finalize(object);
}

static void tamlo_engine_view_class_init(TamloEngineViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = tamlo_engine_view_dispose;
  G_OBJECT_CLASS(klass)->finalize = tamlo_engine_view_finalize;
  GTK_WIDGET_CLASS(klass)->draw = tamlo_engine_view_draw;
  GTK_WIDGET_CLASS(klass)->realize = tamlo_engine_view_realize;
  // "first-frame" carries no arguments; "load-failed" carries one string, the reason built by
  // failLoad.
  signals[SIGNAL_FIRST_FRAME] = g_signal_new("first-frame", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                                             nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  signals[SIGNAL_LOAD_FAILED] = g_signal_new("load-failed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                                             nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
}

static void tamlo_engine_view_init(TamloEngineView* self) {
  // Default background is opaque black until set_background_color changes it.
  self->background = GdkRGBA{0, 0, 0, 1};
  gtk_orientable_set_orientation(GTK_ORIENTABLE(self), GTK_ORIENTATION_VERTICAL);
  gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
  // Lets the view's own draw handler paint the background behind the children.
  gtk_widget_set_app_paintable(GTK_WIDGET(self), TRUE);
  self->registry = tamlo_registry_new(GTK_WIDGET(self));
}

// Takes ownership of project, which must be in place before realize because loadAppcore reads its
// paths and arguments.
TamloEngineView* tamlo_engine_view_new(TamloEngineProject* project) {
  auto* self = TAMLO_ENGINE_VIEW(g_object_new(TAMLO_TYPE_ENGINE_VIEW, nullptr));
  self->project = project;
  return self;
}

// The colour is copied into the view, and a redraw is queued so it shows.
void tamlo_engine_view_set_background_color(TamloEngineView* view, const GdkRGBA* color) {
  view->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

TamloRegistry* tamlo_engine_view_get_registry(TamloEngineView* view) {
  return view->registry;
}

TamloEngineProject* tamlo_engine_view_get_project(TamloEngineView* view) {
  return view->project;
}
