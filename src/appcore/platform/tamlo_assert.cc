/*
 * Reports a broken promise through the error log with its tag, condition and source position, then
 * aborts only in builds that define TAMLO_ASSERTS_ABORT.
 */
#include "platform/tamlo_assert.h"

#include <cstdlib>
#include <string>

#include "platform/log.h"

namespace tamlo::platform {

bool assertsAbort() {
#ifdef TAMLO_ASSERTS_ABORT
  return true;
#else
  return false;
#endif
}

void assertionFailed(std::string_view tag, const char* condition, const char* file, int line) {
  const std::string where = std::string(condition) + " (" + file + ":" + std::to_string(line) + ")";
  log::error(tag, "broken promise", where);
  if (assertsAbort()) std::abort();
}

}  // namespace tamlo::platform
