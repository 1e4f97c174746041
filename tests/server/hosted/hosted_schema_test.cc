// The migrations on databases of their own (a fresh one, and ones built with
// the earlier numbered layout kept in legacy/), so the upgrade is proven on
// rows and not only on an empty schema.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "access_matrix.h"
#include "migrations.h"
#include "server/backend/backend_fixture.h"

namespace tamlo::server::testing {
namespace {

namespace fs = std::filesystem;

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// A failed connection is recorded as a non-fatal test failure and the handle is still returned, so
// later calls on it report their own errors.
Conn connect(const std::string& url) {
  Conn conn(PQconnectdb(url.c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) ADD_FAILURE() << PQerrorMessage(conn.get());
  return conn;
}

// Runs sql and answers the rows of its last statement as text, or the error.
struct Result {
  std::vector<std::vector<std::string>> rows;
  std::string error;
};
// Without params PQexec runs the whole string, which may hold several statements, and the rows
// come from the last of them; with params PQexecParams takes one statement and sends every value
// as text, leaving the server to infer its type.
Result run(PGconn* conn, const std::string& sql, const std::vector<std::string>& params = {}) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* r = params.empty() ? PQexec(conn, sql.c_str())
                               : PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                              values.data(), nullptr, nullptr, 0);
  Result out;
  const ExecStatusType st = PQresultStatus(r);
  // An empty error means success, which is why callers compare it with "". A failed result has no
  // rows, so the vector stays empty.
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) out.error = PQresultErrorMessage(r);
  for (int i = 0; i < PQntuples(r); ++i) {
    out.rows.emplace_back();
    for (int j = 0; j < PQnfields(r); ++j) out.rows.back().push_back(PQgetvalue(r, i, j));
  }
  PQclear(r);
  return out;
}

// A database of its own on the throwaway cluster, dropped at the end.
class OwnDatabase {
 public:
  // The admin connection stays open for the object's whole life because the destructor needs it to
  // drop the database.
  OwnDatabase() : admin_(connect(std::getenv("TAMLO_TEST_DATABASE_URL"))) {
    name_ = "hosted_" + randomId("db");
    // Dashes are replaced because the name is used unquoted in SQL, where an identifier cannot
    // hold one.
    std::replace(name_.begin(), name_.end(), '-', '_');
    // Built from template0, so nothing added to template1 on the cluster leaks into the new
    // database.
    const Result made = run(admin_.get(), "create database " + name_ + " template template0");
    EXPECT_EQ(made.error, "");
    // The admin connection's settings are copied except dbname, so the new connection reaches the
    // same host as the same user; dbname is then appended with the new name.
    PQconninfoOption* options = PQconninfo(admin_.get());
    std::string url;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val == nullptr || std::string(o->keyword) == "dbname") continue;
      url += std::string(o->keyword) + "='" + o->val + "' ";
    }
    PQconninfoFree(options);
    conn_ = connect(url + "dbname=" + name_);
  }
  ~OwnDatabase() {
    // The own connection is closed first; with (force) would end any other session still attached
    // to the database.
    conn_.reset();
    run(admin_.get(), "drop database if exists " + name_ + " with (force)");
  }
  PGconn* conn() const { return conn_.get(); }

 private:
  Conn admin_;
  Conn conn_{nullptr, &PQfinish};
  std::string name_;
};

// A file that cannot be opened yields empty text.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path hostedDir() {
  // Relies on SetUp having skipped the test when TAMLO_SOURCE_DIR is unset.
  return fs::path(std::getenv("TAMLO_SOURCE_DIR")) / "tests/server/hosted";
}

