#include <glib/gstdio.h>
#include <limits.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "heap_tuning.h"
#include "my_application.h"

static void set_or_unset(const char* name, const char* value) {
  if (value) {
    g_setenv(name, value, TRUE);
  } else {
    g_unsetenv(name);
  }
}

// Started through the dynamic loader ("ld-linux.so program"), the kernel ran
// the loader itself: there is no interpreter base, and /proc/self/exe names
// the loader, so starting that again would not start this program.
static gboolean started_by_loader(void) {
  return getauxval(AT_BASE) == 0;
}

// The program's own file, so that the second start keeps its name ("exe"
// would be what system monitors and pgrep see).
static char* own_program_path(void) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return NULL;
  path[n] = '\0';
  return g_strdup(path);
}

// The data folder as appcore finds it: $TAMLO_DATA_DIR, else
// $XDG_DATA_HOME (when absolute) or ~/.local/share, and the app's name.
static char* data_folder(void) {
  const char* dir = g_getenv("TAMLO_DATA_DIR");
  if (dir && *dir) return g_strdup(dir);
  const char* xdg = g_getenv("XDG_DATA_HOME");
  if (xdg && g_path_is_absolute(xdg)) return g_build_filename(xdg, "velkanstrom-tamlo", NULL);
  const char* home = g_getenv("HOME");
  return g_build_filename(home && *home ? home : g_get_home_dir(), ".local", "share", "velkanstrom-tamlo",
                          NULL);
}

static guint64 file_bytes(const char* path) {
  GStatBuf st;
  return g_stat(path, &st) == 0 && S_ISREG(st.st_mode) ? (guint64)st.st_size : 0;
}

// What a start reads: the settings database and the documents beside it
// (the stored trees). Nothing stored yet reads as 0.
static guint64 stored_bytes(void) {
  g_autofree char* folder = data_folder();
  g_autofree char* database = g_build_filename(folder, "preferences.sqlite3", NULL);
  guint64 total = file_bytes(database);
  g_autofree char* documents = g_build_filename(folder, "documents", NULL);
  GDir* dir = g_dir_open(documents, 0, NULL);
  if (!dir) return total;
  for (const char* name; (name = g_dir_read_name(dir)) != NULL;) {
    g_autofree char* path = g_build_filename(documents, name, NULL);
    total += file_bytes(path);
  }
  g_dir_close(dir);
  return total;
}

// See heap_tuning.h. A failed second start goes on untuned.
static void tune_heap(char** argv) {
  if (started_by_loader()) return;
  g_autofree char* before = g_strdup(g_getenv("GLIBC_TUNABLES"));
  g_autofree char* tunables = NULL;
  g_autofree char* marker = NULL;
  const char* was_marked = g_getenv(TAMLO_HEAP_MARKER);
  // The second start needs no sizes: the marker decides.
  const guint64 stored = was_marked ? 0 : stored_bytes();
  switch (tamlo_heap_tuning_step(before, was_marked, stored, &tunables, &marker)) {
    case TAMLO_HEAP_RESTORE:
      g_unsetenv(TAMLO_HEAP_MARKER);
      set_or_unset("GLIBC_TUNABLES", tunables);
      break;
    case TAMLO_HEAP_REEXEC: {
      g_autofree char* program = own_program_path();
      if (!program) break;
      g_setenv(TAMLO_HEAP_MARKER, marker, TRUE);
      g_setenv("GLIBC_TUNABLES", tunables, TRUE);
      execv(program, argv);
      g_unsetenv(TAMLO_HEAP_MARKER);
      set_or_unset("GLIBC_TUNABLES", before);
      break;
    }
    case TAMLO_HEAP_RUN:
      break;
  }
}

int main(int argc, char** argv) {
  tune_heap(argv);
  g_autoptr(MyApplication) app = my_application_new();
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  if (my_application_failed(app)) return 1;
  return status;
}
