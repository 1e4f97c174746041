/*
 * Drives the default GLib main context: spinUntil blocks on it behind a one-shot real-time guard,
 * and drainMainContext runs only work already pending.
 */
#include "support/run_loop.h"

namespace tamlo::testing {

bool spinUntil(const std::function<bool()>& done, int64_t guardMs) {
  bool expired = false;
  guint guard = g_timeout_add(
      static_cast<guint>(guardMs),
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A guard that has fired has already removed itself.
  if (!expired) g_source_remove(guard);
  return done();
}

void drainMainContext() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace tamlo::testing