std::vector<fs::path> legacyFiles() {
  const fs::path dir = hostedDir() / "legacy";
  std::vector<fs::path> files;
  // Directory order is unspecified, so the paths are sorted. Numbered names then apply in order,
  // 035 before 036, and the last entry is the final numbered migration.
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Builds the earlier layout as its server did: each file in a transaction,
// recorded by its bare name.
void applyLegacy(PGconn* conn, const std::vector<fs::path>& files) {
  // This is the record table of the earlier layout. "if not exists" lets it run on a database that
  // already has one.
  ASSERT_EQ(run(conn,
                "create schema if not exists internal;"
                "create table if not exists internal.schema_migrations ("
                " name text primary key, applied_at timestamptz not null default now())")
                .error,
            "");
  for (const auto& f : files) {
    ASSERT_EQ(run(conn, "begin").error, "");
    ASSERT_EQ(run(conn, readFile(f)).error, "") << f;
    // Each file is recorded by its bare file name, for example "036_import_export.sql", inside the
    // same transaction as its own changes.
    ASSERT_EQ(
        run(conn, "insert into internal.schema_migrations (name) values ($1)", {f.filename().string()}).error,
        "");
    ASSERT_EQ(run(conn, "commit").error, "");
  }
}

std::vector<std::string> recorded(PGconn* conn) {
  std::vector<std::string> names;
  // Ordered by name so the result can be compared as a whole vector with a sorted expectation.
  for (const auto& row : run(conn, "select name from internal.schema_migrations order by name").rows) {
    names.push_back(row[0]);
  }
  return names;
}

class HostedSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    // OwnDatabase and hostedDir read both variables unchecked, so the test skips before either is
    // used.
    if (std::getenv("TAMLO_TEST_DATABASE_URL") == nullptr || std::getenv("TAMLO_SOURCE_DIR") == nullptr) {
      GTEST_SKIP() << "needs the throwaway database";
    }
  }
};

