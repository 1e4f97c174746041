// An unreadable SQLite file set aside with its companions, never overwritten.
#pragma once

#include <optional>
#include <string>

namespace tamlo::platform {

// Renames path and its -wal/-shm files to path.corrupt-<epoch ms>; the new
// name, or none when the rename failed.
std::optional<std::string> moveDatabaseAside(const std::string& path);

}  // namespace tamlo::platform
