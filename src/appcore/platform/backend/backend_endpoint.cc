/*
 * Starts from the compiled-in defaults and lets each non-empty environment value replace its
 * default. It then strips trailing slashes so that request paths beginning with '/' can be
 * appended directly.
 */
#include "platform/backend/backend_endpoint.h"

#include <cstdlib>

namespace tamlo::platform::backend {

BackendEndpoint endpointFromBuild() {
  BackendEndpoint e{TAMLO_DEFAULT_BACKEND_URL, TAMLO_DEFAULT_BACKEND_ANON_KEY};
  if (const char* url = std::getenv("TAMLO_BACKEND_URL"); url && *url) e.url = url;
  if (const char* key = std::getenv("TAMLO_BACKEND_ANON_KEY"); key && *key) e.anonKey = key;
  while (!e.url.empty() && e.url.back() == '/') e.url.pop_back();
  return e;
}

}  // namespace tamlo::platform::backend
