#include "backup/backup_parts.h"

#include <glib.h>

#include <stdexcept>

#include "attachments/attachment_service.h"
#include "backup/backup_import.h"
#include "backup/export_service.h"
#include "backup/external_import.h"
#include "sync/device_service.h"

namespace tamlo::backup {
namespace {

using platform::backend::Rows;

// Another app's export is small and parsed whole; a file gone since it was
// chosen is an error to show.
std::string readWhole(const std::string& path) {
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &size, &error)) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error(text);
  }
  std::string bytes(data, size);
  g_free(data);
  return bytes;
}

class RestBackupBackend : public BackupBackend, public ExternalImportBackend {
 public:
  RestBackupBackend(BackupClients& clients, attachments::AttachmentService& files)
      : clients_(clients), files_(files) {}

  std::string userId() override { return clients_.userId(); }
  platform::Task<std::string> deviceId() override { co_return co_await clients_.devices.getDeviceId(); }

  platform::Task<void> replaceTables(nlohmann::json tables, std::string deviceId) override {
    nlohmann::ordered_json args;
    args["p_tables"] = std::move(tables);
    args["p_device"] = std::move(deviceId);
    co_await clients_.rest.rpc("import_user_tables", std::move(args));
  }

  platform::Task<void> updateProfile(std::string userId, nlohmann::json columns) override {
    co_await clients_.rest.from("profiles")
        .eq("id", userId)
        .update(platform::backend::Row(columns), platform::backend::Returning::Minimal);
  }

  platform::Task<bool> uploadFile(std::string bytes, std::string fileName,
                                  std::optional<std::string> mimeType, std::string taskId,
                                  std::string userId) override {
    const auto row = co_await files_.uploadFile(std::move(bytes), std::move(fileName), std::move(mimeType),
                                                std::move(taskId), std::move(userId));
    co_return row.has_value();
  }

  platform::Task<std::optional<std::int64_t>> highestTopPosition(std::string userId) override {
    const Rows rows = co_await clients_.rest.from("todos")
                          .select("sort_order")
                          .eq("user_id", userId)
                          .eq("parent_id", "root")
                          .isFalse("is_deleted")
                          .order("sort_order", platform::backend::Order::Descending)
                          .limit(1)
                          .get();
    if (rows.empty()) co_return std::nullopt;
    const auto& v = rows.front()["sort_order"];
    co_return v.is_number_integer() ? v.get<std::int64_t>() : 0;
  }

  platform::Task<void> upsertTodos(Rows rows) override {
    std::vector<std::string> conflict{std::string("user_id"), std::string("id")};
    co_await clients_.rest.from("todos").upsert(std::move(rows), std::move(conflict),
                                                platform::backend::Duplicates::Merge,
                                                platform::backend::Returning::Minimal);
  }

 private:
  BackupClients& clients_;
  attachments::AttachmentService& files_;
};

account::ExternalBatch batchOf(RestBackupBackend& backend, ImportTrees trees) {
  const auto counts = ImportCounts::of(trees);
  return {{counts.lists, counts.tasks},
          [&backend, trees = std::move(trees)]() -> platform::Task<account::ExternalImportCounts> {
            const auto done = co_await upload(backend, trees);
            co_return account::ExternalImportCounts{done.lists, done.tasks};
          }};
}

}  // namespace

struct BackupParts::Impl {
  explicit Impl(BackupClients c)
      : clients(std::move(c)),
        fileBackend(clients.rest, clients.storage),
        files(fileBackend),
        backend(clients, files) {}
  BackupClients clients;
  attachments::RestAttachmentBackend fileBackend;
  attachments::AttachmentService files;
  RestBackupBackend backend;
};

BackupParts::BackupParts(BackupClients clients) : impl_(std::make_unique<Impl>(std::move(clients))) {}
BackupParts::~BackupParts() = default;

account::AccountDataPorts BackupParts::ports() {
  Impl& impl = *impl_;
  account::AccountDataPorts ports;
  ports.importBackup = [&impl](std::string path) { return importFromZipFile(impl.backend, std::move(path)); };
  ports.requestExport = [&impl] { return requestExport(impl.clients.functions); };
  ports.deleteAccount = [&impl] { return deleteAccount(impl.clients.functions); };
  ports.parseExternalFile = [&impl](std::string name, std::string path) {
    return batchOf(impl.backend, parseFile(name, readWhole(path)));
  };
  ports.parseExternalText = [&impl](std::string text, std::string listName) {
    return batchOf(impl.backend, parseTextOutline(text, listName));
  };
  return ports;
}

}  // namespace tamlo::backup
