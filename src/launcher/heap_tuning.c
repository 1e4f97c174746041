/*
 * Decides one launcher start: run as started, start again with the huge-page tunable appended, or,
 * on that second start, put back the user's own tunables.
 */
#include "heap_tuning.h"

#include <string.h>

TamloHeapStep tamlo_heap_tuning_step(const char* tunables, const char* marker, guint64 stored_bytes,
                                     char** tunables_out, char** marker_out) {
  *tunables_out = NULL;
  *marker_out = NULL;
  if (marker) {
    if (marker[0] == '=') *tunables_out = g_strdup(marker + 1);
    return TAMLO_HEAP_RESTORE;
  }
  // The user chose for the allocator's pages already.
  if (tunables && strstr(tunables, "glibc.malloc.hugetlb")) return TAMLO_HEAP_RUN;
  if (stored_bytes < TAMLO_HEAP_MIN_STORED) return TAMLO_HEAP_RUN;
  if (tunables && *tunables) {
    *tunables_out = g_strconcat(tunables, ":", TAMLO_HEAP_TUNABLE, NULL);
  } else {
    *tunables_out = g_strdup(TAMLO_HEAP_TUNABLE);
  }
  *marker_out = tunables ? g_strconcat("=", tunables, NULL) : g_strdup("");
  return TAMLO_HEAP_REEXEC;
}
