/*
 * Reads a backup archive's data.json into rows for the importing account and restores them in
 * steps: the tables in one server replace, then pictures, the profile and the files, each read
 * from the archive. readBackup validates and converts the document; ImportRun drives the uploads
 * and, when an ImportRecord is given, notes progress after each step so resumeImport can carry on
 * for the same user. Malformed input ends as a DataFailure of a matching kind, which callers can
 * tell apart.
 */
#include "backup/backup_import.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>

#include "attachments/attachment_names.h"
#include "models/task_rows.h"
#include "models/time_entry_row.h"
#include "platform/backend/rest_error.h"
#include "platform/log.h"
#include "platform/map_read.h"
#include "platform/worker_thread.h"

namespace tamlo::backup {
namespace {

using nlohmann::json;

namespace rows = models::rows;

// Columns naming a row's writer; rowsOf strips them from every imported row.
const std::string_view kWriterColumns[] = {rows::col::userId, rows::col::deviceId, rows::col::updatedAt};

// A row of the archive through its table's typed row: the columns that row
// knows, checked. A column added there reaches backups with no edit here.
template <typename Row>
rows::WireRow typedRow(const json& row, Row (*read)(const rows::WireRow&)) {
  // A MapReadError from reading the typed row reaches rowsOf, which turns it into an
  // unreadable-backup failure.
  return rows::toWire(read(rows::WireRow(row)));
}

// One archive table: its key in data.json, the backend table it fills, and the converter of one
// row.
struct TableSpec {
  const char* key;         // in data.json
  std::string_view table;  // in the backend
  rows::WireRow (*typed)(const json& row);
};

// The order is used by position: readBackup counts rows in this order, index 0 as tasks through 5
// as notes, and adds 3 and 4 into the templates count.
const std::array<TableSpec, 6>& tableSpecs() {
  static const std::array<TableSpec, 6> specs{{
      {"todos", rows::table::todos, [](const json& r) { return typedRow(r, rows::readTodoRow); }},
      {"trash", rows::table::trash, [](const json& r) { return typedRow(r, rows::readTrashRow); }},
      {"time_entries", rows::table::timeEntries,
       [](const json& r) { return rows::toWire(rows::readTimeEntryRow(r)); }},
      {"templates", rows::table::templates, [](const json& r) { return typedRow(r, rows::readTemplateRow); }},
      {"template_trash", rows::table::templateTrash,
       [](const json& r) { return typedRow(r, rows::readTemplateTrashRow); }},
      {"todo_notes", rows::table::notes, [](const json& r) { return typedRow(r, rows::readNoteRow); }},
  }};
  return specs;
}

// Only these keys are copied from data.json's profile; any other key there is ignored.
const char* const kProfileKeys[] = {"settings_theme_mode",
                                    "settings_locale",
                                    "settings_root_theme_index",
                                    "settings_root_color_top",
                                    "settings_root_color_bottom",
                                    "avatar_url",
                                    "avatar_path"};

using account::DataFailure;
using account::DataFailureKind;

// Every malformed-document path ends here, so callers see one failure kind with the reason in its
// text.
[[noreturn]] void unreadable(const std::string& why) {
  throw DataFailure(DataFailureKind::unreadableBackup, "data.json is unreadable: " + why);
}

// A missing or null key gives an empty list. Every row must be an object with a non-empty text id,
// or the whole backup fails; each kept row loses its writer columns and gets the importing user's
// id.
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
    rows::WireRow kept;
    // A row the typed reader rejects fails the whole import rather than being dropped.
    try {
      kept = spec.typed(row);
    } catch (const models::MapReadError& e) {
      unreadable(std::string("a row of \"") + spec.key + "\": " + e.what());
    }
    // Who wrote a row, from which device and when is the importing
    // account's, here and now: the server sets them.
    for (const std::string_view writer : kWriterColumns) kept.erase(std::string(writer));
    json plain(kept);
    plain[std::string(rows::col::userId)] = userId;
    out.push_back(std::move(plain));
  }
  return out;
}

// Absent or null is none; any other non-text value fails the backup as unreadable.
std::optional<std::string> optionalText(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) unreadable(std::string("\"") + key + "\" of an attachment is not a text");
  return it->get<std::string>();
}

// The first file entry named data.json at the top or at the end of a folder path; 10 is the length
// of "/data.json", so "x/data.json" matches and "xdata.json" does not.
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

