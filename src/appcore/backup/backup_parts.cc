/*
 * Builds the account page's data ports over the app's backend clients. One REST-backed backend
 * serves both backup restore and imports of other apps' exports, and Impl owns it together with
 * the attachment service it uploads through. A backup import is copied into the app folder and
 * noted in a per-user record when a preference store, a folder and a plain user id are all
 * present; otherwise it runs straight from the chosen path. Copying and parsing run on the worker
 * thread. A successful account deletion remembers the user id, so forgetDeletedAccount can later
 * drop that user's local keys and any leftover archive copy.
 */
#include "backup/backup_parts.h"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <stdexcept>
#include <utility>

#include "attachments/attachment_names.h"
#include "attachments/attachment_service.h"
#include "backup/backup_import.h"
#include "backup/export_service.h"
#include "backup/external_import.h"
#include "platform/log.h"
#include "platform/worker_thread.h"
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
  // On failure GLib fills error, and its message becomes the shown text; the error is freed before
  // the throw.
  if (!g_file_get_contents(path.c_str(), &data, &size, &error)) {
    std::string text = error->message;
    g_error_free(error);
    throw account::DataFailure(account::DataFailureKind::unreadableFile, text);
  }
  // The string is built with the exact size, so zero bytes inside the file survive, and the GLib
  // buffer is then freed.
  std::string bytes(data, size);
  g_free(data);
  return bytes;
}

// One object serves both interfaces, so backup restore and external imports share the same clients
// and attachment service.
class RestBackupBackend : public BackupBackend, public ExternalImportBackend {
 public:
  RestBackupBackend(BackupClients& clients, attachments::AttachmentService& files)
      : clients_(clients), files_(files) {}

  std::string userId() override { return clients_.userId(); }
  platform::Task<std::string> deviceId() override { co_return co_await clients_.devices.getDeviceId(); }

  // The table map and the device id go to the server function as named arguments, and its answer
  // is handed back as plain JSON.
  platform::Task<nlohmann::json> replaceTables(nlohmann::json tables, std::string deviceId) override {
    nlohmann::ordered_json args;
    args["p_tables"] = std::move(tables);
    args["p_device"] = std::move(deviceId);
    co_return nlohmann::json(co_await clients_.rest.rpc("import_user_tables", std::move(args)));
  }

  // Only the profile row whose id matches is updated, and Returning::Minimal asks for no row back.
  platform::Task<void> updateProfile(std::string userId, nlohmann::json columns) override {
    co_await clients_.rest.from("profiles")
        .eq("id", userId)
        .update(platform::backend::Row(columns), platform::backend::Returning::Minimal);
  }

  platform::Task<void> uploadPicture(std::string path, std::string bytes,
                                     std::optional<std::string> mimeType) override {
    // A missing MIME type is sent as application/octet-stream.
    co_await clients_.storage.upload("attachments", std::move(path), std::move(bytes),
                                     mimeType.value_or("application/octet-stream"), true);
  }

  platform::Task<bool> uploadFile(std::string bytes, std::string fileName,
                                  std::optional<std::string> mimeType, std::string taskId,
                                  std::string userId) override {
    const auto row = co_await files_.uploadFile(std::move(bytes), std::move(fileName), std::move(mimeType),
                                                std::move(taskId), std::move(userId));
    // The attachment service answers with an optional row, and only whether it is present is
    // reported.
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

// The chosen archive copied where the app keeps its data: the user may move
// or remove it while the import runs or before an import cut short is finished.
std::string copyArchive(const std::string& from, const std::string& folder, const std::string& userId) {
  // The folder is created with owner-only access (0700) when it is missing.
  g_mkdir_with_parents(folder.c_str(), 0700);
  // Each user has one fixed name: a later import by the same user overwrites the earlier copy, and
  // forgetDeletedAccount removes the copy under the same name.
  const std::string to = folder + "/pending-import-" + userId + ".zip";
  GFile* source = g_file_new_for_path(from.c_str());
  GFile* target = g_file_new_for_path(to.c_str());
  GError* error = nullptr;
  const bool ok = g_file_copy(source, target, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, &error);
  g_object_unref(source);
  g_object_unref(target);
  // Any copy failure is shown as an invalid ZIP file, with GLib's message appended.
  if (!ok) {
    const std::string text = error->message;
    g_error_free(error);
    throw account::DataFailure(account::DataFailureKind::notAZip, "Ungültige ZIP-Datei: " + text);
  }
  return to;
}

account::ExternalBatch batchOf(RestBackupBackend& backend, ImportTrees trees) {
  // The counts are taken before the trees move into the callback, so the batch can show lists and
  // tasks before anything is uploaded. The callback holds the backend by reference, so it must not
  // run after the backend is gone.
  const auto counts = ImportCounts::of(trees);
  return {{counts.lists, counts.tasks},
          [&backend, trees = std::move(trees)]() -> platform::Task<account::ExternalImportCounts> {
            const auto done = co_await upload(backend, trees);
            co_return account::ExternalImportCounts{done.lists, done.tasks};
          }};
}

}  // namespace

struct BackupParts::Impl {
  // Members are built in declaration order: clients first, then fileBackend over its rest and
  // storage clients, files over fileBackend, and backend over clients and files. Reordering the
  // fields would hand out references to members not yet built.
  explicit Impl(BackupClients c)
      : clients(std::move(c)),
        fileBackend(clients.rest, clients.storage),
        files(fileBackend),
        backend(clients, files) {}
  BackupClients clients;
  attachments::RestAttachmentBackend fileBackend;
  attachments::AttachmentService files;
  RestBackupBackend backend;
  // This is set only after the server deleted the account, and forgetDeletedAccount reads and
  // empties it.
  std::string deletedUser;

