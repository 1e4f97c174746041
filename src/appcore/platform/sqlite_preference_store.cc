// The preference store on SQLite: one row per key with its type, WAL, and
// each write a transaction of its own key, so that several instances on one
// folder never drop each other's keys and a crash never tears a value.
#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/background_writer.h"
#include "platform/database_aside.h"
#include "platform/document_files.h"
#include "platform/log.h"
#include "platform/preference_value.h"

namespace tamlo::platform {
namespace {

constexpr const char* kTag = "preferences";
constexpr const char* kFileName = "preferences.sqlite3";
// Large strings written in the background live in files in this folder
// beside the database; their rows hold the file's name under kFileType.
// Rows of earlier versions hold the string itself and are read as before.
constexpr const char* kDocumentFolder = "documents";
constexpr const char* kFileType = "stringFile";
constexpr int kBusyTimeoutMs = 5000;
// Values above this size (the task tree documents) are stored as blobs, whose
// length SQLite knows without reading them, and read only when asked for.
constexpr int64_t kDeferBytes = 64 * 1024;
constexpr int kOpenAttempts = 20;
constexpr gulong kOpenRetryMicros = 50 * 1000;
// After a checkpoint the log is cut back to this size instead of staying as
// large as the largest write it ever held.
constexpr const char* kLogLimit = "PRAGMA journal_size_limit=4194304";
// Documents live in files and the rows are small: the default 2 MB page
// cache per connection would only hold pages read once.
constexpr const char* kCacheLimit = "PRAGMA cache_size=-512";

// Type names as stored in the "type" column.
constexpr const char* kTypeNames[] = {"string", "bool", "int", "double", "stringList"};

// A string list as one blob: each item as "<byte length>:<bytes>", so any
// bytes survive.
std::string encodeList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out.append(std::to_string(item.size())).append(":").append(item);
  return out;
}

std::optional<std::vector<std::string>> decodeList(const std::string& data) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t colon = data.find(':', pos);
    if (colon == std::string::npos || colon == pos || colon - pos > 19) return std::nullopt;
    size_t length = 0;
    for (size_t i = pos; i < colon; ++i) {
      if (data[i] < '0' || data[i] > '9') return std::nullopt;
      length = length * 10 + static_cast<size_t>(data[i] - '0');
    }
    if (length > data.size() - colon - 1) return std::nullopt;
    items.emplace_back(data, colon + 1, length);
    pos = colon + 1 + length;
  }
  return items;
}

std::string columnBytes(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                          : std::string();
}

