// Saving a file where the user chose: written to a new file beside it,
// flushed to the disk, then renamed over it. A failed or cut-short write
// leaves an existing file as it was and no part file behind.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/task.h"

namespace tamlo::platform {

struct UserFileSaved {
  bool ok = false;
  std::string error;  // not ok: what went wrong, in English
};

// write streams the content; what it throws abandons the file and is
// reported as the error.
UserFileSaved saveUserFile(const std::string& path, const std::function<void(std::ostream&)>& write);
UserFileSaved saveUserFile(const std::string& path, std::string_view bytes);

// The same on the worker thread, so a large file never stalls the window;
// write must touch nothing the main loop uses meanwhile.
Task<UserFileSaved> saveUserFileInBackground(std::string path, std::function<void(std::ostream&)> write);
Task<UserFileSaved> saveUserFileInBackground(std::string path, std::string bytes);

}  // namespace tamlo::platform
