#pragma once

#include <glib.h>

G_BEGIN_DECLS

// The C library's allocator backs its heap with transparent huge pages only
// when told so by an environment tunable, read once at exec. On virtual
// machines a page fault is dear, and a large tree touches tens of thousands
// of fresh pages while it loads: with huge pages the load takes a third of
// the time. So the launcher starts itself once more with the tunable set,
// then puts the environment back, so that programs it starts inherit the
// user's own. The second exec costs a few milliseconds of every start, and
// only a large stored tree wins them back: below TAMLO_HEAP_MIN_STORED bytes
// of stored data the launcher runs as started.

#define TAMLO_HEAP_TUNABLE "glibc.malloc.hugetlb=1"
// Set across the second start: "" when the user had no tunables, else "="
// followed by theirs.
#define TAMLO_HEAP_MARKER "TAMLO_USER_GLIBC_TUNABLES"
#define TAMLO_HEAP_MIN_STORED ((guint64)4 * 1024 * 1024)

typedef enum {
  TAMLO_HEAP_RUN,      // go on as started
  TAMLO_HEAP_REEXEC,   // start again with *tunables_out and *marker_out set
  TAMLO_HEAP_RESTORE,  // the second start: put back *tunables_out (NULL: unset)
} TamloHeapStep;

// tunables: GLIBC_TUNABLES now; marker: TAMLO_HEAP_MARKER now (NULL: unset);
// stored_bytes: the size of the stored data the start will read.
// The out values are newly allocated (g_free) or NULL.
TamloHeapStep tamlo_heap_tuning_step(const char* tunables, const char* marker, guint64 stored_bytes,
                                     char** tunables_out, char** marker_out);

G_END_DECLS
