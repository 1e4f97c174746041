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
#include "platform/preference_store.h"
#include "platform/task.h"

namespace tamlo::backup {

inline constexpr std::uint64_t kMaxDataJsonBytes = 128ull << 20;

class BackupBackend {
 public:
  virtual ~BackupBackend() = default;
  // Empty when nobody is signed in.
  virtual std::string userId() = 0;
  virtual platform::Task<std::string> deviceId() = 0;
  // Replaces the user's rows of every non-empty list of `tables` at once;
  // the server's answer: rows written per table, and under "left_out" the
  // rows of teams the user may not write, per table.
  virtual platform::Task<nlohmann::json> replaceTables(nlohmann::json tables, std::string deviceId) = 0;
  virtual platform::Task<void> updateProfile(std::string userId, nlohmann::json columns) = 0;
  // Stores a picture at path in the user's folder, replacing one there.
  virtual platform::Task<void> uploadPicture(std::string path, std::string bytes,
                                             std::optional<std::string> mimeType) = 0;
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
  // A picture of the texts or the avatar: stored anew under the user's
  // folder at `path`; the rows already point there.
  struct Picture {
    std::string exportedPath, path;
    std::optional<std::string> mimeType;
  };
  std::vector<Picture> pictures;
};

BackupContent readBackup(const ZipReader& zip, const std::string& userId, std::uint64_t maxDataBytes);

// An import under way, noted before anything changes and after each step,
// so that one cut short (the app killed) is finished at the next start.
struct PendingImport {
  std::string userId;
  std::string archive;  // a copy of its own, removed with the record
  bool tablesDone = false;
  bool picturesDone = false;
  std::size_t nextFile = 0;  // attachment records before it are done
  account::ImportResult counts;
};

// One per user, so that another account's import never takes its place.
class ImportRecord {
 public:
  ImportRecord(platform::PreferenceStore& store, const std::string& userId)
      : store_(store), key_("backup.pending_import." + userId) {}
  // None when nothing is pending or the note cannot be read.
  std::optional<PendingImport> load() const;
  bool save(const PendingImport& pending);
  void clear();

 private:
  platform::PreferenceStore& store_;
  std::string key_;
};

platform::Task<account::ImportResult> importFromZip(BackupBackend& backend, std::string bytes,
                                                    ZipLimits limits = {});
// The same from an archive on disk, read entry by entry: memory stays flat
// whatever the archive's size. With a record, the path must stay until the
// import is done: it is noted there, and the record is cleared at the end
// (the file is the caller's to remove).
platform::Task<account::ImportResult> importFromZipFile(BackupBackend& backend, std::string path,
                                                        ZipLimits limits = {},
                                                        ImportRecord* record = nullptr);
// Finishes the import the record notes for the signed-in user: the tables
// again unless they were done, then the files from where it stopped. None
// when nothing of this user is pending; a pending archive that cannot be
// read any more is dropped with a log line.
platform::Task<std::optional<account::ImportResult>> resumeImport(BackupBackend& backend,
                                                                  ImportRecord& record,
                                                                  ZipLimits limits = {});

}  // namespace tamlo::backup
