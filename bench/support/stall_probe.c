/* A GTK module for benchmarks: loaded into the real program through
 * GTK_MODULES, it times every turn of the main loop and every frame, and
 * writes them to the file named by TAMLO_STALL_LOG:
 *   T START DUR CPU   a turn: the work between two polls of the main context
 *   F START DUR       a frame: from its clock's before-paint to after-paint
 * START is CLOCK_MONOTONIC in microseconds (the clock of g_get_monotonic_time),
 * so a driver in another process can cut the log by its own readings; DUR and
 * CPU (the main thread's own CPU time, which a busy machine's preemption does
 * not inflate) are microseconds too. Turns under 1 ms are only counted, so the
 * log stays small: a line "N COUNT" at each write gives the running count.
 * The poll function is wrapped because a turn begins when poll returns and
 * ends when the loop polls again; nothing in the program is changed. */
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static GPollFunc inner_poll;
static int log_fd = -1;
static gint64 turn_start;
static gint64 turn_cpu;
static guint64 turns;

static gint64 thread_cpu_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (gint64)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static void put(const char* line, int n) {
  if (log_fd >= 0 && n > 0 && write(log_fd, line, (size_t)n) < 0) log_fd = -1;
}

static gint probe_poll(GPollFD* fds, guint n, gint timeout) {
  const gint64 now = g_get_monotonic_time();
  if (turn_start != 0) {
    ++turns;
    const gint64 dur = now - turn_start;
    if (dur >= 1000) {
      char line[128];
      put(line, snprintf(line, sizeof line,
                         "T %" G_GINT64_FORMAT " %" G_GINT64_FORMAT " %" G_GINT64_FORMAT
                         "\nN %" G_GUINT64_FORMAT "\n",
                         turn_start, dur, thread_cpu_us() - turn_cpu, turns));
    }
  }
  const gint result = inner_poll(fds, n, timeout);
  turn_start = g_get_monotonic_time();
  turn_cpu = thread_cpu_us();
  return result;
}

static void before_paint(GdkFrameClock* clock, gpointer data) {
  (void)clock;
  *(gint64*)data = g_get_monotonic_time();
}

static void after_paint(GdkFrameClock* clock, gpointer data) {
  (void)clock;
  const gint64 began = *(gint64*)data;
  if (began == 0) return;
  char line[96];
  put(line, snprintf(line, sizeof line, "F %" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n", began,
                     g_get_monotonic_time() - began));
}

/* A toplevel has its frame clock once mapped: watch it from then on. */
static gboolean on_map(GSignalInvocationHint* hint, guint n, const GValue* params, gpointer unused) {
  (void)hint;
  (void)n;
  (void)unused;
  GtkWidget* widget = g_value_get_object(&params[0]);
  if (!GTK_IS_WINDOW(widget) || g_object_get_data(G_OBJECT(widget), "tamlo-stall-frame")) return TRUE;
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkFrameClock* clock = window ? gdk_window_get_frame_clock(window) : NULL;
  if (!clock) return TRUE;
  gint64* began = g_new0(gint64, 1);
  g_object_set_data_full(G_OBJECT(widget), "tamlo-stall-frame", began, g_free);
  g_signal_connect(clock, "before-paint", G_CALLBACK(before_paint), began);
  g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), began);
  return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  const char* path = g_getenv("TAMLO_STALL_LOG");
  if (!path || !*path) return;
  log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) return;
  GMainContext* context = g_main_context_default();
  inner_poll = g_main_context_get_poll_func(context);
  g_main_context_set_poll_func(context, probe_poll);
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, NULL, NULL);
}
