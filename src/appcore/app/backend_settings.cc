/*
 * Reads the backend address and anonymous key from the environment, falling back to build
 * settings, and derives the session key once from the address.
 */
#include "app/backend_settings.h"

#include <cstdlib>

#include "accounts/resilient_local_storage.h"

namespace tamlo {
namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset and takes the fallback.
  return value && *value ? value : fallback;
}

}  // namespace

std::string backendUrl() {
  return fromEnvironment("TAMLO_BACKEND_URL", TAMLO_DEFAULT_BACKEND_URL);
}

std::string backendAnonKey() {
  return fromEnvironment("TAMLO_BACKEND_ANON_KEY", TAMLO_DEFAULT_BACKEND_ANON_KEY);
}

const std::string& supabaseSessionKey() {
  // A function-local static: computed on first call, so later environment changes do not alter it.
  static const std::string key = supabaseSessionKeyFor(backendUrl());
  return key;
}

}  // namespace tamlo
