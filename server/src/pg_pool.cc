/*
 * Runs batches of SQL statements on a fixed set of non-blocking libpq connections in pipeline
 * mode, reacting to socket readiness from the GLib main loop. run starts a job on an idle
 * connection or queues it. start sends every statement plus a sync; pump runs once at start and
 * then through the fd watch and dispatch, reading results until the sync arrives. finish releases
 * the connection, starts queued jobs, then calls the job's callback. running_ limits how many
 * connections one caller holds, and a broken connection is replaced by a blocking reconnect.
 */
#include "pg_pool.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>

#include "log.h"

namespace tamlo::server {
namespace {

// Keeping the source means the watch fires on every readiness until watch or reconnect removes it.
gboolean onFdReady(gint, GIOCondition, gpointer data) {
  PgPool::dispatch(data);
  return G_SOURCE_CONTINUE;
}

}  // namespace

struct PgPool::Connection {
  PgPool* pool = nullptr;
  PGconn* conn = nullptr;
  guint source = 0;
  bool busy = false;
  bool wantWrite = false;
  std::optional<Job> job;
  std::vector<PgResultPtr> results;
  std::optional<PgError> error;
  std::size_t pending = 0;  // statements whose results are still to come
  PgResultPtr current;      // result of the statement being read
};

PGconn* connectBlocking(const std::string& conninfo, std::string& error) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  // PQconnectdb returns a connection object even when it fails, so it is freed here before
  // returning null.
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
    PQfinish(conn);
    return nullptr;
  }
  PGresult* r =
      PQexec(conn, "set timezone = 'UTC'; set datestyle = 'ISO'; set client_min_messages = warning");
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) error = PQresultErrorMessage(r);
  PQclear(r);
  if (!ok) {
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

PgError errorOf(const PGresult* result, const PGconn* conn) {
  PgError e;
  auto field = [&](int code) {
    const char* v = result ? PQresultErrorField(result, code) : nullptr;
    return v ? std::string(v) : std::string();
  };
  e.sqlstate = field(PG_DIAG_SQLSTATE);
  e.message = field(PG_DIAG_MESSAGE_PRIMARY);
  e.detail = field(PG_DIAG_MESSAGE_DETAIL);
  e.hint = field(PG_DIAG_MESSAGE_HINT);
  if (e.message.empty()) {
    e.message = conn ? PQerrorMessage(conn) : "database error";
    while (!e.message.empty() && (e.message.back() == '\n')) e.message.pop_back();
  }
  // Without a server SQLSTATE, as when the connection itself failed, the connection-failure code
  // 08006 is reported.
  if (e.sqlstate.empty()) e.sqlstate = "08006";
  return e;
}

PgPool::PgPool(std::string conninfo, Options options)
    : conninfo_(std::move(conninfo)), options_(std::move(options)) {
  // Connections are only placeholders here; open, or start on first use, connects them.
  for (int i = 0; i < options_.size; ++i) {
    auto c = std::make_unique<Connection>();
    c->pool = this;
    connections_.push_back(std::move(c));
  }
}

PgPool::~PgPool() {
  for (auto& c : connections_) {
    if (c->source != 0) g_source_remove(c->source);
    if (c->conn != nullptr) PQfinish(c->conn);
  }
}

bool PgPool::reconnect(Connection& c) {
  // The watch is removed before the socket it refers to is closed.
  if (c.source != 0) {
    g_source_remove(c.source);
    c.source = 0;
  }
  if (c.conn != nullptr) PQfinish(c.conn);
  std::string error;
  c.conn = connectBlocking(conninfo_, error);
  if (c.conn == nullptr) {
    log::line("db", "connection failed: " + error);
    return false;
  }
  // set_config with false makes each setting last for the session. This runs before pipeline mode,
  // where the synchronous PQexecParams is not allowed.
  std::vector<std::pair<std::string, std::string>> settings = options_.settings;
  settings.emplace_back("statement_timeout", std::to_string(options_.statementTimeoutMs));
  for (const auto& [name, value] : settings) {
    const char* values[] = {name.c_str(), value.c_str()};
    PQclear(
        PQexecParams(c.conn, "select set_config($1, $2, false)", 2, nullptr, values, nullptr, nullptr, 0));
  }
  // Non-blocking mode lets sends and flushes return instead of stalling the main loop; pipeline
  // mode lets start queue every statement and one sync.
  if (PQsetnonblocking(c.conn, 1) != 0 || PQenterPipelineMode(c.conn) != 1) {
    log::line("db", "cannot enter pipeline mode");
    PQfinish(c.conn);
    c.conn = nullptr;
    return false;
  }
  return true;
}

std::optional<std::string> PgPool::open() {
  for (auto& c : connections_) {
    // Stops at the first connection that fails to open.
    if (!reconnect(*c)) return "cannot connect to the database";
    watch(*c, false);
  }
  return std::nullopt;
}

bool PgPool::mayStart(const std::string& caller) const {
  if (caller.empty()) return true;
  const auto it = running_.find(caller);
  // With perCaller 3, a caller already holding 3 connections must wait; the empty caller is never
  // limited.
  return it == running_.end() || it->second < options_.perCaller;
}

void PgPool::startQueued() {
  // Each idle connection takes the oldest job whose caller is below its share.
  for (auto& c : connections_) {
    if (c->busy) continue;
    const auto next =
        std::find_if(queue_.begin(), queue_.end(), [&](const Job& j) { return mayStart(j.caller); });
    // No queued job is eligible, so the remaining idle connections stay idle too.
    if (next == queue_.end()) return;
    Job job = std::move(*next);
    queue_.erase(next);
    // start raises running_ for this caller, so the next connection's mayStart sees the new count.
    start(*c, std::move(job));
  }
}

void PgPool::run(const std::string& caller, std::vector<PgStatement> statements, PgCallback callback) {
  Job job{caller, std::move(statements), std::move(callback)};
  // A job that may not start yet, or that finds every connection busy, waits in queue_ until a
  // finish calls startQueued.
  if (mayStart(caller)) {
    for (auto& c : connections_) {
      if (!c->busy) {
        start(*c, std::move(job));
        return;
      }
    }
  }
  queue_.push_back(std::move(job));
}

void PgPool::start(Connection& c, Job job) {
  c.busy = true;
  if (!job.caller.empty()) ++running_[job.caller];
  c.results.clear();
  c.error.reset();
  c.current.reset();
  // A connection dropped since its last job is replaced before use; if that fails, the job
  // completes at once with an error.
  if (c.conn == nullptr || PQstatus(c.conn) != CONNECTION_OK) {
    if (!reconnect(c)) {
      c.job = std::move(job);
      finish(c, PgOutcome{{}, PgError{"08006", "the database is not reachable", "", ""}});
      return;
    }
  }
  bool sent = true;
  for (const auto& s : job.statements) {
    std::vector<const char*> values;
    values.reserve(s.params.size());
    // A null parameter pointer is sent as SQL NULL.
    for (const auto& p : s.params) values.push_back(p ? p->c_str() : nullptr);
    if (PQsendQueryParams(c.conn, s.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                          nullptr, nullptr, 0) != 1) {
      sent = false;
      break;
    }
  }
  // Each statement's results end with a null from PQgetResult; pump counts these down.
  c.pending = job.statements.size();
  c.job = std::move(job);
  // The message is read before reconnect replaces the connection it comes from.
  if (!sent || PQpipelineSync(c.conn) != 1) {
    const std::string message = PQerrorMessage(c.conn);
    reconnect(c);
    finish(c, PgOutcome{{}, PgError{"08006", message, "", ""}});
    return;
  }
  // PQflush returns 1 while data remains unsent. The watch then also waits for writability so pump
  // can keep flushing.
  const int flushed = PQflush(c.conn);
  watch(c, flushed == 1);
  // Results may already be readable, so pump runs once without waiting for the socket.
  pump(c);
}

void PgPool::watch(Connection& c, bool wantWrite) {
  // Nothing changes when the current source already watches the same conditions.
  if (c.source != 0 && c.wantWrite == wantWrite) return;
  if (c.source != 0) g_source_remove(c.source);
  c.wantWrite = wantWrite;
  const GIOCondition cond =
      static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP | (wantWrite ? G_IO_OUT : 0));
  // The Connection's address goes to the callback; it is owned by a unique_ptr in connections_ for
  // the pool's lifetime.
  c.source = g_unix_fd_add(PQsocket(c.conn), cond, &onFdReady, &c);
}

