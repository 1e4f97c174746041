#include "migrations.h"

#include <algorithm>
#include <set>
#include <string_view>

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

constexpr const char* kCreateRecords =
    "create schema if not exists internal;"
    "create table if not exists internal.schema_migrations ("
    " name text primary key, applied_at timestamptz not null default now())";

bool isUpgrade(const Migration& m) {
  return std::string_view(m.name).rfind("upgrade/", 0) == 0;
}

bool record(PGconn* conn, const char* name, std::string& error) {
  const char* values[] = {name};
  PGresult* r = PQexecParams(conn, "insert into internal.schema_migrations (name) values ($1)", 1, nullptr,
                             values, nullptr, nullptr, 0);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  if (!ok) error = PQresultErrorMessage(r);
  PQclear(r);
  return ok;
}

// The last migration of the earlier layout: a database there is upgraded,
// one stopped before it is not (start it once with a release of that layout).
constexpr const char* kLastLegacyMigration = "036_import_export.sql";
// What the upgrade files bring such a database to; later files apply as usual.
constexpr const char* kLayoutAtUpgrade[] = {
    "platform/001_platform.sql", "public/001_tables.sql",  "public/002_procedures.sql",
    "public/003_rules.sql",      "standin/001_tables.sql", "standin/002_procedures.sql",
    "standin/003_rules.sql",
};

const Migration* find(const std::vector<Migration>& migrations, std::string_view name) {
  for (const auto& m : migrations) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

// Brings a database of the earlier layout over in one transaction: its
// schemas set aside, the layout created beside them, every row copied with
// its user ids made uuids, the old schemas dropped and the new names
// recorded. A failure (a user id that is not one) leaves it as it was.
std::optional<std::string> upgradeLegacyLayout(PGconn* conn, const std::vector<Migration>& migrations,
                                               const std::set<std::string>& applied) {
  if (applied.count(kLastLegacyMigration) == 0) {
    return std::string("the database predates ") + kLastLegacyMigration +
           ": start it once with a release of the numbered layout, then with this one";
  }
  std::vector<const Migration*> steps = {find(migrations, "upgrade/001_set_aside.sql")};
  for (const char* name : kLayoutAtUpgrade) steps.push_back(find(migrations, name));
  steps.push_back(find(migrations, "upgrade/002_copy_rows.sql"));
  if (std::find(steps.begin(), steps.end(), nullptr) != steps.end()) return "the upgrade files are missing";

  std::string error;
  if (!exec(conn, "begin", error)) return error;
  for (const Migration* m : steps) {
    if (!exec(conn, m->sql, error)) {
      PQclear(PQexec(conn, "rollback"));
      return std::string(m->name) + ": " + error;
    }
  }
  bool ok = exec(conn, kCreateRecords, error);
  for (const Migration* m : steps) ok = ok && record(conn, m->name, error);
  if (!ok || !exec(conn, "commit", error)) {
    PQclear(PQexec(conn, "rollback"));
    return error;
  }
  log::line("migrate", "upgraded the numbered layout");
  return std::nullopt;
}

std::optional<std::string> readApplied(PGconn* conn, std::set<std::string>& applied) {
  PGresult* r = PQexec(conn, "select name from internal.schema_migrations");
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::string error = PQresultErrorMessage(r);
    PQclear(r);
    return error;
  }
  applied.clear();
  for (int i = 0; i < PQntuples(r); ++i) applied.insert(PQgetvalue(r, i, 0));
  PQclear(r);
  return std::nullopt;
}

bool hasLegacyNames(const std::set<std::string>& applied) {
  for (const auto& name : applied) {
    if (name.find('/') == std::string::npos) return true;
  }
  return false;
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

  if (!exec(conn, kCreateRecords, error)) return error;
  std::set<std::string> applied;
  if (auto failed = readApplied(conn, applied)) return failed;
  if (hasLegacyNames(applied)) {
    if (auto failed = upgradeLegacyLayout(conn, migrations, applied)) return failed;
    if (auto failed = readApplied(conn, applied)) return failed;
  }

  for (const auto& m : migrations) {
    if (isUpgrade(m) || applied.count(m.name) != 0) continue;
    if (!exec(conn, "begin", error)) return error;
    if (!exec(conn, m.sql, error)) {
      PQclear(PQexec(conn, "rollback"));
      return std::string(m.name) + ": " + error;
    }
    if (!record(conn, m.name, error) || !exec(conn, "commit", error)) {
      PQclear(PQexec(conn, "rollback"));
      return std::string(m.name) + ": " + error;
    }
    log::line("migrate", std::string("applied ") + m.name);
  }
  return std::nullopt;
}

}  // namespace tamlo::server