// The pictures' new places: the same path below the user's own folder.
// A record whose path is not "<folder>/<plain segments>" is left out.
std::optional<std::string> pictureHome(const std::string& oldPath, const std::string& userId) {
  // The first segment, the old owner's folder, is replaced by userId; every later segment must be
  // non-empty, not "." or "..", and free of backslash, ?, #, % and control bytes. For example
  // "u1/notes/a.png" with user "u2" becomes "u2/notes/a.png", while "u1/", "/a.png" and "u1/../x"
  // give none.
  const auto slash = oldPath.find('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  const std::string rest = oldPath.substr(slash + 1);
  std::size_t start = 0;
  for (;;) {
    const auto end = rest.find('/', start);
    // With end at npos the substring runs to the end, so the last segment needs no trailing slash.
    const std::string segment = rest.substr(start, end == std::string::npos ? end : end - start);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of("\\?#%") != std::string::npos)
      return std::nullopt;
    for (unsigned char c : segment)
      if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return userId + "/" + rest;
}

// Points every text at the pictures' new places: their addresses inside
// details and notes, and the avatar's path.
void rewriteLinks(json& value, const std::vector<std::pair<std::string, std::string>>& moves) {
  // Only strings change, recursively through arrays and objects. A string equal to an old path is
  // replaced whole; otherwise each occurrence of "/object/public/attachments/<old>" gets <old>
  // swapped for the new path.
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    for (const auto& [from, to] : moves) {
      if (text == from) {
        text = to;
        continue;
      }
      const std::string marker = "/object/public/attachments/" + from;
      for (auto at = text.find(marker); at != std::string::npos;
           at = text.find(marker, at + marker.size() - from.size() + to.size())) {
        const auto after = at + marker.size();
        // A longer name that only begins like this one is another picture.
        if (after < text.size() &&
            (std::isalnum(static_cast<unsigned char>(text[after])) || text[after] == '.' ||
             text[after] == '_' || text[after] == '-' || text[after] == '/'))
          continue;
        // Only the path after the prefix changes: ".../attachments/u1/a.png?x=1" becomes
        // ".../attachments/u2/a.png?x=1", since '?' does not continue a name.
        text.replace(at + marker.size() - from.size(), from.size(), to);
      }
    }
  } else if (value.is_structured()) {
    for (auto& child : value) rewriteLinks(child, moves);
  }
}

// A record needs a usable storage path and an exported path; any other record counts as a skipped
// attachment. Links move only where the new home differs, so a path already under the importer's
// folder, say "u2/a.png" for user "u2", moves nothing.
void readPictures(const json& doc, const std::string& userId, BackupContent& content) {
  const auto list = doc.find("pictures");
  if (list == doc.end() || list->is_null()) return;
  if (!list->is_array()) unreadable("\"pictures\" is not a list");
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& record : *list) {
    if (!record.is_object()) unreadable("\"pictures\" holds an element that is not an object");
    const auto from = optionalText(record, "storage_path");
    const auto entry = optionalText(record, "exported_path");
    const auto home = from ? pictureHome(*from, userId) : std::nullopt;
    if (!home || !entry) {
      content.counts.attachmentsSkipped += 1;
      continue;
    }
    content.pictures.push_back({*entry, *home, optionalText(record, "mime_type")});
    if (*home != *from) moves.emplace_back(*from, *home);
  }
  if (moves.empty()) return;
  rewriteLinks(content.tables, moves);
  if (!content.profile.is_null()) rewriteLinks(content.profile, moves);
}

}  // namespace

