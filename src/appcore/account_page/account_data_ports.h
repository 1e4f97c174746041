// What the account page's import, export and deletion dialogs ask of the
// services behind them; the composition root fills these in. Failures come
// as exceptions whose what() is the text to show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/task.h"

namespace tamlo::account {

struct ImportResult {
  int tasks = 0;
  int trash = 0;
  int timeEntries = 0;
  int templates = 0;  // templates and template trash together
  int notes = 0;
  int attachmentsRestored = 0;
  int attachmentsSkipped = 0;
  bool profileRestored = false;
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
  // Throws for a file it cannot read; never for text.
  std::function<ExternalBatch(std::string fileName, std::string path)> parseExternalFile;
  std::function<ExternalBatch(std::string text, std::string listName)> parseExternalText;
  // One file of the given patterns ("*.zip"); none when cancelled.
  std::function<platform::Task<std::optional<PickedData>>(std::string title,
                                                          std::vector<std::string> patterns)>
      pickFile;
  std::function<void(std::string text)> copyText;
};

}  // namespace tamlo::account
