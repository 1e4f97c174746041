// Restores a backup archive into the signed-in user's backend tables.
// Everything is read and checked before anything changes; the six tables
// are then replaced by one server call in one transaction, so a refused row
// leaves all of them as they were. Profile columns and attachment files
// follow and only count when they fail.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account_page/account_data_ports.h"
#include "backup/zip_reader.h"
#include "platform/task.h"

namespace tamlo::backup {

inline constexpr std::uint64_t kMaxDataJsonBytes = 128ull << 20;

class BackupBackend {
 public:
  virtual ~BackupBackend() = default;
  // Empty when nobody is signed in.
  virtual std::string userId() = 0;
  virtual platform::Task<std::string> deviceId() = 0;
  // Replaces the user's rows of every non-empty list of `tables` at once.
  virtual platform::Task<void> replaceTables(nlohmann::json tables, std::string deviceId) = 0;
  virtual platform::Task<void> updateProfile(std::string userId, nlohmann::json columns) = 0;
  // False when the file was not stored.
  virtual platform::Task<bool> uploadFile(std::string bytes, std::string fileName,
                                          std::optional<std::string> mimeType, std::string taskId,
                                          std::string userId) = 0;
};

// The archive's tables, profile and attachment records, checked; throws
// with the text to show.
struct BackupContent {
  nlohmann::json tables = nlohmann::json::object();  // backend table → rows
  account::ImportResult counts;
  nlohmann::json profile;  // the present profile keys, or null
  struct Attachment {
    std::string taskId, fileName, exportedPath;
    std::optional<std::string> mimeType;
    bool hasExportedPath = false;
  };
  std::vector<Attachment> attachments;
};

BackupContent readBackup(const ZipReader& zip, const std::string& userId, std::uint64_t maxDataBytes);

platform::Task<account::ImportResult> importFromZip(BackupBackend& backend, std::string bytes,
                                                    ZipLimits limits = {});
// The same from an archive on disk, read entry by entry: memory stays flat
// whatever the archive's size.
platform::Task<account::ImportResult> importFromZipFile(BackupBackend& backend, std::string path,
                                                        ZipLimits limits = {});

}  // namespace tamlo::backup
