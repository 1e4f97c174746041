// Where the program's own files are, for modules loaded at run time.
#ifndef TAMLO_ENGINE_PATHS_H
#define TAMLO_ENGINE_PATHS_H

#include <glib.h>

G_BEGIN_DECLS

// <dir of the running program>/../lib/<file_name>, where the program's own
// libraries and modules are (g_free). Built from /proc/self/exe: $ORIGIN
// breaks under the sanitizers.
__attribute__((visibility("default"))) char* tamlo_engine_library_path(const char* file_name);

G_END_DECLS

#endif
