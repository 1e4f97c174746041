// Promises kept at the doors between parts of the program: a pane per axis
// page, ids that name shown rows, a tracker that never runs a stopped entry.
// A broken one stops a test or sanitizer build at once; a build for users
// logs it with its tag and goes on, so the caller's own guard takes over.
// Which of the two is decided by the build (TAMLO_ASSERTS_ABORT, set in
// src/appcore/CMakeLists.txt), never at run time.
#pragma once

#include <string_view>

namespace tamlo::platform {

// Aborts or logs "[tag] broken promise: condition (file:line)".
void assertionFailed(std::string_view tag, const char* condition, const char* file, int line);
// Whether a broken promise aborts in this build.
bool assertsAbort();

}  // namespace tamlo::platform

#define TAMLO_ASSERT(condition, tag)                                             \
  do {                                                                           \
    if (!(condition)) [[unlikely]]                                               \
      ::tamlo::platform::assertionFailed((tag), #condition, __FILE__, __LINE__); \
  } while (false)