// Checks in order: find data.json, read it within maxDataBytes, require UTF-8, valid JSON and an
// object, then a version beginning with "1." (missing or null counts as "1.0"). For example "1.7"
// is read, while "2.0" fails as newerBackup carrying the version.
BackupContent readBackup(const ZipReader& zip, const std::string& userId, std::uint64_t maxDataBytes) {
  const ZipEntry* entry = findDataJson(zip);
  if (entry == nullptr) throw DataFailure(DataFailureKind::noBackup, "data.json nicht im ZIP gefunden");
  std::string bytes;
  try {
    bytes = zip.read(*entry, maxDataBytes);
  } catch (const ZipError& e) {
    unreadable(e.what());
  }
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) unreadable("invalid UTF-8");
  // Parsing runs with exceptions off, so a syntax error shows up as a discarded value, checked
  // next.
  json doc = json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) unreadable("malformed JSON");
  if (!doc.is_object()) unreadable("not a JSON object");
  std::string version = "1.0";
  if (const auto v = doc.find("export_version"); v != doc.end() && !v->is_null()) {
    if (!v->is_string()) unreadable("\"export_version\" is not a text");
    version = v->get<std::string>();
  }
  if (version.rfind("1.", 0) != 0)
    throw DataFailure(DataFailureKind::newerBackup, "unsupported export version: " + version, version);

  BackupContent content;
  // Counts follow tableSpecs order; a table with no rows is left out of content.tables, so it is
  // absent from the replace sent to the server.
  std::array<int, 6> counts{};
  for (std::size_t i = 0; i < tableSpecs().size(); ++i) {
    json tableRows = rowsOf(doc, tableSpecs()[i], userId);
    counts[i] = static_cast<int>(tableRows.size());
    if (!tableRows.empty()) content.tables[std::string(tableSpecs()[i].table)] = std::move(tableRows);
  }
  content.counts.tasks = counts[0];
  content.counts.trash = counts[1];
  content.counts.timeEntries = counts[2];
  content.counts.templates = counts[3] + counts[4];
  content.counts.notes = counts[5];

  // A profile that is absent or not an object is ignored rather than failing; with none of
  // kProfileKeys present it stays null and is not sent later.
  if (const auto p = doc.find("profile"); p != doc.end() && p->is_object()) {
    json columns = json::object();
    for (const char* key : kProfileKeys)
      if (const auto v = p->find(key); v != p->end()) columns[key] = *v;
    if (!columns.empty()) content.profile = std::move(columns);
  }
  // Attachment records are kept as read: a missing task id or file name becomes an empty string
  // and is skipped only at restore, and presence of an exported path is kept apart from its text.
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
  // Last, because it rewrites links inside the tables and profile gathered above.
  readPictures(doc, userId, content);
  return content;
}

