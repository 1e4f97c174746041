// Console lines of the server: "[tag] message", to standard error. Never pass
// tokens, keys or headers in here.
#pragma once

#include <string_view>

namespace tamlo::server::log {

void line(std::string_view tag, std::string_view message);

}  // namespace tamlo::server::log