// A row as it is stored; nullopt for a type this version does not know or a
// value that does not parse (the row stays in the file untouched).
std::optional<PreferenceValue> decodeRow(const std::string& type, sqlite3_stmt* stmt, int column) {
  const int storage = sqlite3_column_type(stmt, column);
  if (type == "string") return PreferenceValue(columnBytes(stmt, column));
  if (type == "bool") return PreferenceValue(sqlite3_column_int64(stmt, column) != 0);
  if (type == "int") return PreferenceValue(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
  if (type == "double") {
    // SQLite keeps NaN as NULL.
    if (storage == SQLITE_NULL) return PreferenceValue(std::nan(""));
    return PreferenceValue(sqlite3_column_double(stmt, column));
  }
  if (type == "stringList") {
    auto list = decodeList(columnBytes(stmt, column));
    if (!list) return std::nullopt;
    return PreferenceValue(std::move(*list));
  }
  return std::nullopt;
}

bool isLarge(const PreferenceValue& value) {
  if (const auto* text = std::get_if<std::string>(&value))
    return static_cast<int64_t>(text->size()) > kDeferBytes;
  if (const auto* list = std::get_if<std::vector<std::string>>(&value))
    return static_cast<int64_t>(encodeList(*list).size()) > kDeferBytes;
  return false;
}

// Binds text at index 3 of the upsert, without a copy (it outlives the
// step). Every reader takes a string's bytes with sqlite3_column_blob, so
// text and blob storage read the same.
void bindString(sqlite3_stmt* stmt, const std::string& text) {
  if (static_cast<int64_t>(text.size()) > kDeferBytes)
    sqlite3_bind_blob64(stmt, 3, text.data(), text.size(), SQLITE_STATIC);
  else
    sqlite3_bind_text64(stmt, 3, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void bindValue(sqlite3_stmt* stmt, const PreferenceValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          bindString(stmt, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          sqlite3_bind_int64(stmt, 3, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          sqlite3_bind_int64(stmt, 3, v);
        } else if constexpr (std::is_same_v<T, double>) {
          sqlite3_bind_double(stmt, 3, v);
        } else {
          std::string blob = encodeList(v);
          sqlite3_bind_blob64(stmt, 3, blob.data(), blob.size(), SQLITE_TRANSIENT);
        }
      },
      value);
}

// A file: URI for path with its query; characters a URI gives a meaning
// are escaped, so the path is taken as it is.
std::string fileUri(const std::string& path, const char* query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (g_ascii_isalnum(c) || strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

bool isBusy(int code) {
  code &= 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool isCorruption(int code) {
  code &= 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT;
}

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// A stored string read from its row in pieces. The statement that found the
// row stays on it while the reader lives, so every piece comes from one
// snapshot even if the writer thread commits in between.
class BlobReader final : public StringReader {
 public:
  static std::unique_ptr<BlobReader> open(sqlite3* db, const std::string& key) {
    auto reader = std::unique_ptr<BlobReader>(new BlobReader());
    if (sqlite3_prepare_v2(db,
                           "SELECT rowid FROM preferences WHERE key = ?1 AND type = 'string'"
                           " AND typeof(value) IN ('text', 'blob')",
                           -1, &reader->row_.stmt, nullptr) != SQLITE_OK)
      return nullptr;
    sqlite3_bind_text64(reader->row_.stmt, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (sqlite3_step(reader->row_.stmt) != SQLITE_ROW) return nullptr;
    if (sqlite3_blob_open(db, "main", "preferences", "value", sqlite3_column_int64(reader->row_.stmt, 0), 0,
                          &reader->blob_) != SQLITE_OK)
      return nullptr;
    reader->size_ = static_cast<size_t>(sqlite3_blob_bytes(reader->blob_));
    return reader;
  }
  ~BlobReader() override { sqlite3_blob_close(blob_); }

  size_t size() const override { return size_; }
  size_t read(char* out, size_t n) override {
    const size_t count = std::min(n, size_ - pos_);
    if (count == 0 || failed_) return 0;
    if (sqlite3_blob_read(blob_, out, static_cast<int>(count), static_cast<int>(pos_)) != SQLITE_OK) {
      failed_ = true;
      return 0;
    }
    pos_ += count;
    return count;
  }
  bool failed() const override { return failed_; }

 private:
  BlobReader() = default;
  Statement row_;
  sqlite3_blob* blob_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool failed_ = false;
};

// The document file the row of key names; nullopt for any other row.
std::optional<std::string> fileOfRow(sqlite3* db, const std::string& key) {
  Statement s;
  if (sqlite3_prepare_v2(db, "SELECT value FROM preferences WHERE key = ?1 AND type = 'stringFile'", -1,
                         &s.stmt, nullptr) != SQLITE_OK)
    return std::nullopt;
  sqlite3_bind_text64(s.stmt, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (sqlite3_step(s.stmt) != SQLITE_ROW) return std::nullopt;
  return columnBytes(s.stmt, 0);
}

// Every document file a row names.
std::set<std::string> namedFiles(sqlite3* db) {
  std::set<std::string> names;
  Statement s;
  if (sqlite3_prepare_v2(db, "SELECT value FROM preferences WHERE type = 'stringFile'", -1, &s.stmt,
                         nullptr) != SQLITE_OK)
    return names;
  while (sqlite3_step(s.stmt) == SQLITE_ROW) names.insert(columnBytes(s.stmt, 0));
  return names;
}

// type none: the row is deleted.
template <typename Bind>
int changeRow(sqlite3* db, const std::string& key, const char* type, Bind bind) {
  Statement s;
  const char* sql = type ? "INSERT INTO preferences(key, type, value) VALUES(?1, ?2, ?3) "
                           "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value"
                         : "DELETE FROM preferences WHERE key = ?1";
  int rc = sqlite3_prepare_v2(db, sql, -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_text64(s.stmt, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (type) {
    sqlite3_bind_text(s.stmt, 2, type, -1, SQLITE_STATIC);
    bind(s.stmt);
  }
  return sqlite3_step(s.stmt);
}

// Each write is a transaction of its own key, so it never touches another
// instance's keys. A document file the row named goes once the row names
// something else, and only after a synced commit: a power cut must not
// bring back a row naming a deleted file. With stale given, that file's
// name goes there for the caller to delete later instead.
template <typename Bind>
bool writeRow(sqlite3* db, const DocumentFiles& files, const std::string& key, const char* type, Bind bind,
              std::vector<std::string>* stale = nullptr) {
  const bool replacesFile = fileOfRow(db, key).has_value();
  if (replacesFile) sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  std::optional<std::string> oldFile;
  if (rc == SQLITE_OK) {
    oldFile = fileOfRow(db, key);
    rc = changeRow(db, key, type, bind);
    if (rc == SQLITE_DONE) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const bool ok = rc == SQLITE_OK;
  if (!ok) {
    log::error(kTag, "could not save " + key, sqlite3_errmsg(db));
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (replacesFile) sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  // The same name again must not delete the file the row now names.
  if (ok && oldFile && fileOfRow(db, key) != oldFile) {
    if (stale)
      stale->push_back(*oldFile);
    else
      files.remove(*oldFile);
  }
  return ok;
}

int configure(sqlite3* db) {
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kLogLimit, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kCacheLimit, nullptr, nullptr, nullptr);
  return rc;
}

// The background writer's own connection, used only on its thread.
class WriterConnection {
 public:
  WriterConnection(std::string path, DocumentFiles files)
      : path_(std::move(path)), files_(std::move(files)) {}
  ~WriterConnection() {
    tidy();
    if (db_) sqlite3_close_v2(db_);
  }

  // Deleting a replaced 30 MB file takes tens of milliseconds: it waits
  // until the new document's result is on its way.
  void tidy() {
    for (const std::string& name : stale_) files_.remove(name);
    stale_.clear();
  }

  using Outcome = BackgroundWriter::Outcome;

  Outcome write(const std::string& key, const StringPieces& pieces) {
    if (!db_ && !open()) return {};
    size_t size = 0;
    for (const StringPiece& piece : pieces) size += piece.size();
    if (static_cast<int64_t>(size) > kDeferBytes) return writeFile(key, pieces, size);
    std::optional<std::string> text = joinPieces(pieces);
    if (!text) {
      log::error(kTag, "could not save " + key, "a piece of the value could not be read");
      return {};
    }
    return {writeRow(db_, files_, key, kTypeNames[0], [&](sqlite3_stmt* stmt) { bindString(stmt, *text); }),
            nullptr};
  }

 private:
  // Small pieces are gathered: a write and a start of the disk for each of
  // thousands of runs would cost more than copying them.
  static constexpr size_t kGatherBytes = 1 << 20;

  Outcome writeFile(const std::string& key, const StringPieces& pieces, size_t size) {
    std::unique_ptr<DocumentFiles::Draft> draft = files_.begin();
    if (!draft) return {};
    std::string gathered;
    gathered.reserve(std::min(kGatherBytes, size));
    auto flush = [&] {
      const bool written = gathered.empty() || draft->append(gathered.data(), gathered.size());
      gathered.clear();
      return written;
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
      const StringPiece& piece = pieces[i];
      if (piece.text && piece.text->size() >= kGatherBytes) {
        if (!flush() || !draft->append(piece.text->data(), piece.text->size())) return {};
        continue;
      }
      if (piece.text) {
        if (gathered.size() + piece.text->size() > kGatherBytes && !flush()) return {};
        gathered.append(*piece.text);
      } else {
        // Ranges that follow one another in the same file are read as one.
        size_t length = piece.length;
        while (i + 1 < pieces.size() && pieces[i + 1].file == piece.file &&
               pieces[i + 1].offset == piece.offset + length) {
          length += pieces[++i].length;
        }
        for (size_t done = 0; done < length;) {
          // Up to the buffer's end, so it never grows past its one allocation.
          const size_t n = std::min(length - done, kGatherBytes - gathered.size());
          if (!StringPiece::inFile(piece.file, piece.offset + done, n).appendTo(gathered)) {
            log::error(kTag, "could not save " + key, "an earlier file is shorter than its pieces");
            return {};
          }
          done += n;
          if (gathered.size() >= kGatherBytes && !flush()) return {};
        }
      }
      if (gathered.size() >= kGatherBytes && !flush()) return {};
    }
    if (!flush()) return {};
    std::optional<std::string> name = draft->keep();
    if (!name || !nameFile(key, *name)) return {};
    return {true, draft->release()};
  }

  bool open() {
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = configure(db_);
    if (rc == SQLITE_OK) return true;
    log::error(kTag, "could not open the writer's connection",
               db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
  }

  // The row's switch to a written file; the file goes when that fails.
  bool nameFile(const std::string& key, const std::string& name) {
    if (writeRow(
            db_, files_, key, kFileType, [&](sqlite3_stmt* stmt) { bindString(stmt, name); }, &stale_))
      return true;
    files_.remove(name);
    return false;
  }

  std::string path_;
  DocumentFiles files_;
  sqlite3* db_ = nullptr;
  std::vector<std::string> stale_;
};

class SqlitePreferenceStore final : public CachedPreferenceStore {
 public:
  explicit SqlitePreferenceStore(std::string dir)
      : dir_(std::move(dir)), path_(dir_ + "/" + kFileName), files_(dir_ + "/" + kDocumentFolder) {
    g_mkdir_with_parents(dir_.c_str(), 0700);
    std::string reason;
    if (!canWriteHere()) {
      openReadOnly();
      return;
    }
    int code = hasForeignHeader(reason) ? SQLITE_NOTADB : openWhenFree(reason);
    if (code == SQLITE_OK && sqlite3_db_readonly(db_, "main") == 1) {
      // SQLite falls back to reading a file it may not write.
      readOnly_ = true;
      log::line(kTag, path_ + " cannot be written; preferences are read only in this run");
      return;
    }
    if (code == SQLITE_OK) {
      files_.removeUnnamed(namedFiles(db_));
      return;
    }
    // Only a file that is really unreadable goes aside; a locked or
    // unreachable one is left alone.
    if ((isCorruption(code) || code == SQLITE_CANTOPEN) && g_file_test(path_.c_str(), G_FILE_TEST_EXISTS)) {
      closeDatabase();
      moveAside(reason);
      code = open(reason);
      if (code == SQLITE_OK) return;
    }
    closeDatabase();
    log::error(kTag, "could not open " + path_ + "; preferences are not saved in this run", reason);
  }

  ~SqlitePreferenceStore() override { close(); }

  bool writable() const override { return db_ && !readOnly_; }

  void close() override {
    // The writer's connection goes first, so the main one closes last and
    // folds the log in: the next start finds no log and skips the check.
    writer_.reset();
    pending_.clear();
    closeDatabase();
  }

  void reload() override {
    if (!db_) return;
    Loaded fresh;
    std::string reason;
    if (loadAll(fresh, reason) != SQLITE_OK) {
      log::error(kTag, "could not reload the preferences", reason);
      return;
    }
    cache_ = std::move(fresh.values);
    deferred_ = std::move(fresh.deferred);
    for (const auto& [key, held] : pending_) keepLocally(key, held->size);
  }

 protected:
  bool defers(const PreferenceValue& value) const override { return isLarge(value); }

  // A large string read straight into its buffer: a plain SELECT would
  // assemble the value in SQLite's memory first and then be copied again,
  // which at tens of megabytes is a visible part of start-up. nullopt when
  // the row is not a stored string (the caller reads it the ordinary way).
  std::optional<std::string> readLargeString(const std::string& key) const {
    std::unique_ptr<StringReader> reader = openFileRow(key);
    if (!reader) reader = BlobReader::open(db_, key);
    if (!reader) return std::nullopt;
    std::string text(reader->size(), '\0');
    if (reader->read(text.data(), text.size()) != text.size()) return std::nullopt;
    return text;
  }

 public:
  std::unique_ptr<StringReader> openStringReader(const std::string& key) const override {
    if (auto it = pending_.find(key); it != pending_.end()) return makeHeldStringReader(it->second->pieces);
    if (db_ && deferred_.contains(key)) {
      if (std::unique_ptr<StringReader> reader = openFileRow(key)) return reader;
      if (std::unique_ptr<BlobReader> reader = BlobReader::open(db_, key)) return reader;
    }
    return PreferenceStore::openStringReader(key);
  }

 protected:
  std::optional<PreferenceValue> loadDeferred(const std::string& key) const override {
    if (auto it = pending_.find(key); it != pending_.end()) {
      std::optional<std::string> text = joinPieces(it->second->pieces);
      if (!text) return std::nullopt;
      return PreferenceValue(std::move(*text));
    }
    if (!db_) return std::nullopt;
    if (std::optional<std::string> text = readLargeString(key)) return PreferenceValue(std::move(*text));
    Statement s;
    int rc =
        sqlite3_prepare_v2(db_, "SELECT type, value FROM preferences WHERE key = ?1", -1, &s.stmt, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text64(s.stmt, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      rc = sqlite3_step(s.stmt);
    }
    if (rc == SQLITE_ROW) return decodeRow(columnBytes(s.stmt, 0), s.stmt, 1);
    if (rc != SQLITE_DONE) log::error(kTag, "could not read " + key, sqlite3_errmsg(db_));
    return std::nullopt;
  }

  bool persist(const std::string& key, const std::optional<PreferenceValue>& value) override {
    if (readOnly_) {
      log::error(kTag, "could not save " + key, "the data folder is read only");
      return false;
    }
    if (!db_) {
      log::error(kTag, "could not save " + key, "the preferences database is not open");
      return false;
    }
    // A document still on its way must not land after this write.
    if (writer_ && pending_.erase(key) > 0) writer_->drain();
    if (!value) return writeRow(db_, files_, key, nullptr, [](sqlite3_stmt*) {});
    return writeRow(db_, files_, key, kTypeNames[value->index()],
                    [&](sqlite3_stmt* stmt) { bindValue(stmt, *value); });
  }

  void setPiecesInBackground(const std::string& key, StringPieces pieces, PiecesDone done) override {
    if (!db_ || readOnly_) {
      log::error(kTag, "could not save " + key, "the preferences database is not open");
      if (done) done(false, nullptr);
      return;
    }
    BackgroundWriter::Done landed = holdUntilLanded(key, pieces, std::move(done));
    writer().writePieces(key, std::move(pieces), std::move(landed));
  }

 private:
  // Another instance opening the same file at the same moment may hold a
  // lock the switch to the log needs, which the busy handler does not wait
  // for: without a retry this run would save nothing.
  int openWhenFree(std::string& reason) {
    int code = open(reason);
    for (int attempt = 0; isBusy(code) && attempt < kOpenAttempts; ++attempt) {
      closeDatabase();
      reason.clear();
      g_usleep(kOpenRetryMicros);
      code = open(reason);
    }
    return code;
  }

  // A folder or database this process may not write (a read-only mount, a
  // folder of another user) is read as it is: moving the file aside or
  // starting empty would hide the stored tree behind an empty one.
  bool canWriteHere() const {
    if (!g_file_test(path_.c_str(), G_FILE_TEST_EXISTS)) return true;
    return g_access(dir_.c_str(), W_OK) == 0 && g_access(path_.c_str(), W_OK) == 0;
  }

  void openReadOnly() {
    readOnly_ = true;
    std::string reason;
    // Without its shared-memory file, which a read-only folder cannot take,
    // SQLite reads a WAL database only as immutable.
    for (const char* mode : {"mode=ro", "immutable=1"}) {
      reason.clear();
      int rc = sqlite3_open_v2(fileUri(path_, mode).c_str(), &db_,
                               SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        Loaded loaded;
        rc = loadAll(loaded, reason);
        if (rc == SQLITE_OK) {
          cache_ = std::move(loaded.values);
          deferred_ = std::move(loaded.deferred);
          log::line(kTag, path_ + " cannot be written; preferences are read only in this run");
          return;
        }
      } else {
        fail(rc, reason);
      }
      closeDatabase();
    }
    log::error(kTag, "could not read " + path_ + "; it is left as it is", reason);
  }

  int open(std::string& reason) {
    // The last connection to close folds the log in and deletes it: a log
    // left behind means a crash or another instance running, and only then
    // is the whole file checked (the check reads every page).
    const bool checkNeeded = g_file_test((path_ + "-wal").c_str(), G_FILE_TEST_EXISTS);
    int rc = sqlite3_open_v2(path_.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return fail(rc, reason);
    // Until the file has passed the checks, closing must not fold its WAL
    // into it: an unreadable file goes aside as it was found.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    rc = configure(db_);
    if (rc == SQLITE_OK && checkNeeded) rc = quickCheck(reason);
    if (rc != SQLITE_OK) return reason.empty() ? fail(rc, reason) : rc;
    rc = exec(
        "CREATE TABLE IF NOT EXISTS preferences ("
        " key TEXT PRIMARY KEY NOT NULL,"
        " type TEXT NOT NULL,"
        " value)");
    if (rc != SQLITE_OK) return fail(rc, reason);
    Loaded loaded;
    rc = loadAll(loaded, reason);
    if (rc != SQLITE_OK) return rc;
    cache_ = std::move(loaded.values);
    deferred_ = std::move(loaded.deferred);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return SQLITE_OK;
  }

  // The file a row names, opened. Another instance may replace the file
  // between reading the row and opening it: the row is then read again.
  std::unique_ptr<StringReader> openFileRow(const std::string& key) const {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::optional<std::string> name = fileOfRow(db_, key);
      if (!name) return nullptr;
      if (auto reader = files_.open(*name)) return reader;
      if (!DocumentFiles::isValidName(*name)) return nullptr;
    }
    log::error(kTag, "could not read " + key, "its document file is missing");
    return nullptr;
  }

  // A non-empty file that does not even start like a database is set aside
  // without letting SQLite touch it or its companions.
  bool hasForeignHeader(std::string& reason) const {
    static constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with the NUL
    FILE* f = g_fopen(path_.c_str(), "rb");
    if (!f) return false;
    char header[16] = {};
    const size_t n = fread(header, 1, sizeof header, f);
    fclose(f);
    if (n == 0) return false;
    if (n == sizeof header && memcmp(header, kMagic, sizeof header) == 0) return false;
    reason = "file is not a database";
    return true;
  }

  int quickCheck(std::string& reason) {
    Statement s;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &s.stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(s.stmt);
    if (rc != SQLITE_ROW) return rc;
    const unsigned char* text = sqlite3_column_text(s.stmt, 0);
    std::string result = text ? reinterpret_cast<const char*>(text) : "";
    if (result != "ok") {
      // The report may run to many lines: its first one is enough.
      result = result.substr(0, result.find('\n')).substr(0, 200);
      reason = "integrity check: " + result;
      return SQLITE_CORRUPT;
    }
    return SQLITE_OK;
  }

  struct Loaded {
    std::map<std::string, PreferenceValue> values;
    std::set<std::string> deferred;
  };

  // Small values into the cache; large ones only by key (their length is
  // known from the record header, so their pages are not read).
  int loadAll(Loaded& out, std::string& reason) {
    Statement s;
    int rc = sqlite3_prepare_v2(db_,
                                "SELECT key, type, iif(large, NULL, value), large FROM"
                                " (SELECT key, type, value, type = 'stringFile' OR"
                                " (typeof(value) = 'blob' AND length(value) > ?1) AS large"
                                " FROM preferences)",
                                -1, &s.stmt, nullptr);
    if (rc != SQLITE_OK) {
      // A "preferences" table of another shape is as unreadable as garbage.
      if ((rc & 0xff) == SQLITE_ERROR) rc = SQLITE_CORRUPT;
      return fail(rc, reason);
    }
    sqlite3_bind_int64(s.stmt, 1, kDeferBytes);
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
      std::string key = columnBytes(s.stmt, 0);
      if (sqlite3_column_int(s.stmt, 3) != 0) {
        out.deferred.insert(std::move(key));
        continue;
      }
      std::string type = columnBytes(s.stmt, 1);
      if (auto value = decodeRow(type, s.stmt, 2)) out.values[std::move(key)] = std::move(*value);
    }
    if (rc != SQLITE_DONE) return fail(rc, reason);
    return SQLITE_OK;
  }

  int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  int fail(int rc, std::string& reason) {
    reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    if (reason.empty() || reason == "not an error") reason = sqlite3_errstr(rc);
    return rc;
  }

  void closeDatabase() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    cache_.clear();
    deferred_.clear();
  }

  // Renames the file and its WAL/SHM companions; the copy is never
  // overwritten in place.
  void moveAside(const std::string& reason) {
    const auto aside = moveDatabaseAside(path_);
    if (!aside) {
      log::error(kTag, "could not move the unreadable database aside", g_strerror(errno));
      return;
    }
    log::error(kTag, "the database was unreadable and was moved to " + *aside + "; starting empty", reason);
  }

  // A value handed to the writer, as reads see it until it has landed.
  struct Held {
    StringPieces pieces;
    size_t size = 0;
  };

  // Reads see a document handed to the writer before it has landed: a
  // small one from the cache, a large one from its pieces.
  void keepLocally(const std::string& key, size_t size) {
    if (static_cast<int64_t>(size) > kDeferBytes) {
      cache_.erase(key);
      deferred_.insert(key);
    } else {
      deferred_.erase(key);
      // A small value made of pieces in files is read back here; one that
      // cannot be is left out of the cache, so reads find it as they can.
      if (std::optional<std::string> text = joinPieces(pending_[key]->pieces)) {
        cache_[key] = std::move(*text);
      } else {
        cache_.erase(key);
      }
    }
  }

  // Reads see value until it has landed; done is wrapped to let it go then.
  BackgroundWriter::Done holdUntilLanded(const std::string& key, StringPieces value, PiecesDone done) {
    auto held = std::make_shared<Held>();
    for (const auto& piece : value) held->size += piece.size();
    held->pieces = std::move(value);
    pending_[key] = held;
    keepLocally(key, held->size);
    return [this, key, held, done = std::move(done)](const BackgroundWriter::Outcome& outcome) {
      auto it = pending_.find(key);
      if (it != pending_.end() && it->second == held) pending_.erase(it);
      if (done) done(outcome.saved, outcome.file);
    };
  }

  BackgroundWriter& writer() {
    if (!writer_) {
      auto connection = std::make_shared<WriterConnection>(path_, files_);
      writer_ = std::make_unique<BackgroundWriter>(
          [connection](const std::string& key, const StringPieces& pieces) {
            return connection->write(key, pieces);
          },
          [connection] { connection->tidy(); });
    }
    return *writer_;
  }

  std::string dir_;
  std::string path_;
  DocumentFiles files_;
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  std::map<std::string, std::shared_ptr<const Held>> pending_;
  // Last, so it stops (and drops undelivered results) before the rest goes.
  std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace

std::shared_ptr<PreferenceStore> openSqlitePreferenceStore(const std::string& dir) {
  return std::make_shared<SqlitePreferenceStore>(dir);
}

}  // namespace tamlo::platform