namespace {

using OpenZip = std::function<std::unique_ptr<ZipReader>()>;

// Only integer values count; a missing table or any other type counts as 0.
int countAt(const json& object, std::string_view table) {
  const auto it = object.find(std::string(table));
  return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// The rows the server wrote (an answer without counts keeps the archive's);
// team rows it left out.
void applyServerCounts(const json& answer, account::ImportResult& result) {
  if (!answer.is_object()) return;
  if (std::any_of(tableSpecs().begin(), tableSpecs().end(),
                  [&](const TableSpec& spec) { return answer.contains(std::string(spec.table)); })) {
    result.tasks = countAt(answer, rows::table::todos);
    result.trash = countAt(answer, rows::table::trash);
    result.timeEntries = countAt(answer, rows::table::timeEntries);
    result.templates = countAt(answer, rows::table::templates) + countAt(answer, rows::table::templateTrash);
    result.notes = countAt(answer, rows::table::notes);
  }
  if (const auto left = answer.find("left_out"); left != answer.end() && left->is_object())
    for (const auto& [table, n] : left->items())
      if (n.is_number_integer()) result.teamRowsLeftOut += n.get<int>();
}

// One import from its start, or from where a record says it stopped.
struct ImportRun {
  BackupBackend& backend;
  ZipLimits limits;
  // Null for imports from memory: then no progress is noted and nothing can be resumed.
  ImportRecord* record = nullptr;
  // The step flags, the next file's index and the running counts; note() saves all of them.
  PendingImport pending;

  // A failed save is only logged and the import goes on, so a later resume may repeat steps that
  // finished.
  void note() {
    if (record && !record->save(pending)) log::line("backup", "the import's progress could not be noted");
  }

  // Steps run as tables, pictures, profile, files; each finished step is noted, so a resumed run
  // skips done tables and pictures and starts the files at nextFile. The profile has no flag and
  // is sent again on every run, and data.json is read again each time.
  platform::Task<account::ImportResult> run(const ZipReader& zip) {
    const std::string& userId = pending.userId;
    // Inflating and parsing a large data.json must not stall the window.
    std::function<BackupContent()> reading = [&zip, userId,
                                              max = std::min(kMaxDataJsonBytes, limits.maxEntryBytes)] {
      return readBackup(zip, userId, max);
    };
    BackupContent content = co_await platform::onWorkerThread<BackupContent>(std::move(reading));
    if (!pending.tablesDone) {
      // The archive's counts are noted before the replace, so a run cut short still reports them.
      pending.counts = content.counts;
      note();
      // Nothing has changed up to here; the replace is whole or not at all,
      // so one cut short is simply run again.
      if (!content.tables.empty()) {
        const std::string deviceId = co_await backend.deviceId();
        json answer;
        try {
          answer = co_await backend.replaceTables(std::move(content.tables), deviceId);
        } catch (const platform::backend::RestError&) {
          // The server refused and rolled back: nothing to finish later.
          if (record) record->clear();
          throw;
        }
        applyServerCounts(answer, pending.counts);
      }
      pending.tablesDone = true;
      note();
    }
    if (!pending.picturesDone) {
      // Each picture adds one to picturesRestored or attachmentsSkipped. Progress is noted only
      // after the loop, so a run cut short here uploads every picture again.
      for (const auto& picture : content.pictures)
        (co_await restorePicture(zip, picture) ? pending.counts.picturesRestored
                                               : pending.counts.attachmentsSkipped) += 1;
      pending.picturesDone = true;
      note();
    }
    // result takes the counts now; the two attachment counts are copied again after the file loop,
    // which keeps changing them.
    account::ImportResult result = pending.counts;
    if (!content.profile.is_null()) {
      try {
        // A failed profile update is logged and leaves profileRestored false without stopping the
        // files.
        co_await backend.updateProfile(userId, content.profile);
        result.profileRestored = true;
      } catch (const std::exception& e) {
        log::error("backup", "profile not restored", e.what());
      }
    }
    // nextFile is noted after each file, so a resumed run starts at the first file not yet
    // finished; one cut short mid-upload is uploaded again.
    for (std::size_t i = pending.nextFile; i < content.attachments.size(); ++i) {
      const bool restored = co_await restoreFile(zip, content.attachments[i]);
      (restored ? pending.counts.attachmentsRestored : pending.counts.attachmentsSkipped) += 1;
      pending.nextFile = i + 1;
      note();
    }
    result.attachmentsRestored = pending.counts.attachmentsRestored;
    result.attachmentsSkipped = pending.counts.attachmentsSkipped;
    // Clearing the record marks the import finished, so resumeImport finds nothing afterwards.
    if (record) record->clear();
    co_return result;
  }

  // Inflates one entry on a worker thread within maxEntryBytes; zip and entry are captured by
  // reference and must outlive the await.
  platform::Task<std::string> readInBackground(const ZipReader& zip, const ZipEntry& entry) {
    std::function<std::string()> reading = [&zip, &entry, max = limits.maxEntryBytes] {
      return zip.read(entry, max);
    };
    co_return co_await platform::onWorkerThread<std::string>(std::move(reading));
  }

  // The last entry with exactly the exported name is used; a missing entry, a failed read or a
  // failed upload answers false, and only failures are logged.
  platform::Task<bool> restorePicture(const ZipReader& zip, const BackupContent::Picture& picture) {
    const ZipEntry* entry = nullptr;
    for (const auto& e : zip.entries())
      if (!e.isDirectory && e.name == picture.exportedPath) entry = &e;
    if (entry == nullptr) co_return false;
    try {
      std::string bytes = co_await readInBackground(zip, *entry);
      co_await backend.uploadPicture(picture.path, std::move(bytes), picture.mimeType);
      co_return true;
    } catch (const std::exception& e) {
      log::error("backup", "picture not restored", e.what());
    }
    co_return false;
  }

  // A record with an empty task id or file name, or a task id that is not plain, is skipped
  // without reading; otherwise the upload's own answer decides success.
  platform::Task<bool> restoreFile(const ZipReader& zip, const BackupContent::Attachment& a) {
    // An id that is no plain id would reach the storage key: skipped.
    const ZipEntry* entry = a.taskId.empty() || a.fileName.empty() || !attachments::isPlainId(a.taskId)
                                ? nullptr
                                : findAttachment(zip, a);
    if (entry == nullptr) co_return false;
    try {
      std::string bytes = co_await readInBackground(zip, *entry);
      co_return co_await backend.uploadFile(std::move(bytes), a.fileName, a.mimeType, a.taskId,
                                            pending.userId);
    } catch (const std::exception& e) {
      log::error("backup", "attachment not restored", e.what());
    }
    co_return false;
  }
};

// A ZipError while opening becomes a notAZip failure; other exceptions pass through unchanged.
std::unique_ptr<ZipReader> openArchive(const OpenZip& open) {
  try {
    return open();
  } catch (const ZipError& e) {
    throw DataFailure(DataFailureKind::notAZip, std::string("not a zip file: ") + e.what());
  }
}

// A signed-in user is required before the archive is touched; the archive is then opened on a
// worker thread and the whole run awaited.
platform::Task<account::ImportResult> importFrom(BackupBackend& backend, OpenZip open, ZipLimits limits,
                                                 ImportRecord* record, std::string path) {
  ImportRun run{backend, limits, record, {}};
  run.pending.userId = backend.userId();
  run.pending.archive = std::move(path);
  if (run.pending.userId.empty()) throw DataFailure(DataFailureKind::notSignedIn, "Nicht eingeloggt");
  // Named: a temporary inside a co_await expression is freed twice by this compiler.
  std::function<std::unique_ptr<ZipReader>()> opening = [&open] { return openArchive(open); };
  const std::unique_ptr<ZipReader> zip =
      co_await platform::onWorkerThread<std::unique_ptr<ZipReader>>(std::move(opening));
  co_return co_await run.run(*zip);
}

}  // namespace

// Any missing or mistyped field makes the note unreadable (logged, none), except pictures_done,
// which defaults to false. The counts are read by position in save's order, with a false placed
// between the seventh and eighth stored numbers, so both functions must keep the same order as the
// counts' fields.
std::optional<PendingImport> ImportRecord::load() const {
  const auto text = store_.getString(key_);
  if (!text) return std::nullopt;
  // Text that is not JSON parses to a discarded value, which is not an object, so it loads as
  // none.
  const json j = json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    PendingImport p;
    p.userId = j.at("user").get<std::string>();
    p.archive = j.at("archive").get<std::string>();
    p.tablesDone = j.at("tables_done").get<bool>();
    p.picturesDone = j.value("pictures_done", false);
    p.nextFile = j.at("next_file").get<std::size_t>();
    const json& c = j.at("counts");
    const auto n = [&](std::size_t i) { return c.at(i).get<int>(); };
    p.counts = {n(0), n(1), n(2), n(3), n(4), n(5), n(6), false, n(7), n(8)};
    return p;
  } catch (const json::exception& e) {
    log::error("backup", "the pending import's note is unreadable", e.what());
    return std::nullopt;
  }
}