TEST_F(HostedSchema, AFreshDatabaseTakesEverySetOnceAndRecordsItByName) {
  OwnDatabase db;
  // applyMigrations answers nullopt on success and an error text otherwise.
  ASSERT_EQ(applyMigrations(db.conn(), embeddedMigrations()), std::nullopt);
  std::vector<std::string> want;
  for (const auto& m : embeddedMigrations()) {
    // rfind with position 0 is a prefix test: a fresh database records every set except the ones
    // named "upgrade/...".
    if (std::string(m.name).rfind("upgrade/", 0) != 0) want.push_back(m.name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(recorded(db.conn()), want);
  // The second pass must find everything recorded and add no names.
  EXPECT_EQ(applyMigrations(db.conn(), embeddedMigrations()), std::nullopt)
      << "a second start changes nothing";
  EXPECT_EQ(recorded(db.conn()), want);
}

TEST_F(HostedSchema, ADatabaseOfTheNumberedLayoutUpgradesWithEveryRow) {
  OwnDatabase db;
  PGconn* c = db.conn();
  applyLegacy(c, legacyFiles());
  if (HasFatalFailure()) return;
  // Written as the superuser, so the row rules do not apply. Both users own a task with the id
  // task-1: A's belongs to the team, and B's is personal and carries B's file and its storage
  // object.
  const std::string fill = R"sql(
    insert into auth.users (id, email, email_confirmed_at) values
      ('a0000000-0000-4000-8000-00000000000a', 'a@example.org', now()),
      ('b0000000-0000-4000-8000-00000000000b', 'b@example.org', now());
    insert into public.teams (id, name, created_by) values ('team-1', 'Team', 'a0000000-0000-4000-8000-00000000000a');
    -- The creator joins as admin by trigger.
    insert into internal.team_members (team_id, user_id, role, status) values
      ('team-1', 'b0000000-0000-4000-8000-00000000000b', 'member', 'accepted');
    insert into public.todos (user_id, id, parent_id, text, owner_team_id) values
      ('a0000000-0000-4000-8000-00000000000a', 'task-1', 'root', 'Team task', 'team-1'),
      ('b0000000-0000-4000-8000-00000000000b', 'task-1', 'root', 'Personal task', null);
    insert into public.task_attachments (user_id, task_id, storage_path, file_name) values
      ('b0000000-0000-4000-8000-00000000000b', 'task-1', 'b0000000-0000-4000-8000-00000000000b/task-1/p.txt', 'p.txt');
    insert into storage.objects (bucket_id, name, owner, version, size, mime_type) values
      ('attachments', 'b0000000-0000-4000-8000-00000000000b/task-1/p.txt', 'b0000000-0000-4000-8000-00000000000b',
       '0123456789abcdef0123456789abcdef', 1, 'text/plain');
  )sql";
  ASSERT_EQ(run(c, fill).error, "");
  const std::string counts =
      "select (select count(*) from auth.users), (select count(*) from public.profiles),"
      " (select count(*) from public.teams), (select count(*) from internal.team_members),"
      " (select count(*) from public.todos), (select count(*) from public.task_attachments),"
      " (select count(*) from storage.objects)";
  const auto before = run(c, counts).rows;

  ASSERT_EQ(applyMigrations(c, embeddedMigrations()), std::nullopt);
  // The counts, including profiles, must match row for row, so the upgrade loses and adds nothing.
  EXPECT_EQ(run(c, counts).rows, before);
  // Every name recorded after the upgrade holds a '/', so none of the bare legacy names is left.
  for (const auto& name : recorded(c)) EXPECT_NE(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(applyMigrations(c, embeddedMigrations()), std::nullopt);

  // The upgraded rules hold: the team admin does not read the member's
  // personal file of the team task's id.
  const Result readable = run(c,
                              "select set_config('request.jwt.claims', $1, false),"
                              " storage.may_read($2, 'b0000000-0000-4000-8000-00000000000b')",
                              {R"({"sub":"a0000000-0000-4000-8000-00000000000a","role":"authenticated"})",
                               "b0000000-0000-4000-8000-00000000000b/task-1/p.txt"});
  ASSERT_EQ(readable.error, "");
  EXPECT_EQ(readable.rows[0][1], "f");
}

// A project of the hosted kind: only its own roles, auth and storage shape
// and a publication of its own name, then our public set alone, in one pass.
void makeHostedProject(PGconn* c) {
  ASSERT_EQ(run(c, readFile(hostedDir() / "hosted_platform_fixture.sql")).error, "");
  // The publication name reaches the public set through this session setting.
  ASSERT_EQ(run(c, "set tamlo.realtime_publication = 'hosted_realtime'").error, "");
  for (const auto& m : embeddedMigrations()) {
    if (std::string(m.name).rfind("public/", 0) != 0) continue;
    // Each set runs in its own transaction, so one that fails leaves none of its statements
    // behind.
    ASSERT_EQ(run(c, std::string("begin;") + m.sql + ";commit").error, "") << m.name;
  }
}

// Joins the failures one per line, each indented by two spaces, for the assertion message.
std::string lines(const std::vector<std::string>& failures) {
  std::string text;
  for (const auto& f : failures) text += "  " + f + "\n";
  return text;
}

TEST_F(HostedSchema, ThePublicSetAppliesToAHostedProjectAlone) {
  OwnDatabase db;
  PGconn* c = db.conn();
  makeHostedProject(c);
  if (HasFatalFailure()) return;
  const Result published =
      run(c, "select count(*) from pg_publication_tables where pubname = 'hosted_realtime'");
  ASSERT_EQ(published.error, "");
  // The task tables, notes, time entries, both template tables and the membership changes.
  EXPECT_EQ(published.rows[0][0], "7");

  // The rules run on the project's own claim helpers: a user reads only its own
  // tasks, an anonymous caller none.
  const std::string fill = R"sql(
    insert into auth.users (id, email) values
      ('a0000000-0000-4000-8000-00000000000a', 'a@example.org'),
      ('b0000000-0000-4000-8000-00000000000b', 'b@example.org');
    insert into public.todos (user_id, id, parent_id, text) values
      ('a0000000-0000-4000-8000-00000000000a', 'task-1', 'root', 'A'),
      ('b0000000-0000-4000-8000-00000000000b', 'task-1', 'root', 'B');
  )sql";
  ASSERT_EQ(run(c, fill).error, "");
  // The project opens new tables to anonymous callers; the set takes that back.
  struct Case {
    std::string claims, role, count, error;
  };
  // A sees one of the two rows. The anonymous caller is refused by the table grant, before any row
  // rule is reached.
  const std::vector<Case> cases = {
      {R"({"sub":"a0000000-0000-4000-8000-00000000000a","role":"authenticated"})", "authenticated", "1", ""},
      {R"({"role":"anon"})", "anon", "", "permission denied for table todos"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.claims);
    ASSERT_EQ(run(c, "begin").error, "");
    // The local claims and the local role both end at the rollback, so each case starts again as
    // the superuser.
    ASSERT_EQ(run(c, "select set_config('request.jwt.claims', $1, true)", {k.claims}).error, "");
    ASSERT_EQ(run(c, "set local role " + k.role).error, "");
    const Result seen = run(c, "select count(*) from public.todos");
    if (k.error.empty()) {
      EXPECT_EQ(seen.error, "");
      if (seen.error.empty()) {
        EXPECT_EQ(seen.rows[0][0], k.count);
      }
    } else {
      // A substring match, because the server's message carries more than the table name.
      EXPECT_NE(seen.error.find(k.error), std::string::npos) << seen.error;
    }
    // Its result is not checked.
    run(c, "rollback");
  }
}

// A project whose publication has another name than the one passed: the set
// still applies and leaves the realtime tables to be added by hand.
TEST_F(HostedSchema, WithoutItsPublicationThePublicSetStillApplies) {
  OwnDatabase db;
  PGconn* c = db.conn();
  ASSERT_EQ(run(c, readFile(hostedDir() / "hosted_platform_fixture.sql")).error, "");
  // No publication of this name exists in the project.
  ASSERT_EQ(run(c, "set tamlo.realtime_publication = 'not_there'").error, "");
  for (const auto& m : embeddedMigrations()) {
    if (std::string(m.name).rfind("public/", 0) != 0) continue;
    ASSERT_EQ(run(c, std::string("begin;") + m.sql + ";commit").error, "") << m.name;
  }
  // The count runs over every publication: none of them may have gained a table.
  const Result published = run(c, "select count(*) from pg_publication_tables");
  ASSERT_EQ(published.error, "");
  EXPECT_EQ(published.rows[0][0], "0");
}

// The same access rules as on the stand-in, with none of its code or tables
// in the path.
TEST_F(HostedSchema, EveryRoleDoesWhatItsRulesAllowOnAHostedProject) {
  OwnDatabase db;
  PGconn* c = db.conn();
  makeHostedProject(c);
  if (HasFatalFailure()) return;
  // The probes run on a database built only from the hosted fixture and the public set.
  const auto failures = tamlo::hosted_test::runAccessMatrix(c);
  EXPECT_TRUE(failures.empty()) << lines(failures);
  const auto reused = tamlo::hosted_test::runReusedTaskIdCheck(c);
  EXPECT_TRUE(reused.empty()) << lines(reused);
}

// Hosted REST services write an upsert as insert ... on conflict do update,
// whose insert half stamps the row first: the stale check must still see the
// stamp the device sent.
TEST_F(HostedSchema, AStaleUpsertKeepsTheStoredRowOnAHostedProject) {
  OwnDatabase db;
  PGconn* c = db.conn();
  makeHostedProject(c);
  if (HasFatalFailure()) return;
  const std::string a = "a0000000-0000-4000-8000-00000000000a";
  ASSERT_EQ(run(c, "insert into auth.users (id, email) values ('" + a +
                       "', 'a@example.org'), ('b0000000-0000-4000-8000-00000000000b', 'b@example.org');"
                       "insert into public.todos (user_id, id, parent_id, text) values ('" +
                       a + "', 'task-1', 'root', 'stored')")
                .error,
            "");
  // The stamp as stored, read as the superuser; the second case sends exactly this value back.
  const std::string stored = run(c, "select updated_at::text from public.todos").rows.at(0).at(0);

  struct Case {
    const char* who;
    const char* sub;
    std::string sent;  // empty: no stamp sent
    std::string rows, text, error;
  };
  // An older stamp writes no row and keeps "stored", the stored stamp or no stamp overwrites, and
  // the stranger B writing a row with A's user id is stopped by the row rules.
  const std::vector<Case> cases = {
      {"owner, older stamp", "a0000000-0000-4000-8000-00000000000a", "2000-01-01T00:00:00Z", "0", "stored",
       ""},
      {"owner, the stored stamp", "a0000000-0000-4000-8000-00000000000a", stored, "1", "sent", ""},
      {"owner, no stamp", "a0000000-0000-4000-8000-00000000000a", "", "1", "sent", ""},
      {"stranger, older stamp", "b0000000-0000-4000-8000-00000000000b", "2000-01-01T00:00:00Z", "", "stored",
       "row-level security"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.who);
    ASSERT_EQ(run(c, "begin").error, "");
    // The claims JSON is built by concatenation; sub is a fixed id taken from the case table.
    const std::string claims = std::string(R"({"role":"authenticated","sub":")") + k.sub + "\"}";
    ASSERT_EQ(run(c, "select set_config('request.jwt.claims', $1, true)", {claims}).error, "");
    ASSERT_EQ(run(c, "set local role authenticated").error, "");
    // The statement as the REST service builds it for on_conflict=user_id,id.
    const Result wrote = run(c,
                             "with w as (insert into public.todos (user_id, id, parent_id, text, updated_at)"
                             " values ($1, 'task-1', 'root', 'sent', nullif($2, '')::timestamptz)"
                             " on conflict (user_id, id) do update set parent_id = excluded.parent_id,"
                             " text = excluded.text, updated_at = excluded.updated_at returning 1)"
                             " select count(*) from w",
                             {a, k.sent});
    if (k.error.empty()) {
      EXPECT_EQ(wrote.error, "");
      if (wrote.error.empty()) {
        EXPECT_EQ(wrote.rows.at(0).at(0), k.rows);
      }
      // The stored text is read as the superuser, so the row rules cannot hide the row.
      ASSERT_EQ(run(c, "reset role").error, "");
      EXPECT_EQ(run(c, "select text from public.todos where user_id = $1", {a}).rows.at(0).at(0), k.text);
    } else {
      EXPECT_NE(wrote.error.find(k.error), std::string::npos) << wrote.error;
    }
    run(c, "rollback");
  }
}

// Outside the stand-in's requests each row takes its stamp as it is written;
// one transaction's stamps stay unique and rising, a rolled-back savepoint
// takes its stamps with it, and at commit the clock holds the last one, so the
// next transaction stamps above every row.
TEST_F(HostedSchema, OneTransactionsStampsRiseAndTheClockHoldsTheLastAtCommit) {
  OwnDatabase db;
  PGconn* c = db.conn();
  makeHostedProject(c);
  if (HasFatalFailure()) return;
  const std::string insert =
      "insert into public.todos (user_id, id, parent_id, text) select "
      "'a0000000-0000-4000-8000-00000000000a', $1 || g, 'root', 'T' from generate_series(1, $2::int) g";
  ASSERT_EQ(
      run(c, "insert into auth.users (id, email) values ('a0000000-0000-4000-8000-00000000000a', 'a@x.org')")
          .error,
      "");
  ASSERT_EQ(run(c, "begin").error, "");
  // 300 rows plus 5 after the savepoint are committed, the 20 undone rows vanish, and the later
  // single row brings the total to 306.
  ASSERT_EQ(run(c, insert, {"first-", "300"}).error, "");
  ASSERT_EQ(run(c, "savepoint s").error, "");
  ASSERT_EQ(run(c, insert, {"undone-", "20"}).error, "");
  ASSERT_EQ(run(c, "rollback to savepoint s").error, "");
  ASSERT_EQ(run(c, insert, {"after-", "5"}).error, "");
  ASSERT_EQ(run(c, "commit").error, "");
  ASSERT_EQ(run(c, insert, {"next-", "1"}).error, "");

  // Column order: the row count, the distinct stamps (306 means unique), whether the clock equals
  // the highest stamp (by then next-1's own), whether next-1 lies above every other row, and
  // whether the stamps rise from first- to after- across the undone savepoint.
  const Result seen = run(c, R"sql(
    select count(*), count(distinct updated_at),
           (select last_stamp from internal.stamp_clock where id = 1) = max(updated_at),
           (select updated_at from public.todos where id = 'next-1')
             > (select max(updated_at) from public.todos where id <> 'next-1'),
           (select max(updated_at) from public.todos where id like 'first-%')
             < (select min(updated_at) from public.todos where id like 'after-%')
      from public.todos)sql");
  ASSERT_EQ(seen.error, "");
  EXPECT_EQ(seen.rows.at(0), (std::vector<std::string>{"306", "306", "t", "t", "t"}));
}

TEST_F(HostedSchema, AnOldUserIdThatIsNotOneStopsTheUpgradeNamingIt) {
  OwnDatabase db;
  PGconn* c = db.conn();
  applyLegacy(c, legacyFiles());
  if (HasFatalFailure()) return;
  ASSERT_EQ(
      run(c,
          "insert into public.todos (user_id, id, parent_id, text) values ('not-a-user', 'x', 'root', 'T')")
          .error,
      "");
  const auto before = recorded(c);
  const auto error = applyMigrations(c, embeddedMigrations());
  ASSERT_TRUE(error.has_value());
  // The error names the table, the column and the value it holds.
  EXPECT_NE(error->find("public.todos.user_id holds 'not-a-user'"), std::string::npos) << *error;
  // The records and the row are unchanged, so the failed upgrade is undone as a whole.
  EXPECT_EQ(recorded(c), before);
  EXPECT_EQ(run(c, "select count(*) from public.todos").rows[0][0], "1");
}

TEST_F(HostedSchema, ADatabaseStoppedBeforeTheLastNumberedMigrationIsLeftAsItWas) {
  OwnDatabase db;
  auto files = legacyFiles();
  // Drops the last file in sorted order, the final numbered migration, so the database stops one
  // step short.
  files.pop_back();
  applyLegacy(db.conn(), files);
  if (HasFatalFailure()) return;
  const auto before = recorded(db.conn());

  const auto error = applyMigrations(db.conn(), embeddedMigrations());
  ASSERT_TRUE(error.has_value());
  // The refusal names the missing file, and nothing new is recorded.
  EXPECT_NE(error->find("036_import_export.sql"), std::string::npos) << *error;
  EXPECT_EQ(recorded(db.conn()), before);
}

}  // namespace
}  // namespace tamlo::server::testing
