// Unguessable identifiers: ids of new objects, states a request carries.
#pragma once

#include <cstddef>
#include <string>

namespace tamlo::platform {

// 2 * bytes lower-case hex digits from the system's random source; throws
// std::runtime_error when it gives none.
std::string randomHex(std::size_t bytes);

}  // namespace tamlo::platform
