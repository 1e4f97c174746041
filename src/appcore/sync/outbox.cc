/*
 * Keeps unsent writes in one SQLite table. openChecked sets a busy timeout, WAL and full sync,
 * runs a quick integrity check and creates the schema, stopping at the first failure. open
 * replaces a corrupt file with a fresh one after moving it aside, and turns any other failure into
 * an in-memory database; the durable flag records which happened. Writes go through exec, which
 * throws, and listings go through select, which logs and returns what it read.
 */
#include "sync/outbox.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

#include "platform/database_aside.h"
#include "platform/log.h"

namespace tamlo::sync {
namespace {

constexpr const char* kTag = "outbox";
constexpr int kBusyTimeoutMs = 5000;

// The index on (account, kind, id) serves pending's filters and its id order. AUTOINCREMENT never
// reuses the id of a removed row, so id order stays insertion order.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS outbox ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " payload TEXT NOT NULL,"
    " made_at_ms INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS outbox_account ON outbox (account, kind, id);";

constexpr const char* kColumns = "SELECT id, account, kind, key, payload, made_at_ms, attempts FROM outbox ";

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

std::string text(sqlite3_stmt* stmt, int column) {
  // The text pointer is taken before the byte count, the order SQLite requires. A NULL column and
  // an empty one both give an empty string.
  const auto* data = sqlite3_column_text(stmt, column);
  return data ? std::string(reinterpret_cast<const char*>(data),
                            static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
              : std::string();
}

void bindText(sqlite3_stmt* stmt, int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the string may go after binding. The
  // explicit length keeps embedded NUL bytes.
  sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

std::string errorOf(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  // After a call that set no error, sqlite3_errmsg reports "not an error". In that case, and when
  // there is no connection, the generic text for rc from sqlite3_errstr is used.
  return message && *message && std::strcmp(message, "not an error") != 0 ? message : sqlite3_errstr(rc);
}

bool isCorruption(int rc) {
  // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB, 267, masks to 11,
  // which is SQLITE_CORRUPT.
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Opens and checks the file; the code and reason of the first failure.
int openChecked(const std::string& path, sqlite3*& db, std::string& reason) {
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    Statement check;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check.stmt, nullptr);
    // quick_check answers one row "ok" for a sound file. Otherwise its first row, cut to 200
    // characters, becomes the reason, and the corruption code leads open to move the file aside.
    if (rc == SQLITE_OK && sqlite3_step(check.stmt) == SQLITE_ROW && text(check.stmt, 0) != "ok") {
      reason = "integrity check: " + text(check.stmt, 0).substr(0, 200);
      return SQLITE_CORRUPT;
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) reason = errorOf(db, rc);
  return rc;
}

void closeDb(sqlite3*& db) {
  if (db) sqlite3_close_v2(db);
  db = nullptr;
}

}  // namespace

std::unique_ptr<Outbox> Outbox::open(const std::filesystem::path& file) {
  const std::string path = file.string();
  std::error_code ignored;
  // A folder that cannot be made is not reported here. The open below then fails and falls back to
  // the in-memory outbox.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
  sqlite3* db = nullptr;
  std::string reason;
  int rc = openChecked(path, db, reason);
  if (rc != SQLITE_OK && isCorruption(rc)) {
    // The connection is closed before the file is moved. The file is reopened only once: a second
    // failure falls through to memory.
    closeDb(db);
    // A file that cannot be moved aside is left as it is, never written over.
    if (const auto aside = platform::moveDatabaseAside(path)) {
      log::error(kTag, "the outbox was unreadable and was moved to " + *aside, reason);
      rc = openChecked(path, db, reason);
    }
  }
  if (rc == SQLITE_OK) return std::unique_ptr<Outbox>(new Outbox(db, true));
  closeDb(db);
  log::error(kTag, "could not open " + path + "; unsent changes are kept in memory only", reason);
  return inMemory();
}

std::unique_ptr<Outbox> Outbox::inMemory() {
  sqlite3* db = nullptr;
  std::string reason;
  // When even an in-memory database fails there is nothing to fall back to, so this throws.
  if (openChecked(":memory:", db, reason) != SQLITE_OK)
    throw std::runtime_error("outbox in memory: " + reason);
  return std::unique_ptr<Outbox>(new Outbox(db, false));
}

Outbox::Outbox(sqlite3* db, bool durable) : db_(db), durable_(durable) {}

Outbox::~Outbox() {
  closeDb(db_);
}

void Outbox::exec(const char* sql, const std::function<void(sqlite3_stmt*)>& bind, const char* what) {
  Statement s;
  // bind runs only on a prepared statement. Any other step result than SQLITE_DONE is logged under
  // the caller's description and thrown.
  int rc = sqlite3_prepare_v2(db_, sql, -1, &s.stmt, nullptr);
  if (rc == SQLITE_OK) {
    bind(s.stmt);
    rc = sqlite3_step(s.stmt);
  }
  if (rc != SQLITE_DONE && rc != SQLITE_OK) {
    const std::string reason = errorOf(db_, rc);
    log::error(kTag, what, reason);
    throw std::runtime_error(std::string(what) + ": " + reason);
  }
}

std::vector<OutboxEntry> Outbox::select(const char* sql,
                                        const std::function<void(sqlite3_stmt*)>& bind) const {
  Statement s;
  std::vector<OutboxEntry> out;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &s.stmt, nullptr);
  if (rc == SQLITE_OK) bind(s.stmt);
  // rc is set back to SQLITE_OK after each row so the loop goes on. The loop ends on SQLITE_DONE,
  // or on an error, in which case the rows already read are still returned.
  while (rc == SQLITE_OK && (rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    OutboxEntry e;
    e.id = sqlite3_column_int64(s.stmt, 0);
    e.account = text(s.stmt, 1);
    e.kind = text(s.stmt, 2);
    e.key = text(s.stmt, 3);
    e.payload = text(s.stmt, 4);
    e.madeAtMs = sqlite3_column_int64(s.stmt, 5);
    e.attempts = sqlite3_column_int(s.stmt, 6);
    out.push_back(std::move(e));
    rc = SQLITE_OK;
  }
  // A failed read shows nothing as sent: the rows stay for the next one.
  if (rc != SQLITE_DONE) log::error(kTag, "could not read the outbox", errorOf(db_, rc));
  return out;
}

int64_t Outbox::add(const OutboxEntry& entry) {
  exec(
      "INSERT INTO outbox (account, kind, key, payload, made_at_ms, attempts) VALUES (?1, ?2, ?3, ?4, ?5, 0)",
      [&](sqlite3_stmt* s) {
        bindText(s, 1, entry.account);
        bindText(s, 2, entry.kind);
        bindText(s, 3, entry.key);
        bindText(s, 4, entry.payload);
        sqlite3_bind_int64(s, 5, entry.madeAtMs);
      },
      "could not keep a change");
  // The row id is read before listeners are told, so no write of theirs can change the id
  // returned.
  const int64_t id = sqlite3_last_insert_rowid(db_);
  notifyListeners();
  return id;
}

void Outbox::replacePayload(int64_t id, const std::string& payload) {
  // An unknown id matches no row. The step still ends in SQLITE_DONE, nothing throws, and
  // listeners are still told.
  exec(
      "UPDATE outbox SET payload = ?2 WHERE id = ?1",
      [&](sqlite3_stmt* s) {
        sqlite3_bind_int64(s, 1, id);
        bindText(s, 2, payload);
      },
      "could not update a kept change");
  notifyListeners();
}

void Outbox::remove(int64_t id) {
  exec(
      "DELETE FROM outbox WHERE id = ?1", [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); },
      "could not remove a sent change");
  notifyListeners();
}

void Outbox::noteFailure(int64_t id) {
  // Listeners are not told here: the sender schedules a run on outbox changes, and a failed send
  // must wait out its backoff rather than start again at once.
  exec(
      "UPDATE outbox SET attempts = attempts + 1 WHERE id = ?1",
      [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 1, id); }, "could not count a failed send");
}

std::vector<OutboxEntry> Outbox::pending(const std::string& account, const std::string& kind) const {
  // The SQL lives in a temporary string that lasts to the end of the full expression, which covers
  // the whole select call, so its c_str stays valid.
  if (kind.empty())
    return select((std::string(kColumns) + "WHERE account = ?1 ORDER BY id").c_str(),
                  [&](sqlite3_stmt* s) { bindText(s, 1, account); });
  return select((std::string(kColumns) + "WHERE account = ?1 AND kind = ?2 ORDER BY id").c_str(),
                [&](sqlite3_stmt* s) {
                  bindText(s, 1, account);
                  bindText(s, 2, kind);
                });
}

std::vector<OutboxEntry> Outbox::all() const {
  return select((std::string(kColumns) + "ORDER BY id").c_str(), [](sqlite3_stmt*) {});
}

std::size_t Outbox::count(const std::string& account) const {
  Statement s;
  // A failed prepare or step gives 0, the same as an account with no entries.
  if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM outbox WHERE account = ?1", -1, &s.stmt, nullptr) !=
      SQLITE_OK)
    return 0;
  bindText(s.stmt, 1, account);
  if (sqlite3_step(s.stmt) != SQLITE_ROW) return 0;
  return static_cast<std::size_t>(sqlite3_column_int64(s.stmt, 0));
}

}  // namespace tamlo::sync
