#include "backup/backup_import.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>

#include "attachments/attachment_names.h"

namespace tamlo::backup {
namespace {

using nlohmann::json;

struct TableSpec {
  const char* key;    // in data.json
  const char* table;  // in the backend
  std::vector<const char*> columns;
};

// Only these columns leave the device; the server reads the same list.
const std::array<TableSpec, 6>& tableSpecs() {
  static const std::array<TableSpec, 6> specs{{
      {"todos",
       "todos",
       {"id",
        "parent_id",
        "sort_order",
        "text",
        "is_list",
        "is_done",
        "is_favorite",
        "theme_index",
        "custom_color_top",
        "custom_color_bottom",
        "details",
        "due_at",
        "global_order",
        "owner_team_id",
        "owner_is_explicit",
        "created_by",
        "assignee_id",
        "billable",
        "recurrence",
        "is_deleted"}},
      {"trash", "todo_trash", {"id", "parent_id", "position", "node_data", "trashed_at", "is_deleted"}},
      {"time_entries",
       "time_entries",
       {"id", "task_id", "task_name", "list_id", "list_name", "root_list_id", "root_list_name",
        "list_hierarchy", "list_hierarchy_ids", "started_at", "stopped_at", "paused_at", "paused_seconds",
        "duration_seconds", "comment", "owner_team_id", "billable", "is_deleted"}},
      {"templates",
       "templates",
       {"id", "parent_id", "sort_order", "text", "is_list", "is_done", "is_favorite", "theme_index",
        "owner_team_id", "owner_is_explicit", "created_by", "billable", "is_deleted"}},
      {"template_trash",
       "template_trash",
       {"id", "parent_id", "position", "node_data", "deleted_at", "owner_team_id", "is_deleted"}},
      {"todo_notes",
       "todo_notes",
       {"id", "todo_id", "content", "sealed_at", "author_name", "author_id", "sort_order", "owner_team_id",
        "is_private", "is_deleted"}},
  }};
  return specs;
}

const char* const kProfileKeys[] = {"settings_theme_mode",
                                    "settings_locale",
                                    "settings_root_theme_index",
                                    "settings_root_color_top",
                                    "settings_root_color_bottom",
                                    "avatar_url",
                                    "avatar_path"};

[[noreturn]] void unreadable(const std::string& why) {
  throw std::runtime_error("data.json konnte nicht gelesen werden: " + why);
}

json rowsOf(const json& doc, const TableSpec& spec, const std::string& userId) {
  json out = json::array();
  const auto it = doc.find(spec.key);
  if (it == doc.end() || it->is_null()) return out;
  if (!it->is_array()) unreadable(std::string("\"") + spec.key + "\" is not a list");
  for (const auto& row : *it) {
    if (!row.is_object())
      unreadable(std::string("\"") + spec.key + "\" holds an element that is not an object");
    if (const auto id = row.find("id");
        id == row.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
      unreadable(std::string("a row of \"") + spec.key + "\" has no text id");
    json kept = json::object();
    for (const char* column : spec.columns)
      if (const auto v = row.find(column); v != row.end()) kept[column] = *v;
    kept["user_id"] = userId;
    out.push_back(std::move(kept));
  }
  return out;
}

std::optional<std::string> optionalText(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) unreadable(std::string("\"") + key + "\" of an attachment is not a text");
  return it->get<std::string>();
}

const ZipEntry* findDataJson(const ZipReader& zip) {
  for (const auto& e : zip.entries()) {
    if (e.isDirectory) continue;
    if (e.name == "data.json" ||
        (e.name.size() > 10 && e.name.compare(e.name.size() - 10, 10, "/data.json") == 0))
      return &e;
  }
  return nullptr;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const ZipEntry* findAttachment(const ZipReader& zip, const BackupContent::Attachment& a) {
  const auto firstWhere = [&](auto pred) -> const ZipEntry* {
    for (const auto& e : zip.entries())
      if (!e.isDirectory && pred(e.name)) return &e;
    return nullptr;
  };
  const ZipEntry* found = nullptr;
  if (a.hasExportedPath) {
    found = firstWhere([&](const std::string& n) { return n == a.exportedPath; });
    if (!found)
      found = firstWhere([&](const std::string& n) {
        return endsWith(n, "/attachments/" + a.taskId + "/" + a.fileName) || endsWith(n, "/" + a.fileName);
      });
  } else {
    found = firstWhere([&](const std::string& n) { return endsWith(n, "/" + a.fileName); });
  }
  if (found && !(a.hasExportedPath && found->name == a.exportedPath) &&
      !endsWith(found->name, "/" + a.fileName))
    return nullptr;
  return found;
}

}  // namespace

BackupContent readBackup(const ZipReader& zip, const std::string& userId, std::uint64_t maxDataBytes) {
  const ZipEntry* entry = findDataJson(zip);
  if (entry == nullptr) throw std::runtime_error("data.json nicht im ZIP gefunden");
  std::string bytes;
  try {
    bytes = zip.read(*entry, maxDataBytes);
  } catch (const ZipError& e) {
    unreadable(e.what());
  }
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) unreadable("invalid UTF-8");
  json doc = json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) unreadable("malformed JSON");
  if (!doc.is_object()) unreadable("not a JSON object");
  std::string version = "1.0";
  if (const auto v = doc.find("export_version"); v != doc.end() && !v->is_null()) {
    if (!v->is_string()) unreadable("\"export_version\" is not a text");
    version = v->get<std::string>();
  }
  if (version.rfind("1.", 0) != 0) throw std::runtime_error("Nicht unterstützte Export-Version: " + version);