  platform::Task<account::ImportResult> importBackup(std::string path) {
    const std::string userId = clients.userId();
    // Without a preference store, a folder, or a plain user id (the id goes into a file name and a
    // key), the import runs from the chosen file and is not noted.
    if (!clients.preferences || clients.folder.empty() || !attachments::isPlainId(userId))
      co_return co_await importFromZipFile(backend, path);
    const std::string folder = clients.folder;
    // Named: a temporary inside a co_await expression is freed twice by this compiler.
    std::function<std::string()> copying = [path, folder, userId] {
      return copyArchive(path, folder, userId);
    };
    // A large archive may take a while to copy, so the copy runs off the window's thread. A copy
    // failure throws before any record exists.
    const std::string copy = co_await platform::onWorkerThread<std::string>(std::move(copying));
    ImportRecord record(*clients.preferences, userId);
    std::exception_ptr failure;
    account::ImportResult result;
    // The failure is held rather than thrown at once, so the copy can be dealt with first.
    try {
      result = co_await importFromZipFile(backend, copy, {}, &record);
    } catch (...) {
      failure = std::current_exception();
    }
    // Kept while the record still names it, for the next start.
    if (!record.load()) g_remove(copy.c_str());
    // The failure is rethrown only after that step, so a failed import leaves either no copy or a
    // copy its record still points to.
    if (failure) std::rethrow_exception(failure);
    co_return result;
  }

  // Parsed on the worker thread: a large text never stalls the window.
  platform::Task<account::ExternalBatch> parseExternal(std::string name, std::string path) {
    // readWhole also runs on the worker, so a file that has gone surfaces as a DataFailure from
    // the awaited task.
    std::function<ImportTrees()> parsing = [name, path] { return parseFile(name, readWhole(path)); };
    ImportTrees trees = co_await platform::onWorkerThread<ImportTrees>(std::move(parsing));
    co_return batchOf(backend, std::move(trees));
  }

  platform::Task<account::ExternalBatch> parseText(std::string text, std::string listName) {
    std::function<ImportTrees()> parsing = [text, listName] { return parseTextOutline(text, listName); };
    ImportTrees trees = co_await platform::onWorkerThread<ImportTrees>(std::move(parsing));
    co_return batchOf(backend, std::move(trees));
  }

  platform::Task<void> deleteAccountNow() {
    const std::string userId = clients.userId();
    co_await deleteAccount(clients.functions);
    // This is reached only when deleteAccount returned without throwing, so a refused deletion
    // keeps all local data.
    deletedUser = userId;
  }

  platform::Task<bool> resumePendingImport() {
    const std::string userId = clients.userId();
    if (!clients.preferences || userId.empty()) co_return false;
    ImportRecord record(*clients.preferences, userId);
    // The record is loaded before resuming, so the archive path is still known after resumeImport
    // clears the record.
    const auto pending = record.load();
    std::optional<account::ImportResult> done;
    try {
      done = co_await resumeImport(backend, record);
    } catch (const std::exception& e) {
      // Any std::exception is logged and swallowed, leaving the record in place for the next
      // start.
      log::error("backup", "finishing the import failed; tried again at the next start", e.what());
    }
    // The copy is removed only when a record existed and is now gone. The result is true only when
    // resumeImport produced a result.
    if (pending && !record.load()) g_remove(pending->archive.c_str());
    co_return done.has_value();
  }
};

BackupParts::BackupParts(BackupClients clients) : impl_(std::make_unique<Impl>(std::move(clients))) {}
BackupParts::~BackupParts() = default;

platform::Task<bool> BackupParts::resumePendingImport() {
  return impl_->resumePendingImport();
}

void BackupParts::forgetDeletedAccount() {
  Impl& impl = *impl_;
  if (impl.deletedUser.empty() || !impl.clients.preferences) return;
  // std::exchange empties deletedUser first, so a second call does nothing.
  const std::string userId = std::exchange(impl.deletedUser, std::string());
  const int removed = forgetAccountLocally(*impl.clients.preferences, userId);
  // The removal uses the same plain-id condition under which importBackup made a copy.
  if (!impl.clients.folder.empty() && attachments::isPlainId(userId))
    g_remove((impl.clients.folder + "/pending-import-" + userId + ".zip").c_str());
  log::line("backup", "the deleted account's local data went: " + std::to_string(removed) + " keys");
}

account::AccountDataPorts BackupParts::ports() {
  Impl& impl = *impl_;
  account::AccountDataPorts ports;
  // Every port captures Impl by reference, so no port may be called after this BackupParts is
  // destroyed.
  ports.importBackup = [&impl](std::string path) { return impl.importBackup(std::move(path)); };
  ports.requestExport = [&impl] { return requestExport(impl.clients.functions); };
  ports.deleteAccount = [&impl] { return impl.deleteAccountNow(); };
  ports.parseExternalFile = [&impl](std::string name, std::string path) {
    return impl.parseExternal(std::move(name), std::move(path));
  };
  ports.parseExternalText = [&impl](std::string text, std::string listName) {
    return impl.parseText(std::move(text), std::move(listName));
  };
  return ports;
}

}  // namespace tamlo::backup
