// Where the backend is: the build settings, overridden by TAMLO_BACKEND_URL
// and TAMLO_BACKEND_ANON_KEY.
#pragma once

#include <string>

namespace tamlo::platform::backend {

struct BackendEndpoint {
  std::string url;      // without a trailing slash
  std::string anonKey;  // public role key, sent as apikey
};

BackendEndpoint endpointFromBuild();

}  // namespace tamlo::platform::backend