void PgPool::dispatch(void* connection) {
  auto& c = *static_cast<Connection*>(connection);
  c.pool->pump(c);
}

void PgPool::pump(Connection& c) {
  if (!c.busy) {
    // Idle: drain whatever arrives (notices, notifications) so the socket stays quiet.
    // A connection the database dropped while idle is replaced at once.
    if (PQconsumeInput(c.conn) == 0 || PQstatus(c.conn) == CONNECTION_BAD) {
      reconnect(c);
      if (c.conn != nullptr) watch(c, false);
      return;
    }
    while (PGnotify* n = PQnotifies(c.conn)) PQfreemem(n);
    while (!PQisBusy(c.conn)) {
      PGresult* stray = PQgetResult(c.conn);
      if (stray == nullptr) break;
      PQclear(stray);
    }
    if (PQstatus(c.conn) == CONNECTION_BAD) {
      reconnect(c);
      if (c.conn != nullptr) watch(c, false);
    }
    return;
  }
  // wantWrite is set only while sent data remains unflushed.
  if (c.wantWrite) {
    const int flushed = PQflush(c.conn);
    if (flushed == -1) {
      const std::string message = PQerrorMessage(c.conn);
      reconnect(c);
      finish(c, PgOutcome{{}, PgError{"08006", message, "", ""}});
      return;
    }
    watch(c, flushed == 1);
  }
  if (PQconsumeInput(c.conn) == 0) {
    const std::string message = PQerrorMessage(c.conn);
    reconnect(c);
    finish(c, PgOutcome{{}, PgError{"08006", message, "", ""}});
    return;
  }
  while (PGnotify* n = PQnotifies(c.conn)) PQfreemem(n);
  // Reads only while a complete result is available, so the loop never blocks; the next readiness
  // calls pump again.
  while (!PQisBusy(c.conn)) {
    PGresult* raw = PQgetResult(c.conn);
    if (raw == nullptr) {
      // End of one statement's results.
      if (c.pending > 0) {
        --c.pending;
        // current holds the statement's last result, so results gets one entry per statement.
        c.results.push_back(std::move(c.current));
      }
      continue;
    }
    PgResultPtr r(raw);
    const ExecStatusType status = PQresultStatus(r.get());
    // The sync ends the job: any recorded error makes the whole outcome an error; otherwise the
    // collected results are handed over.
    if (status == PGRES_PIPELINE_SYNC) {
      PgOutcome outcome;
      if (c.error) {
        outcome.error = std::move(c.error);
      } else {
        outcome.results = std::move(c.results);
      }
      finish(c, std::move(outcome));
      return;
    }
    // Only the first fatal error is kept; statements after it report an aborted pipeline rather
    // than errors of their own.
    if (status == PGRES_FATAL_ERROR && !c.error) {
      c.error = errorOf(r.get(), c.conn);
    }
    c.current = std::move(r);
  }
}

void PgPool::finish(Connection& c, PgOutcome outcome) {
  // The job is moved out so the connection can take a queued job before this job's callback runs.
  Job job = std::move(*c.job);
  c.job.reset();
  // A caller's entry is erased at zero, so running_ holds only callers with work in flight.
  if (!job.caller.empty() && --running_[job.caller] <= 0) running_.erase(job.caller);
  c.results.clear();
  c.error.reset();
  c.current.reset();
  c.pending = 0;
  c.busy = false;
  // After reconnect there is no source, so a replaced connection gets its read watch back; a
  // leftover write watch is likewise turned back to reading only.
  if (c.conn != nullptr && c.source == 0) watch(c, false);
  if (c.conn != nullptr && c.wantWrite) watch(c, false);
  // Queued jobs may start before this callback runs; the callback only
  // touches its own request.
  startQueued();
  job.callback(std::move(outcome));
}

}  // namespace tamlo::server
