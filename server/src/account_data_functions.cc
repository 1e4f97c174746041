/*
 * Two account functions registered on the registry: a full data export and an account deletion. An
 * export is one shared Export object that keeps itself alive by capturing itself in each database
 * callback, over three round trips: begin_export claims a run under the hourly limit, the rows and
 * file lists are read as the caller and written into a zip built as a ".part" file and renamed,
 * and record_export_run stores it and returns older archives to remove before a signed address is
 * sent. Any failure after the run exists goes through fail, which ends the run. Deletion removes
 * the returned stored files only once the database call has succeeded, and ExportSweep clears
 * expired archives every hour.
 */
#include "account_data_functions.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <libpq-fe.h>
#include <zip.h>

#include <ctime>
#include <memory>
#include <set>

#include "function_replies.h"
#include "log.h"
#include "request_context.h"

namespace tamlo::server {
namespace {

// The address is a bearer link to all of the user's data: short-lived.
constexpr std::int64_t kExportLifetimeSeconds = 24 * 60 * 60;
// Each export stores a full copy of every attachment.
constexpr int kExportsPerHour = 5;

// Control bytes below 0x20, DEL, '/' and '\\' become '_', so one segment can never open a new
// folder in the archive; bytes from 0x80 up pass through, so UTF-8 names survive. Names that are
// empty or only dots get a leading underscore: "" gives "_", ".." gives "_..", "a/b" gives "a_b".
std::string safeSegment(const std::string& text) {
  std::string out;
  for (unsigned char c : text)
    out += (c < 0x20 || c == '/' || c == '\\' || c == 0x7f) ? '_' : static_cast<char>(c);
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

// Formats Unix seconds as UTC with gmtime_r, e.g. 0 gives "1970-01-01T00:00:00Z"; the 20
// characters fit the 32-byte buffer.
std::string isoTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// One archive member: the task and original file name (both empty for pictures), its MIME type,
// its entry name inside the zip and the local file that libzip reads.
struct ExportFile {
  std::string taskId, fileName, mimeType, entry, path;
};

// Writes the archive to `path`; the error text, or none. Attachment files are
// read by libzip while it writes, so memory stays flat in their size.
std::optional<std::string> writeArchive(const std::string& path, const std::string& dataJson,
                                        const std::vector<ExportFile>& files) {
  int code = 0;
  // ZIP_TRUNCATE overwrites anything left at this path by an earlier attempt instead of adding to
  // it.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) return "cannot create the archive (" + std::to_string(code) + ")";
  // The message is read before zip_discard, because discarding frees the archive and its error
  // state, and nothing is written.
  const auto fail = [&](const std::string& what) {
    std::string text = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    return std::optional<std::string>(text);
  };
  // A buffer source with freep 0 neither copies nor frees the text, and libzip reads it only at
  // zip_close, so dataJson must stay alive until this function returns.
  zip_source_t* data = zip_source_buffer(archive, dataJson.data(), dataJson.size(), 0);
  if (data == nullptr || zip_file_add(archive, "data.json", data, ZIP_FL_ENC_UTF_8) < 0) {
    // When zip_file_add fails the source still belongs to the caller and is freed here; once it
    // succeeds the archive owns it.
    if (data) zip_source_free(data);
    return fail("data.json");
  }
  for (const auto& f : files) {
    // Length -1 reads the file from offset 0 to its end.
    zip_source_t* source = zip_source_file(archive, f.path.c_str(), 0, -1);
    if (source == nullptr) continue;  // a lost file: its record stays, the import skips it
    if (zip_file_add(archive, f.entry.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      return fail(f.entry);
    }
  }
  // The attachment files and data.json are actually read and compressed here; if zip_close fails
  // the handle is still open, so fail discards it.
  if (zip_close(archive) < 0) return fail("writing");
  return std::nullopt;
}

// One export request; run_ is empty until begin_export answers with the run that end_export or
// record_export_run later closes.
class Export : public std::enable_shared_from_this<Export> {
 public:
  Export(const Config& config, PgPool& pool, const AccountDataStorage& storage, const FunctionCall& call,
         std::shared_ptr<FunctionReply> reply)
      : config_(config),
        pool_(pool),
        storage_(storage),
        caller_(call.caller),
        uid_(call.caller.uid),
        reply_(std::move(reply)) {}

  // Result 0 belongs to callerSetup, so begin_export's run id is results[1]. An error with
  // sqlstate TM429 is answered as 429 with the database's message; no end_export is sent, since no
  // run was started.
  void start() {
    auto self = shared_from_this();
    pool_.run(uid_,
              {callerSetup(caller_),
               {"select internal.begin_export($1::integer)", {std::to_string(kExportsPerHour)}}},
              [self](PgOutcome outcome) {
                if (outcome.error) {
                  if (outcome.error->sqlstate == "TM429") {
                    self->reply_->error(429, outcome.error->message);
                    return;
                  }
                  answerDatabaseError(*self->reply_, *outcome.error, "export");
                  return;
                }
                self->run_ = cell(outcome.results[1].get(), 0, 0);
                self->collect();
              });
  }

 private:
  // The rows and files are read as the caller, so the rules and the second
  // factor apply to the export as to any read.
  void collect() {
    auto self = shared_from_this();
    pool_.run(
        uid_,
        {callerSetup(caller_),
         {"select internal.export_user_rows($1)::text", {uid_}},
         {"select task_id, file_name, mime_type, bucket, version from internal.export_user_files($1)",
          {uid_}},
         {"select storage_path, mime_type, bucket, version from internal.export_user_pictures($1)", {uid_}}},
        [self](PgOutcome outcome) { self->collected(std::move(outcome)); });
  }

  // A failed export no longer counts as running.
  void fail(const std::optional<PgError>& error) {
    // end_export is sent without waiting for its answer; the client's error goes out at once.
    pool_.run(uid_, {callerSetup(caller_), {"select internal.end_export($1::bigint)", {run_}}},
              [](PgOutcome) {});
    if (error) {
      answerDatabaseError(*reply_, *error, "export");
    } else {
      reply_->error(500, "export failed");
    }
  }

  // Results 1 to 3 are, in order, the rows as JSON text, the task attachments and the pictures
  // named in collect.
  void collected(PgOutcome outcome) {
    if (outcome.error) {
      fail(outcome.error);
      return;
    }
    // Parsing without exceptions turns bad text into a discarded value, which is not an object, so
    // it ends in a 500.
    nlohmann::json data = nlohmann::json::parse(cell(outcome.results[1].get(), 0, 0), nullptr, false);
    if (!data.is_object()) {
      fail(std::nullopt);
      return;
    }
    const PGresult* r = outcome.results[2].get();
    std::vector<ExportFile> files;
    std::set<std::string> entries;
    nlohmann::json records = nlohmann::json::array();
    for (int i = 0; i < PQntuples(r); ++i) {
      ExportFile f{cell(r, i, 0),
                   cell(r, i, 1),
                   cell(r, i, 2),
                   {},
                   storage_.versionFile(cell(r, i, 3), cell(r, i, 4))};
      // E.g. a second "a.png" on task t1 is tried as "attachments/t1/2_a.png", then "3_a.png",
      // until the set has no such entry.
      f.entry = archiveEntryName(f.taskId, f.fileName);
      // Two files of one name on one task: the later gets its number in front.
      for (int n = 2; entries.count(f.entry) != 0; ++n)
        f.entry = archiveEntryName(f.taskId, std::to_string(n) + "_" + f.fileName);
      entries.insert(f.entry);
      records.push_back({{"task_id", f.taskId},
                         {"file_name", f.fileName},
                         {"mime_type", f.mimeType.empty() ? nlohmann::json() : nlohmann::json(f.mimeType)},
                         {"exported_path", f.entry}});
      files.push_back(std::move(f));
    }
    data["task_attachments"] = std::move(records);
    // Pictures are appended to files after the attachments; their "pictures/" entries never meet
    // the "attachments/" names checked above.
    data["pictures"] = addPictures(outcome.results[3].get(), files);

    const std::int64_t now = unixSeconds();
    const std::string version = randomHex(16);
    // The archive is stored under a fresh random 16-hex version of the "exports" bucket, and its
    // folder is created with mode 0700.
    const std::string file = storage_.versionFile("exports", version);
    gchar* dir = g_path_get_dirname(file.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    const std::string partial = file + ".part";
    // Building into ".part" and renaming means the version file only appears once complete; on any
    // failure the partial file is unlinked, and "rename" is logged when the archive itself
    // succeeded.
    if (auto error = writeArchive(partial, data.dump(), files);
        error || g_rename(partial.c_str(), file.c_str()) != 0) {
      g_unlink(partial.c_str());
      log::line("export", "building an archive failed: " + error.value_or("rename"));
      fail(std::nullopt);
      return;
    }
    GStatBuf st{};
    // A failed stat records a size of 0.
    const std::int64_t size = g_stat(file.c_str(), &st) == 0 ? st.st_size : 0;
    // The first 10 characters of isoTime are the date, giving e.g. "tamlo-export-1970-01-01.zip";
    // the random folder keeps two exports of one day apart.
    const std::string filename = "tamlo-export-" + isoTime(now).substr(0, 10) + ".zip";
    const std::string name = uid_ + "/" + randomHex(8) + "/" + filename;
    auto self = shared_from_this();
    pool_.run(uid_,
              {callerSetup(caller_),
               {"select bucket, version from internal.record_export_run($1::bigint, $2, $3, $4::bigint)",
                {run_, name, version, std::to_string(size)}}},
              [self, name, filename, file, now](PgOutcome outcome) {
                // If recording fails the new archive is deleted, so no file is kept without a row.
                if (outcome.error) {
                  g_unlink(file.c_str());
                  self->fail(outcome.error);
                  return;
                }
                // The rows returned name older archives of this user; they are removed from
                // storage only after the new one is recorded.
                const PGresult* old = outcome.results[1].get();
                for (int i = 0; i < PQntuples(old); ++i)
                  self->storage_.removeFile(cell(old, i, 0), cell(old, i, 1));
                // signedPath is relative to /storage/v1, so the address is baseUrl + "/storage/v1"
                // + that path, valid for kExportLifetimeSeconds.
                const std::string url = self->storage_.baseUrl() + "/storage/v1" +
                                        self->storage_.signedPath("exports", name, kExportLifetimeSeconds);
                self->reply_->send(200, {{"url", url},
                                         {"filename", filename},
                                         {"expires_at", isoTime(now + kExportLifetimeSeconds)}});
              });
  }

  // The pictures of details, notes and the avatar: each under "pictures/"
  // and its path below the user's folder, with its stored path and address,
  // so that an import can store it anew and point the texts at the copy.
  nlohmann::json addPictures(const PGresult* r, std::vector<ExportFile>& files) {
    nlohmann::json records = nlohmann::json::array();
    const std::string folder = uid_ + "/";
    for (int i = 0; i < PQntuples(r); ++i) {
      const std::string path = cell(r, i, 0);
      // Paths outside the user's folder and rows with a null version are skipped.
      if (path.rfind(folder, 0) != 0 || PQgetisnull(r, i, 3)) continue;
      std::string entry = "pictures";
      // E.g. "<uid>/notes/a.png" becomes the entry "pictures/notes/a.png", each segment passed
      // through safeSegment.
      for (const std::string& segment : splitPath(path.substr(folder.size())))
        entry += "/" + safeSegment(segment);
      records.push_back(
          {{"storage_path", path},
           {"url", storage_.baseUrl() + "/storage/v1/object/public/attachments/" + path},
           {"mime_type", cell(r, i, 1).empty() ? nlohmann::json() : nlohmann::json(cell(r, i, 1))},
           {"exported_path", entry}});
      files.push_back({{}, {}, cell(r, i, 1), entry, storage_.versionFile(cell(r, i, 2), cell(r, i, 3))});
    }
    return records;
  }

  // g_strsplit keeps empty pieces, so "a//b" gives "a", "", "b", and safeSegment then writes the
  // empty one as "_".
  static std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> out;
    gchar** parts = g_strsplit(path.c_str(), "/", -1);
    for (gchar** p = parts; *p; ++p) out.emplace_back(*p);
    g_strfreev(parts);
    return out;
  }

  const Config& config_;
  PgPool& pool_;
  const AccountDataStorage& storage_;
  Caller caller_;
  std::string uid_;
  std::string run_;
  std::shared_ptr<FunctionReply> reply_;
};

// Result 0 is the caller setup from writeStatements; result 1 lists the bucket and version of each
// stored file, and none is removed unless the deletion succeeded.
void deleteAccount(PgPool& pool, const AccountDataStorage& storage, const FunctionCall& call,
                   std::shared_ptr<FunctionReply> reply) {
  auto statements = writeStatements(
      call.caller, PgStatement{"select bucket, version from internal.delete_account($1)", {call.caller.uid}});
  pool.run(call.caller.uid, std::move(statements), [&storage, reply](PgOutcome outcome) {
    if (outcome.error) {
      answerDatabaseError(*reply, *outcome.error, "account deletion");
      return;
    }
    const PGresult* r = outcome.results[1].get();
    for (int i = 0; i < PQntuples(r); ++i) storage.removeFile(cell(r, i, 0), cell(r, i, 1));
    reply->send(200, {{"deleted", true}});
  });
}

}  // namespace

// The timer fires every hour on the default main context and passes this, so the object cannot be
// copied, and the destructor removes the source before it goes away.
ExportSweep::ExportSweep(PgPool& pool, Remover removeFile) : pool_(pool), removeFile_(std::move(removeFile)) {
  source_ = g_timeout_add_seconds(
      60 * 60,
      [](gpointer self) -> gboolean {
        static_cast<ExportSweep*>(self)->run();
        return G_SOURCE_CONTINUE;
      },
      this);
}

ExportSweep::~ExportSweep() {
  g_source_remove(source_);
}

// The remover is copied into the callback, so the answer does not depend on this ExportSweep still
// existing; with no caller setup, the sweep's rows are results[0].
void ExportSweep::run() {
  pool_.run({}, {{"select bucket, version from internal.sweep_exports()", {}}},
            [remove = removeFile_](PgOutcome outcome) {
              if (outcome.error) {
                log::line("export", "sweeping old archives failed: " + outcome.error->message);
                return;
              }
              const PGresult* r = outcome.results[0].get();
              for (int i = 0; i < PQntuples(r); ++i) remove(cell(r, i, 0), cell(r, i, 1));
            });
}

// E.g. task "a/b" and file ".." give "attachments/a_b/_..".
std::string archiveEntryName(const std::string& taskId, const std::string& fileName) {
  return "attachments/" + safeSegment(taskId) + "/" + safeSegment(fileName);
}

// Both closures share one heap copy of storage; config and pool are captured by reference, so they
// must outlive the registry's functions. Only delete-account requires a live session.
void addAccountDataFunctions(FunctionsRegistry& registry, const Config& config, PgPool& pool,
                             AccountDataStorage storage) {
  auto shared = std::make_shared<AccountDataStorage>(std::move(storage));
  registry.add("export-user-data",
               [&config, &pool, shared](const FunctionCall& call, std::shared_ptr<FunctionReply> reply) {
                 std::make_shared<Export>(config, pool, *shared, call, std::move(reply))->start();
               });
  FunctionsRegistry::Options irreversible;
  irreversible.liveSessionRequired = true;
  registry.add(
      "delete-account",
      [&pool, shared](const FunctionCall& call, std::shared_ptr<FunctionReply> reply) {
        deleteAccount(pool, *shared, call, std::move(reply));
      },
      irreversible);
}

}  // namespace tamlo::server
