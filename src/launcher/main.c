#include <limits.h>
#include <sys/auxv.h>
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

// See heap_tuning.h. A failed second start goes on untuned.
static void tune_heap(char** argv) {
  if (started_by_loader()) return;
  g_autofree char* before = g_strdup(g_getenv("GLIBC_TUNABLES"));
  g_autofree char* tunables = NULL;
  g_autofree char* marker = NULL;
  switch (tamlo_heap_tuning_step(before, g_getenv(TAMLO_HEAP_MARKER), &tunables, &marker)) {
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
