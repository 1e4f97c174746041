// "export-user-data": the caller's rows and attachment files as a backup
// archive (data.json plus attachments/<task>/<file>) in the "exports" bucket,
// answered with a signed address that works for a day. "delete-account":
// every row and stored object of the caller in one transaction, sessions
// included; the files go after the commit.
#pragma once

#include <glib.h>

#include <functional>
#include <optional>
#include <string>

#include "config.h"
#include "functions_registry.h"
#include "pg_pool.h"

namespace tamlo::server {

struct AccountDataStorage {
  // "http://host:port" as clients reach the server.
  std::function<std::string()> baseUrl;
  // The file of a stored version of a bucket.
  std::function<std::string(const std::string& bucket, const std::string& version)> versionFile;
  // The signed address of an object, relative to /storage/v1.
  std::function<std::string(const std::string& bucket, const std::string& name, std::int64_t expiresIn)>
      signedPath;
  std::function<void(const std::string& bucket, const std::string& version)> removeFile;
};

void addAccountDataFunctions(FunctionsRegistry& registry, const Config& config, PgPool& pool,
                             AccountDataStorage storage);

// Removes export archives past their day, a deleted account's included, once
// an hour while it lives (exports and deletions also sweep as they go).
class ExportSweep {
 public:
  using Remover = std::function<void(const std::string& bucket, const std::string& version)>;
  ExportSweep(PgPool& pool, Remover removeFile);
  ~ExportSweep();
  ExportSweep(const ExportSweep&) = delete;
  ExportSweep& operator=(const ExportSweep&) = delete;

 private:
  void run();
  PgPool& pool_;
  Remover removeFile_;
  guint source_ = 0;
};

// The entry name of an attachment inside the archive: "attachments/<task>/<file>"
// with separators and dot-only segments made harmless.
std::string archiveEntryName(const std::string& taskId, const std::string& fileName);

}  // namespace tamlo::server
