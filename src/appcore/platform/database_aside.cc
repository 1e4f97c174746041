/*
 * Renames a damaged database, then its companions, to one name carrying the time.
 */
#include "platform/database_aside.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace tamlo::platform {

std::optional<std::string> moveDatabaseAside(const std::string& path) {
  const std::string aside = path + ".corrupt-" + std::to_string(g_get_real_time() / 1000);
  if (g_rename(path.c_str(), aside.c_str()) != 0) return std::nullopt;
  // Companions move only after the main file has moved; one that is missing or fails to rename
  // stays where it is.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = path + suffix;
    if (g_file_test(from.c_str(), G_FILE_TEST_EXISTS)) g_rename(from.c_str(), (aside + suffix).c_str());
  }
  return aside;
}

}  // namespace tamlo::platform
