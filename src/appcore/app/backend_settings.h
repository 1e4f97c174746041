// The backend endpoint and anonymous key compiled into the app, with the
// environment overrides used by tests and local runs, and the secure-store key
// of the backend session derived from the endpoint.
#pragma once

#include <string>

namespace tamlo {

// $TAMLO_BACKEND_URL when set and not empty, else the build setting.
std::string backendUrl();
// $TAMLO_BACKEND_ANON_KEY when set and not empty, else the build setting.
std::string backendAnonKey();
// "sb-" + the first label of the endpoint's host + "-auth-token"; computed
// once per process.
const std::string& supabaseSessionKey();

}  // namespace tamlo