// Counts are stored as a positional array of nine numbers; the answer is the store's own success.
bool ImportRecord::save(const PendingImport& p) {
  const auto& c = p.counts;
  const json j = {{"user", p.userId},
                  {"archive", p.archive},
                  {"tables_done", p.tablesDone},
                  {"pictures_done", p.picturesDone},
                  {"next_file", p.nextFile},
                  {"counts",
                   {c.tasks, c.trash, c.timeEntries, c.templates, c.notes, c.attachmentsRestored,
                    c.attachmentsSkipped, c.teamRowsLeftOut, c.picturesRestored}}};
  return store_.setString(key_, j.dump());
}

void ImportRecord::clear() {
  store_.remove(key_);
}

// From bytes in memory: no record and no path, so it cannot be resumed. The opener captures bytes
// by reference; the coroutine's parameter keeps them alive while importFrom runs.
platform::Task<account::ImportResult> importFromZip(BackupBackend& backend, std::string bytes,
                                                    ZipLimits limits) {
  co_return co_await importFrom(
      backend, [&bytes, limits] { return std::make_unique<ZipReader>(bytes, limits); }, limits, nullptr, {});
}

// From a file: the path is also written into the record so resumeImport can reopen it.
platform::Task<account::ImportResult> importFromZipFile(BackupBackend& backend, std::string path,
                                                        ZipLimits limits, ImportRecord* record) {
  co_return co_await importFrom(
      backend, [&path, limits] { return std::make_unique<ZipReader>(ZipFile{path}, limits); }, limits, record,
      path);
}

// Only a note for the user now signed in resumes; with no note, or a note for another user, the
// answer is none and the note is kept.
platform::Task<std::optional<account::ImportResult>> resumeImport(BackupBackend& backend,
                                                                  ImportRecord& record, ZipLimits limits) {
  auto pending = record.load();
  if (!pending || pending->userId.empty() || pending->userId != backend.userId()) co_return std::nullopt;
  std::unique_ptr<ZipReader> zip;
  try {
    // A large archive's directory takes a while to read: not on the main loop.
    std::function<std::unique_ptr<ZipReader>()> opening = [&pending, limits] {
      return std::make_unique<ZipReader>(ZipFile{pending->archive}, limits);
    };
    zip = co_await platform::onWorkerThread<std::unique_ptr<ZipReader>>(std::move(opening));
  } catch (const std::exception& e) {
    log::error("backup", "the pending import's archive is gone", e.what());
    // An archive that cannot be opened any more clears the note, so the next start does not try
    // again.
    record.clear();
    co_return std::nullopt;
  }
  log::line("backup", "finishing an import cut short");
  ImportRun run{backend, limits, &record, std::move(*pending)};
  try {
    // Errors other than DataFailure, such as a failed upload, pass to the caller; the note stays
    // unless run cleared it itself after the server refused the table replace.
    co_return co_await run.run(*zip);
  } catch (const DataFailure& e) {
    // It read before; an archive that no longer does is not tried again.
    log::error("backup", "the pending import's archive is unreadable", e.what());
    record.clear();
  }
  co_return std::nullopt;
}

}  // namespace tamlo::backup