  BackupContent content;
  std::array<int, 6> counts{};
  for (std::size_t i = 0; i < tableSpecs().size(); ++i) {
    json rows = rowsOf(doc, tableSpecs()[i], userId);
    counts[i] = static_cast<int>(rows.size());
    if (!rows.empty()) content.tables[tableSpecs()[i].table] = std::move(rows);
  }
  content.counts.tasks = counts[0];
  content.counts.trash = counts[1];
  content.counts.timeEntries = counts[2];
  content.counts.templates = counts[3] + counts[4];
  content.counts.notes = counts[5];

  if (const auto p = doc.find("profile"); p != doc.end() && p->is_object()) {
    json columns = json::object();
    for (const char* key : kProfileKeys)
      if (const auto v = p->find(key); v != p->end()) columns[key] = *v;
    if (!columns.empty()) content.profile = std::move(columns);
  }
  if (const auto list = doc.find("task_attachments"); list != doc.end() && !list->is_null()) {
    if (!list->is_array()) unreadable("\"task_attachments\" is not a list");
    for (const auto& record : *list) {
      if (!record.is_object()) unreadable("\"task_attachments\" holds an element that is not an object");
      BackupContent::Attachment a;
      a.taskId = optionalText(record, "task_id").value_or("");
      a.fileName = optionalText(record, "file_name").value_or("");
      a.mimeType = optionalText(record, "mime_type");
      const auto path = optionalText(record, "exported_path");
      a.hasExportedPath = path.has_value();
      a.exportedPath = path.value_or("");
      content.attachments.push_back(std::move(a));
    }
  }
  return content;
}

namespace {

using OpenZip = std::function<std::unique_ptr<ZipReader>()>;

platform::Task<account::ImportResult> importFrom(BackupBackend& backend, OpenZip open, ZipLimits limits) {
  const std::string userId = backend.userId();
  if (userId.empty()) throw std::runtime_error("Nicht eingeloggt");
  const std::string deviceId = co_await backend.deviceId();
  std::unique_ptr<ZipReader> zip;
  try {
    zip = open();
  } catch (const ZipError& e) {
    throw std::runtime_error(std::string("Ungültige ZIP-Datei: ") + e.what());
  }
  BackupContent content = readBackup(*zip, userId, std::min(kMaxDataJsonBytes, limits.maxEntryBytes));
  account::ImportResult result = content.counts;
  // Nothing has changed up to here.
  if (!content.tables.empty()) co_await backend.replaceTables(std::move(content.tables), deviceId);
  if (!content.profile.is_null()) {
    try {
      co_await backend.updateProfile(userId, content.profile);
      result.profileRestored = true;
    } catch (const std::exception&) {
    }
  }
  for (const auto& a : content.attachments) {
    // An id that is no plain id would reach the storage key: skipped.
    const ZipEntry* entry = a.taskId.empty() || a.fileName.empty() || !attachments::isPlainId(a.taskId)
                                ? nullptr
                                : findAttachment(*zip, a);
    bool restored = false;
    if (entry != nullptr) {
      try {
        restored = co_await backend.uploadFile(zip->read(*entry, limits.maxEntryBytes), a.fileName,
                                               a.mimeType, a.taskId, userId);
      } catch (const std::exception&) {
      }
    }
    (restored ? result.attachmentsRestored : result.attachmentsSkipped) += 1;
  }
  co_return result;
}

}  // namespace

platform::Task<account::ImportResult> importFromZip(BackupBackend& backend, std::string bytes,
                                                    ZipLimits limits) {
  co_return co_await importFrom(
      backend, [&bytes, limits] { return std::make_unique<ZipReader>(bytes, limits); }, limits);
}

platform::Task<account::ImportResult> importFromZipFile(BackupBackend& backend, std::string path,
                                                        ZipLimits limits) {
  co_return co_await importFrom(
      backend, [&path, limits] { return std::make_unique<ZipReader>(ZipFile{path}, limits); }, limits);
}

}  // namespace tamlo::backup
