// What the account page's import, export and deletion dialogs ask of the
// services behind them; the composition root fills these in. Failures come
// as exceptions whose what() is for the log only: the dialogs tell the user
// what failed in the catalogue's words (a DataFailure's kind, or the kind of
// backend error).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/task.h"

namespace tamlo::account {

enum class DataFailureKind {
  notSignedIn,
  notAZip,
  noBackup,          // an archive without data.json
  unreadableBackup,  // data.json broken or of the wrong shape
  newerBackup,       // a format version this app cannot read
  unreadableFile,    // another app's export that cannot be read
  serverRefused,     // a server function answered with a failure status
};

class DataFailure : public std::runtime_error {
 public:
  // detail: the whole text for the log; version: for newerBackup.
  DataFailure(DataFailureKind kind, const std::string& detail, std::string version = {})
      : std::runtime_error(detail), kind_(kind), version_(std::move(version)) {}
  // errorCode: the answer's "error_code" (session_not_found, ...), when it has one.
  static DataFailure refused(int status, const std::string& detail, std::string errorCode = {}) {
    DataFailure f(DataFailureKind::serverRefused, detail);
    f.status_ = status;
    f.errorCode_ = std::move(errorCode);
    return f;
  }
  DataFailureKind kind() const { return kind_; }
  const std::string& version() const { return version_; }
  int status() const { return status_; }
  const std::string& errorCode() const { return errorCode_; }

 private:
  DataFailureKind kind_;
  std::string version_;
  int status_ = 0;
  std::string errorCode_;
};

// A fresh sign-in with the password (and the second factor's code where the
// account has one) before an irreversible step.
enum class IdentityCheck { confirmed, wrongPassword, codeNeeded, wrongCode };

struct ImportResult {
  int tasks = 0;
  int trash = 0;
  int timeEntries = 0;
  int templates = 0;  // templates and template trash together
  int notes = 0;
  int attachmentsRestored = 0;
  int attachmentsSkipped = 0;
  bool profileRestored = false;
  // Rows of teams this account may not write, kept out of the restore.
  int teamRowsLeftOut = 0;
  // Pictures of details, notes and the avatar stored anew (one not stored
  // counts as a skipped attachment).
  int picturesRestored = 0;
};

struct ExportResult {
  std::string url;
  std::string filename;
  std::int64_t expiresAtMs = 0;  // UTC
};

struct ExternalImportCounts {
  int lists = 0;
  int tasks = 0;
};

// Parsed trees waiting for the user's yes: their counts and the upload.
struct ExternalBatch {
  ExternalImportCounts counts;
  std::function<platform::Task<ExternalImportCounts>()> upload;
};

// A chosen file, by its path: an archive is read where it lies, never held
// whole.
struct PickedData {
  std::string name;
  std::string path;
};

struct AccountDataPorts {
  std::function<platform::Task<ImportResult>(std::string path)> importBackup;
  std::function<platform::Task<ExportResult>()> requestExport;
  std::function<platform::Task<void>()> deleteAccount;
  // Throws for what is no refusal of the password or code (no connection, limits).
  std::function<platform::Task<IdentityCheck>(std::string password, std::string code)> confirmIdentity;
  // Parsed off the main loop. Throws for a file it cannot read; never for text.
  std::function<platform::Task<ExternalBatch>(std::string fileName, std::string path)> parseExternalFile;
  std::function<platform::Task<ExternalBatch>(std::string text, std::string listName)> parseExternalText;
  // One file of the given patterns ("*.zip"); none when cancelled.
  std::function<platform::Task<std::optional<PickedData>>(std::string title,
                                                          std::vector<std::string> patterns)>
      pickFile;
  std::function<void(std::string text)> copyText;
};

}  // namespace tamlo::account
