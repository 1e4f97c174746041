#include "migrations.h"

#include <set>

#include "log.h"

namespace tamlo::server {
namespace {

bool exec(PGconn* conn, const char* sql, std::string& error) {
  PGresult* r = PQexec(conn, sql);
  const ExecStatusType st = PQresultStatus(r);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) error = PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

}  // namespace

std::optional<std::string> applyMigrations(PGconn* conn, const std::vector<Migration>& migrations) {
  std::string error;
  // One server at a time upgrades a database.
  if (!exec(conn, "select pg_advisory_lock(727160000)", error)) return error;
  struct Unlock {
    PGconn* conn;
    ~Unlock() { PQclear(PQexec(conn, "select pg_advisory_unlock(727160000)")); }
  } unlock{conn};

  if (!exec(conn,
            "create schema if not exists internal;"
            "create table if not exists internal.schema_migrations ("
            " name text primary key, applied_at timestamptz not null default now())",
            error)) {
    return error;
  }
  std::set<std::string> applied;
  PGresult* r = PQexec(conn, "select name from internal.schema_migrations");
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    error = PQresultErrorMessage(r);
    PQclear(r);
    return error;
  }
  for (int i = 0; i < PQntuples(r); ++i) applied.insert(PQgetvalue(r, i, 0));
  PQclear(r);

  for (const auto& m : migrations) {
    if (applied.count(m.name) != 0) continue;
    if (!exec(conn, "begin", error)) return error;
    if (!exec(conn, m.sql, error)) {
      PQclear(PQexec(conn, "rollback"));
      return std::string(m.name) + ": " + error;
    }
    const char* values[] = {m.name};
    PGresult* rec = PQexecParams(conn, "insert into internal.schema_migrations (name) values ($1)", 1,
                                 nullptr, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(rec) == PGRES_COMMAND_OK;
    if (!ok) error = PQresultErrorMessage(rec);
    PQclear(rec);
    if (!ok || !exec(conn, "commit", error)) {
      PQclear(PQexec(conn, "rollback"));
      return std::string(m.name) + ": " + error;
    }
    log::line("migrate", std::string("applied ") + m.name);
  }
  return std::nullopt;
}

}  // namespace tamlo::server
