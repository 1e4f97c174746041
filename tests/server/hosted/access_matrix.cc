/*
 * Runs a matrix of access checks against a PostgreSQL database through libpq, inside one
 * transaction that is always rolled back. seed inserts users, a team with its memberships, the
 * owner's rows in many tables and an API key, all under fresh uuids that fill substitutes into SQL
 * as {name} placeholders. For each Cell, probe runs the SQL as each of seven callers, and once
 * more as the owner holding a verified factor but an aal1 token. Each probe sits in a savepoint
 * that is rolled back, so every probe sees the same fixture; an optional effect query, run after
 * switching back to the connection's role, decides calls whose own result shows no change.
 * checkCoverage names every public table, view or function the anon or authenticated role can
 * reach that no cell covers, and runReusedTaskIdCheck checks that a stranger reusing the owner's
 * task id under another team sees none of the owner's mail or attachment rows. Both entry points
 * return failure lines, and an exception adds one line with its message.
 */
#include "access_matrix.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace tamlo::hosted_test {
namespace {

using Vars = std::map<std::string, std::string>;

// Replaces each {name} of `vars`; other braces (JSON in the SQL) stay.
std::string fill(std::string sql, const Vars& vars) {
  // The map iterates names alphabetically, so placeholders are filled name by name; a value that
  // itself holds another {name} can still be filled by a name that comes later in that order.
  for (const auto& [name, value] : vars) {
    const std::string token = "{" + name + "}";
    // Searching again from just past the inserted value means a value holding its own token (name
    // "x", value "{x}") is not filled again and cannot loop forever. Example: "'{me}' and '{me}'"
    // with me = "abc" becomes "'abc' and '{me}'" and the search resumes at 4, finding the second
    // token at 11.
    for (auto at = sql.find(token); at != std::string::npos; at = sql.find(token, at + value.size())) {
      // replace shifts all later text by value.size() - token.size(), so the next find works on
      // the new string, not on old positions.
      sql.replace(at, token.size(), value);
    }
  }
  // A placeholder with no entry in vars stays in the returned text exactly as written.
  return sql;
}

// Result of one probe: ok decides whether probe runs an effect query, and runAccessMatrix compares
// only some with the expectation character.
struct Outcome {
  bool ok = false;    // the statement ran
  bool some = false;  // and it returned or touched something
  // Empty when something was reached; otherwise "no rows", "no rows touched", "ran without the
  // effect", "effect check failed: …" or the server's primary error message, which describe
  // appends in parentheses.
  std::string detail;
};

// Thin wrapper over a libpq connection it neither opens nor closes; every statement of a run goes
// through one Db, so all of them share the transaction that inRolledBackTransaction began.
class Db {
 public:
  // The connection must stay open for the whole life of the Db.
  explicit Db(PGconn* conn) : conn_(conn) {}

  // Rows as text; throws with the server's message when the statement fails.
  std::vector<std::vector<std::string>> must(const std::string& sql,
                                             const std::vector<std::string>& params = {}) {
    // Parameters bind as text to $1..$n, and parameterized execution accepts only one statement
    // per call.
    PGresult* r = run(sql, params);
    const ExecStatusType st = PQresultStatus(r);
    // Both statuses are success: TUPLES_OK for queries, COMMAND_OK for statements such as begin or
    // insert that return no rows.
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      // The message lives inside the result, so it is copied before PQclear frees it.
      const std::string text = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(text + "in: " + sql);
    }
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
      auto& row = rows.emplace_back();
      // PQgetvalue gives an empty string for a null, so null and empty text look the same in these
      // rows; membersTable relies on this to detect a lookup that found nothing.
      for (int k = 0; k < PQnfields(r); ++k) row.emplace_back(PQgetvalue(r, i, k));
    }
    PQclear(r);
    return rows;
  }

  // Several statements without parameters in one round trip.
  void script(const std::string& sql) {
    // PQexec is used because the strings from enter, leave and probe hold two statements. libpq
    // stops at the first failing statement and returns its error, so a failure anywhere in the
    // script throws.
    PGresult* r = PQexec(conn_, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    // The message is read before PQclear, because it is owned by the result.
    const std::string text = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!ok) throw std::runtime_error(text + "in: " + sql);
  }

  std::string literal(const std::string& value) {
    // The returned text is already wrapped in single quotes with embedded quotes escaped, so enter
    // splices the claims JSON into SQL without adding quotes of its own.
    char* quoted = PQescapeLiteral(conn_, value.c_str(), value.size());
    // A null return means escaping failed, and the connection then holds the reason.
    if (quoted == nullptr) throw std::runtime_error(PQerrorMessage(conn_));
    std::string out = quoted;
    // libpq memory must be freed with PQfreemem, so the text is copied into a std::string first.
    PQfreemem(quoted);
    return out;
  }

  // A probe: an error is an outcome, not a failure of the run.
  Outcome attempt(const std::string& sql) {
    // Unlike must, a server error here becomes an Outcome instead of an exception; the transaction
    // stays aborted until probe rolls back to its savepoint.
    PGresult* r = run(sql, {});
    Outcome out;
    switch (PQresultStatus(r)) {
      case PGRES_TUPLES_OK:
        out.ok = true;
        // Only the first column of the first row counts. Example: count(*) "3" is some, "0" is
        // not; a boolean "f" is not, which lets an effect such as select (count(*) = 0) read as
        // yes or no; a null or no row at all is not; and "select 1 from (select fn()) x" gives "1"
        // once the call returned.
        out.some = PQntuples(r) > 0 && !PQgetisnull(r, 0, 0) && std::strcmp(PQgetvalue(r, 0, 0), "0") != 0 &&
                   std::strcmp(PQgetvalue(r, 0, 0), "f") != 0;
        out.detail = out.some ? "" : "no rows";
        break;
      case PGRES_COMMAND_OK:
        out.ok = true;
        // PQcmdTuples is the affected-row count as text, e.g. "1" for a one-row insert and "0"
        // when an update or delete matched no row, so a statement that runs but reaches nothing
        // counts as refused.
        out.some = std::strcmp(PQcmdTuples(r), "0") != 0;
        out.detail = out.some ? "" : "no rows touched";
        break;
      default:
        // The primary message alone is preferred; PQresultErrorField returns null when the result
        // lacks that field, and then the connection's message is used instead.
        out.detail = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)
                         ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)
                         : PQerrorMessage(conn_);
        break;
    }
    PQclear(r);
    return out;
  }

 private:
  // The pointers refer to strings inside params, which outlive the call. Null types let the server
  // infer each parameter's type, null lengths and formats mean text input, and the final 0 asks
  // for text results.
  PGresult* run(const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    // With no params, nParams is 0 and the null or empty values array is never read.
    return PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0);
  }

  // Not owned; Db never clears or closes it.
  PGconn* conn_;
};

// One caller of the matrix, in the order of the expectation strings.
struct Caller {
  // The name printed in failure lines.
  std::string label;
  std::string role;  // the request role: "authenticated" or "anon"
  // Goes into the sub claim and into {me}. Anonymous callers get the uuid of "nobody", for which
  // the fixture inserts no user.
  std::string id;
  // The email claim and {me_email}; empty for the anonymous caller.
  std::string email;
};

// This order fixes callers indices 0 to 5 and so the first six characters of each expectation.
// runAccessMatrix treats callers[0] as the owner, and runReusedTaskIdCheck treats callers[5] as
// the stranger.
constexpr std::array<const char*, 6> kPeople = {"owner", "admin", "member", "observer", "sharer", "stranger"};

// Switches the transaction to the caller's request role and claims.
void enter(Db& db, const Caller& who) {
  // An anonymous caller carries only the role claim. Authenticated callers also get sub, email,
  // aud and the aal1 level, and the extra owner probe in runAccessMatrix depends on that level.
  nlohmann::json claims = {{"role", who.role}};
  if (who.role == "authenticated") {
    claims["sub"] = who.id;
    claims["email"] = who.email;
    claims["aud"] = "authenticated";
    claims["aal"] = "aal1";
  }
  // Any role other than "anon" gets authenticated. Both settings are transaction-local (set local,
  // and set_config's third argument true), so rolling back to the probe savepoint undoes them even
  // when leave never runs.
  db.script(std::string(who.role == "anon" ? "set local role anon" : "set local role authenticated") +
            "; select set_config('request.jwt.claims', " + db.literal(claims.dump()) + ", true)");
}

void leave(Db& db) {
  // Returns to the connection's own role, so the statements after it are not limited by the
  // caller's rights; the claims become empty text instead of being removed.
  db.script("reset role; select set_config('request.jwt.claims', '', true)");
}

// Runs `sql` as `who` (and `effect`, when given, as the superuser after it) in
// a savepoint that is rolled back, so every probe sees the same fixture.
Outcome probe(Db& db, const Caller& who, const std::string& sql, const std::string& effect,
              const std::string& before = {}) {
  // The savepoint name is reused, and it is released at the end, so probes never nest and each
  // starts from the state seed left.
  db.script("savepoint probe");
  // before runs as the connection's role, before the caller's role is set, so it can add a row the
  // caller could not add itself.
  if (!before.empty()) db.script(before);
  enter(db, who);
  // After an error the transaction is aborted and accepts only the rollback, which is why leave
  // and the effect run only when ok.
  Outcome out = db.attempt(sql);
  if (out.ok && !effect.empty()) {
    // Switching back first lets the effect query see rows whatever the caller may see.
    leave(db);
    const Outcome seen = db.attempt(effect);
    // The effect decides instead of the call's own result. Example: pause_time_entry counts as
    // allowed only if the entry's paused_at is set afterwards, so a call that returns a row but
    // changes nothing counts as refused.
    out.some = seen.some;
    out.detail =
        seen.ok ? (seen.some ? "" : "ran without the effect") : "effect check failed: " + seen.detail;
  }
  // Rolling back to the savepoint also works from an aborted state. It undoes the caller's writes,
  // the before row and the set local settings; the release then drops the savepoint.
  db.script("rollback to savepoint probe; release savepoint probe");
  return out;
}

// Built once by seed and only read afterwards; runAccessMatrix copies vars for each probe before
// adding {me}.
struct Fixture {
  // Every placeholder value: fresh ids, derived emails and the link token, the memberships table,
  // and the API key's id and secret.
  Vars vars;
  // Index i matches character i of Cell::expected: seven callers for seven characters.
  std::vector<Caller> callers;  // the six people, then anonymous
};

// Names that get a fresh uuid each run: people, rows and ids to insert.
constexpr std::array<const char*, 38> kFreshIds = {
    "owner",         "admin",         "member",       "observer",     "sharer",        "stranger",
    "nobody",        "team",          "personal",     "list",         "listtask",      "teamtask",
    "note_personal", "note_team",     "note_private", "note_shared",  "trash",         "entry",
    "template",      "team_template", "tt_personal",  "tt_team",      "mail_personal", "mail_team",
    "mail_shared",   "matt_personal", "matt_team",    "att_personal", "att_team",      "att_shared",
    "block",         "banner",        "share",        "share_member", "share_invite",  "new_id",
    "other_team",    "team_invite"};

Vars freshIds(Db& db) {
  // The server makes the uuids in one round trip, with the count passed as $1; for the 38 names
  // this returns 38 rows of uuid text.
  const auto rows = db.must("select gen_random_uuid()::text from generate_series(1, $1::int)",
                            {std::to_string(kFreshIds.size())});
  Vars vars;
  // Row i goes to name i; at() throws if fewer rows came back, which ends the run.
  for (std::size_t i = 0; i < kFreshIds.size(); ++i) vars[kFreshIds[i]] = rows.at(i).at(0);
  for (const char* person : kPeople)
    vars[std::string(person) + "_email"] =
        std::string(person) + "-" + vars[person].substr(0, 8) + "@matrix.test";
  // Uuid text groups hex digits 8-4-4-4-12 with hyphens at 8, 13 and 18, so these three substrings
  // take the first three groups without hyphens. Example: a share uuid "1a2b3c4d-5e6f-4a1b-…"
  // gives the 19-character "tok1a2b3c4d5e6f4a1b".
  vars["token"] =
      "tok" + vars["share"].substr(0, 8) + vars["share"].substr(9, 4) + vars["share"].substr(14, 4);
  return vars;
}

// The membership rows' own table: the public one when it takes user ids,
// else the table behind the public view.
std::string membersTable(Db& db) {
  const auto rows = db.must(
      "select case when c.is_updatable = 'YES' then 'public.team_members'"
      " else (select format('%I.%I', u.table_schema, u.table_name) from information_schema.view_table_usage u"
      "        where u.view_schema = 'public' and u.view_name = 'team_members' limit 1) end"
      " from information_schema.columns c"
      " where c.table_schema = 'public' and c.table_name = 'team_members' and c.column_name = 'user_id'");
  // No row means there is no user_id column; empty text means the subquery's null, which must
  // turns into "".
  if (rows.empty() || rows[0][0].empty()) throw std::runtime_error("no table holds the team memberships");
  return rows[0][0];
}

// Adds an accepted membership unless the team's own start already made it.
void addMember(Db& db, Vars vars, const std::string& team, const std::string& person,
               const std::string& role) {
  // vars is a copy, so t, p, p_email and role never reach seed's map.
  vars["t"] = vars.at(team);
  vars["p"] = vars.at(person);
  vars["p_email"] = vars.at(person + "_email");
  vars["role"] = role;
  // insert … select with not exists writes zero or one row, so the admin who created the team is
  // not duplicated and must still succeeds when creating the team already added that membership.
  db.must(
      fill("insert into {members} (team_id, invited_email, role, status, user_id)"
           " select '{t}', '{p_email}', '{role}', 'accepted', '{p}'"
           " where not exists (select 1 from {members} where team_id = '{t}' and user_id = '{p}')",
           vars));
}

// The people and a team; the team's memberships are added after these.
const char* const kPeopleAndTeam[] = {
    // Stamps as a request makes them: no lock on the clock until the end.
    "select set_config('tamlo.stamp_at_commit', 'on', true)",
    "insert into auth.users (id, email, email_confirmed_at) values"
    " ('{owner}', '{owner_email}', now()), ('{admin}', '{admin_email}', now()),"
    " ('{member}', '{member_email}', now()), ('{observer}', '{observer_email}', now()),"
    " ('{sharer}', '{sharer_email}', now()), ('{stranger}', '{stranger_email}', now())",
    "insert into public.profiles (id, email, display_name, avatar_url) values"
    " ('{owner}', '{owner_email}', 'Owner', 'https://example.org/o.png'),"
    " ('{admin}', '{admin_email}', 'Admin', null), ('{member}', '{member_email}', 'Member', null),"
    " ('{observer}', '{observer_email}', 'Observer', null), ('{sharer}', '{sharer_email}', 'Sharer', null),"
    " ('{stranger}', '{stranger_email}', 'Stranger', null)"
    " on conflict (id) do update"
    " set email = excluded.email, display_name = excluded.display_name, avatar_url = excluded.avatar_url",
    "insert into public.teams (id, name, created_by) values ('{team}', 'Matrix team', '{admin}')",
};

// The owner's rows: personal, in a shared list, and of the team.
const char* const kOwnersRows[] = {
    "insert into {members} (id, team_id, invited_email, role, status)"
    " values ('{team_invite}', '{team}', '{sharer_email}', 'member', 'pending')",
    "insert into public.todos (user_id, id, parent_id, text, is_list, details, owner_team_id) values"
    " ('{owner}', '{personal}', 'root', 'Personal', false, 'private details', null),"
    " ('{owner}', '{list}', 'root', 'Shared list', true, null, null),"
    " ('{owner}', '{listtask}', '{list}', 'Shared task', false, 'shared details', null),"
    " ('{owner}', '{teamtask}', 'root', 'Team task', false, 'team details', '{team}')",
    "insert into public.todo_notes (user_id, id, todo_id, content, owner_team_id, is_private, author_id)"
    " values ('{owner}', '{note_personal}', '{personal}', 'n', null, false, '{owner}'),"
    " ('{owner}', '{note_team}', '{teamtask}', 'n', '{team}', false, '{owner}'),"
    " ('{owner}', '{note_private}', '{teamtask}', 'n', '{team}', true, '{owner}'),"
    " ('{owner}', '{note_shared}', '{listtask}', 'n', null, false, '{owner}')",
    "insert into public.todo_trash (user_id, id, parent_id) values ('{owner}', '{trash}', 'root')",
    "insert into public.time_entries (id, user_id, task_id, started_at)"
    " values ('{entry}', '{owner}', '{personal}', now())",
    "insert into public.templates (id, user_id, parent_id, text, owner_team_id)"
    " values ('{template}', '{owner}', 'root', 'Template', null),"
    " ('{team_template}', '{owner}', 'root', 'Team', '{team}')",
    "insert into public.template_trash (id, user_id, owner_team_id)"
    " values ('{tt_personal}', '{owner}', null), ('{tt_team}', '{owner}', '{team}')",
    "insert into public.task_mails (id, user_id, task_id, subject)"
    " values ('{mail_personal}', '{owner}', '{personal}', 'personal'),"
    " ('{mail_team}', '{owner}', '{teamtask}', 'team'), ('{mail_shared}', '{owner}', '{listtask}', 'shared')",
    "insert into public.mail_attachments (id, mail_id, user_id, task_id, storage_path, file_name)"
    " values ('{matt_personal}', '{mail_personal}', '{owner}', '{personal}', '{owner}/m/a.pdf', 'a.pdf'),"
    " ('{matt_team}', '{mail_team}', '{owner}', '{teamtask}', '{owner}/m/b.pdf', 'b.pdf')",
    "insert into public.task_mail_reads (mail_id, user_id) values ('{mail_personal}', '{owner}')",
    "insert into public.email_blocklist (id, user_id, address)"
    " values ('{block}', '{owner}', 'spam@example.org')",
    "insert into public.task_attachments (id, user_id, task_id, storage_path, file_name)"
    " values ('{att_personal}', '{owner}', '{personal}', '{owner}/a/p.txt', 'p.txt'),"
    " ('{att_team}', '{owner}', '{teamtask}', '{owner}/a/t.txt', 't.txt'),"
    " ('{att_shared}', '{owner}', '{listtask}', '{owner}/a/s.txt', 's.txt')",
    "insert into public.partner_banners (id, title, cta_url)"
    " values ('{banner}', 'Banner', 'https://example.org/')",
    "insert into public.shared_lists (id, list_id, owner_id, link_token, link_enabled)"
    " values ('{share}', '{list}', '{owner}', '{token}', true)",
    "insert into public.shared_list_members (id, shared_list_id, owner_id, invited_email, member_id, status,"
    " can_view_details, can_create, can_edit)"
    " values ('{share_member}', '{share}', '{owner}', '{sharer_email}', '{sharer}', 'accepted',"
    " true, false, true),"
    " ('{share_invite}', '{share}', '{owner}', '{admin_email}', null, 'pending', true, false, false)",
};

Fixture seed(Db& db) {
  Fixture f;
  // Ids come first because every fixture statement is filled from them, and the members table must
  // be known before any SQL that names {members}.
  f.vars = freshIds(db);
  f.vars["members"] = membersTable(db);
  for (const char* person : kPeople) {
    // Callers are built from vars before any SQL runs; each authenticated caller's id and email
    // are the ones inserted below.
    f.callers.push_back({person, "authenticated", f.vars[person], f.vars[std::string(person) + "_email"]});
  }
  f.callers.push_back({"anonymous", "anon", f.vars["nobody"], ""});
  // Users first, then their profiles, then the team created by the admin. The memberships below
  // refer to that team, so they follow.
  for (const char* sql : kPeopleAndTeam) db.must(fill(sql, f.vars));
  addMember(db, f.vars, "team", "admin", "admin");
  addMember(db, f.vars, "team", "owner", "member");
  addMember(db, f.vars, "team", "member", "member");
  addMember(db, f.vars, "team", "observer", "observer");
  // Runs after the memberships, so the owner is already a team member when rows carrying
  // owner_team_id are written.
  for (const char* sql : kOwnersRows) db.must(fill(sql, f.vars));
  // The owner's API key, made the way a client makes one.
  enter(db, f.callers[0]);
  // Made while acting as the owner, so the key belongs to the owner; its id and api_key columns
  // become {key} and {api_secret}.
  const auto key = db.must("select id::text, api_key from public.create_api_key('matrix')");
  // Back to the connection's role, since the cells' effect queries and later fixture work expect
  // it.
  leave(db);
  // at() throws if the call returned no row, ending the run with one failure line.
  f.vars["key"] = key.at(0).at(0);
  f.vars["api_secret"] = key.at(0).at(1);
  return f;
}

// What each caller may do, in the order owner, team admin, team member, team
// observer, share member, stranger, anonymous: 'y' when the probe returns or
// touches a row (or, with an effect, the effect is there), '-' when it is
// refused or reaches nothing. {me} and {me_email} are the caller's own.
struct Cell {
  // A label starting with a table name and a colon, or "rpc " and a procedure name; subjectOf
  // parses it for the coverage check.
  const char* what;
  // Seven characters; character i belongs to callers[i]. Only 'y' means allowed, and any other
  // character means refused.
  const char* expected;
  // Filled separately for each caller, so {me} and {me_email} differ per probe.
  const char* sql;
  // Empty means the statement's own result decides; otherwise this query, run as the connection's
  // role, decides.
  const char* effect = "";
};

// Each cell is probed eight times, once for each caller and once for the owner at aal1. {new_id}
// can be reused across cells and callers because every probe is rolled back.
const Cell kCells[] = {
    // Task rows: own rows, team rows for the team, shared rows for the share member.
    {"todos: read a personal task", "y------",
     "select count(*) from public.todos where user_id = '{owner}' and id = '{personal}'"},
    {"todos: read a team task", "yyyy---",
     "select count(*) from public.todos where user_id = '{owner}' and id = '{teamtask}'"},
    {"todos: read a task of a shared list", "y---y--",
     "select count(*) from public.todos where user_id = '{owner}' and id = '{listtask}'"},
    {"todos: rename a personal task", "y------",
     "update public.todos set text = 'x' where user_id = '{owner}' and id = '{personal}'"},
    {"todos: rename a team task", "yyy----",
     "update public.todos set text = 'x' where user_id = '{owner}' and id = '{teamtask}'"},
    {"todos: rename a task of a shared list", "y---y--",
     "update public.todos set text = 'x' where user_id = '{owner}' and id = '{listtask}'"},
    {"todos: move a task out of a shared list", "y------",
     "update public.todos set parent_id = 'root' where user_id = '{owner}' and id = '{listtask}'"},
    {"todos: give a personal task to the team", "y------",
     "update public.todos set owner_team_id = '{team}' where user_id = '{owner}' and id = '{personal}'"},
    {"todos: take a team task out of the team", "y------",
     "update public.todos set owner_team_id = null where user_id = '{owner}' and id = '{teamtask}'"},
    {"todos: delete a personal task", "y------",
     "delete from public.todos where user_id = '{owner}' and id = '{personal}'"},
    {"todos: delete a team task", "yyy----",
     "delete from public.todos where user_id = '{owner}' and id = '{teamtask}'"},
    {"todos: delete a task of a shared list", "y------",
     "delete from public.todos where user_id = '{owner}' and id = '{listtask}'"},
    {"todos: add an own task", "yyyyyy-",
     "insert into public.todos (user_id, id, parent_id) values ('{me}', '{new_id}', 'root')"},
    {"todos: add a task to the owner's tree", "y------",
     "insert into public.todos (user_id, id, parent_id) values ('{owner}', '{new_id}', 'root')"},
    {"todos: add an own task to the team", "yyy----",
     "insert into public.todos (user_id, id, parent_id, owner_team_id) values ('{me}', '{new_id}', 'root', "
     "'{team}')"},
    {"todos: add a team task to the owner's tree", "yyy----",
     "insert into public.todos (user_id, id, parent_id, owner_team_id)"
     " values ('{owner}', '{new_id}', 'root', '{team}')"},

    // Notes: the writer's; the team reads the team's but the private ones.
    {"todo_notes: read a personal note", "y------",
     "select count(*) from public.todo_notes where id = '{note_personal}'"},
    {"todo_notes: read a team note", "yyy----",
     "select count(*) from public.todo_notes where id = '{note_team}'"},
    {"todo_notes: read a private team note", "y------",
     "select count(*) from public.todo_notes where id = '{note_private}'"},
    {"todo_notes: read a note of a shared task", "y---y--",
     "select count(*) from public.todo_notes where id = '{note_shared}'"},
    {"todo_notes: edit the owner's team note", "y------",
     "update public.todo_notes set content = 'x' where user_id = '{owner}' and id = '{note_team}'"},
    {"todo_notes: add an own note to a team task", "yyy----",
     "insert into public.todo_notes (user_id, id, todo_id, content, owner_team_id, author_id)"
     " values ('{me}', '{new_id}', '{teamtask}', 'x', '{team}', '{me}')"},
    {"todo_notes: add a note to a task of a shared list", "y---y--",
     "insert into public.todo_notes (user_id, id, todo_id, content, author_id)"
     " values ('{owner}', '{new_id}', '{listtask}', 'x', '{me}')"},
    {"todo_notes: delete a personal note", "y------",
     "delete from public.todo_notes where user_id = '{owner}' and id = '{note_personal}'"},

    // Own rows only.
    {"todo_trash: read the owner's trash", "y------",
     "select count(*) from public.todo_trash where id = '{trash}'"},
    {"todo_trash: add to own trash", "yyyyyy-",
     "insert into public.todo_trash (user_id, id, parent_id) values ('{me}', '{new_id}', 'root')"},
    {"todo_trash: add to the owner's trash", "y------",
     "insert into public.todo_trash (user_id, id, parent_id) values ('{owner}', '{new_id}', 'root')"},
    {"todo_trash: delete from the owner's trash", "y------",
     "delete from public.todo_trash where user_id = '{owner}' and id = '{trash}'"},
    {"time_entries: read the owner's entry", "y------",
     "select count(*) from public.time_entries where id = '{entry}'"},
    {"time_entries: add an own entry", "yyyyyy-",
     "insert into public.time_entries (id, user_id, task_id, started_at) values ('{new_id}', '{me}', 't', "
     "now())"},
    {"time_entries: add an entry for the owner", "y------",
     "insert into public.time_entries (id, user_id, task_id, started_at)"
     " values ('{new_id}', '{owner}', 't', now())"},
    {"time_entries: edit the owner's entry", "y------",
     "update public.time_entries set comment = 'x' where id = '{entry}'"},
    {"time_entries: delete the owner's entry", "y------",
     "delete from public.time_entries where id = '{entry}'"},
    {"rpc start_time_entry of an own timer", "yyyyyy-",
     "select count(*) from public.start_time_entry(jsonb_build_object("
     "'id', '{new_id}', 'user_id', '{me}', 'task_id', 't', 'started_at', now()))"},
    {"rpc start_time_entry for the owner", "y------",
     "select count(*) from public.start_time_entry(jsonb_build_object("
     "'id', '{new_id}', 'user_id', '{owner}', 'task_id', 't', 'started_at', now()))"},
    {"rpc pause_time_entry of the owner's entry", "y------",
     "select count(*) from public.pause_time_entry('{entry}', now(), 0)",
     "select count(*) from public.time_entries where id = '{entry}' and paused_at is not null"},
    {"rpc stop_time_entry of the owner's entry", "y------",
     "select count(*) from public.stop_time_entry('{entry}', now() + interval '1 hour')",
     "select count(*) from public.time_entries where id = '{entry}' and stopped_at is not null"},

    // Templates follow the task rows' rules.
    {"templates: read a personal template", "y------",
     "select count(*) from public.templates where id = '{template}'"},
    {"templates: read a team template", "yyyy---",
     "select count(*) from public.templates where id = '{team_template}'"},
    {"templates: edit a team template", "yyy----",
     "update public.templates set text = 'x' where id = '{team_template}'"},
    {"templates: add an own template", "yyyyyy-",
     "insert into public.templates (id, user_id, parent_id) values ('{new_id}', '{me}', 'root')"},
    {"templates: add an own template to the team", "yyy----",
     "insert into public.templates (id, user_id, parent_id, owner_team_id)"
     " values ('{new_id}', '{me}', 'root', '{team}')"},
    {"templates: delete a personal template", "y------",
     "delete from public.templates where id = '{template}'"},
    {"template_trash: read a personal row", "y------",
     "select count(*) from public.template_trash where id = '{tt_personal}'"},
    {"template_trash: read a team row", "yyyy---",
     "select count(*) from public.template_trash where id = '{tt_team}'"},
    {"template_trash: edit a team row", "yyy----",
     "update public.template_trash set position = 3 where id = '{tt_team}'"},
    {"template_trash: add an own row", "yyyyyy-",
     "insert into public.template_trash (id, user_id) values ('{new_id}', '{me}')"},

    // Mail: written by the server; the owner, and the writers of a team task, read it.
    {"task_mails: read a personal task's mail", "y------",
     "select count(*) from public.task_mails where id = '{mail_personal}'"},
    {"task_mails: read a team task's mail", "yyy----",
     "select count(*) from public.task_mails where id = '{mail_team}'"},
    {"task_mails: read a shared task's mail", "y------",
     "select count(*) from public.task_mails where id = '{mail_shared}'"},
    {"task_mails: mark a personal task's mail read", "y------",
     "update public.task_mails set read_at = now() where id = '{mail_personal}'"},
    {"task_mails: remove a team task's mail", "y------",
     "update public.task_mails set is_deleted = true where id = '{mail_team}'"},
    {"task_mails: change a mail's subject", "-------",
     "update public.task_mails set subject = 'x' where id = '{mail_personal}'"},
    {"task_mails: add a mail", "-------",
     "insert into public.task_mails (user_id, task_id, subject) values ('{me}', '{personal}', 'x')"},
    {"task_mails: delete a personal task's mail", "y------",
     "delete from public.task_mails where id = '{mail_personal}'"},
    {"mail_attachments: read a personal mail's file", "y------",
     "select count(*) from public.mail_attachments where id = '{matt_personal}'"},
    {"mail_attachments: read a team mail's file", "yyy----",
     "select count(*) from public.mail_attachments where id = '{matt_team}'"},
    {"mail_attachments: add a file", "-------",
     "insert into public.mail_attachments (mail_id, user_id, task_id, storage_path, file_name)"
     " values ('{mail_personal}', '{me}', '{personal}', '{me}/x', 'x')"},
    {"mail_attachments: delete a personal mail's file", "y------",
     "delete from public.mail_attachments where id = '{matt_personal}'"},
    {"task_mail_reads: read the owner's read mark", "y------",
     "select count(*) from public.task_mail_reads where mail_id = '{mail_personal}'"},
    {"task_mail_reads: mark a team task's mail read", "yyy----",
     "insert into public.task_mail_reads (mail_id, user_id) values ('{mail_team}', '{me}')"},
    {"task_mail_reads: mark a shared task's mail read", "y------",
     "insert into public.task_mail_reads (mail_id, user_id) values ('{mail_shared}', '{me}')"},
    {"task_mail_reads: delete the owner's read mark", "y------",
     "delete from public.task_mail_reads where mail_id = '{mail_personal}'"},
    {"email_blocklist: read the owner's list", "y------",
     "select count(*) from public.email_blocklist where id = '{block}'"},
    {"email_blocklist: block a sender for oneself", "yyyyyy-",
     "insert into public.email_blocklist (user_id, address) values ('{me}', 'x@example.org')"},
    {"email_blocklist: block a sender for the owner", "y------",
     "insert into public.email_blocklist (user_id, address) values ('{owner}', 'x@example.org')"},
    {"email_blocklist: unblock the owner's sender", "y------",
     "delete from public.email_blocklist where id = '{block}'"},

    // Files of tasks: the owner's; a team task's for its writers; a shared task's with details.
    {"task_attachments: read a personal task's file", "y------",
     "select count(*) from public.task_attachments where id = '{att_personal}'"},
    {"task_attachments: read a team task's file", "yyy----",
     "select count(*) from public.task_attachments where id = '{att_team}'"},
    {"task_attachments: read a shared task's file", "y---y--",
     "select count(*) from public.task_attachments where id = '{att_shared}'"},
    {"task_attachments: add an own file", "yyyyyy-",
     "insert into public.task_attachments (user_id, task_id, storage_path, file_name)"
     " values ('{me}', '{personal}', '{me}/x', 'x')"},
    {"task_attachments: add a file to the owner's task", "y------",
     "insert into public.task_attachments (user_id, task_id, storage_path, file_name)"
     " values ('{owner}', '{personal}', '{owner}/x', 'x')"},
    {"task_attachments: name a team task's file of the owner's folder", "yyy----",
     "insert into public.task_attachments (user_id, task_id, storage_path, file_name)"
     " values ('{me}', '{teamtask}', '{owner}/{teamtask}/t.txt', 't.txt')"},
    {"task_attachments: name a personal task's file of the owner's folder", "y------",
     "insert into public.task_attachments (user_id, task_id, storage_path, file_name)"
     " values ('{me}', '{teamtask}', '{owner}/{personal}/p.txt', 'p.txt')"},
    {"task_attachments: delete a team task's file", "y------",
     "delete from public.task_attachments where id = '{att_team}'"},

    // API keys: read by their owner, changed only through the procedures.
    {"api_keys: read the owner's key", "y------", "select count(*) from public.api_keys where id = '{key}'"},
    {"api_keys: add a key", "-------",
     "insert into public.api_keys (user_id, name, prefix) values ('{me}', 'x', 'x')"},
    {"api_keys: rename the owner's key", "-------",
     "update public.api_keys set name = 'x' where id = '{key}'"},
    {"api_keys: delete the owner's key", "-------", "delete from public.api_keys where id = '{key}'"},

    // Profiles: own, and of people sharing a team; only the settings columns change.
    {"profiles: read the owner's profile", "yyyy---",
     "select count(*) from public.profiles where id = '{owner}'"},
    {"profiles: read the profile of a pending invitee", "----y--",
     "select count(*) from public.profiles where id = '{sharer}'"},
    {"profiles: rename the owner", "y------",
     "update public.profiles set display_name = 'x' where id = '{owner}'"},
    {"profiles: change the owner's address", "-------",
     "update public.profiles set email = 'x@example.org' where id = '{owner}'"},
    {"profiles: change the owner's settings", "y------",
     "update public.profiles set settings_theme_mode = 'dark', settings_locale = 'de' where id = '{owner}'"},
    {"profiles: switch the owner's second factor flag", "-------",
     "update public.profiles set mfa_enabled = true where id = '{owner}'"},
    {"profiles: add an own profile", "-------",
     "insert into public.profiles (id, email) values ('{me}', 'x@example.org')"},
    {"profiles: delete the owner's profile", "-------", "delete from public.profiles where id = '{owner}'"},

    // Teams: members read, admins change; anyone starts a team of their own.
    {"teams: read the team", "yyyy---", "select count(*) from public.teams where id = '{team}'"},
    {"teams: rename the team", "-y-----", "update public.teams set name = 'x' where id = '{team}'"},
    {"teams: delete the team", "-y-----", "delete from public.teams where id = '{team}'"},
    {"teams: start an own team", "yyyyyy-",
     "insert into public.teams (id, name, created_by) values ('{new_id}', 'x', '{me}')"},
    {"teams: start a team in someone else's name", "-------",
     "insert into public.teams (id, name, created_by) values ('{new_id}', 'x', '{nobody}')"},
    {"team_members: read a membership", "yyyy---",
     "select count(*) from public.team_members where team_id = '{team}' and user_id = '{member}'"},
    {"team_members: read an invitation", "yyyyy--",
     "select count(*) from public.team_members where id = '{team_invite}'"},
    {"team_members: accept an invitation", "----y--",
     "update public.team_members set status = 'accepted' where id = '{team_invite}'"},
    {"team_members: decline an invitation", "----y--",
     "update public.team_members set status = 'declined' where id = '{team_invite}'"},
    {"team_members: invite someone", "-y-----",
     "insert into public.team_members (team_id, invited_email, role, status)"
     " values ('{team}', 'new-{new_id}@matrix.test', 'member', 'pending')"},
    {"team_members: make the member an admin", "-y-----",
     "update public.team_members set role = 'admin' where team_id = '{team}' and user_id = '{member}'"},
    {"team_members: make oneself an admin", "-y-----",
     "update public.team_members set role = 'admin' where team_id = '{team}' and user_id = '{me}'"},
    {"team_members: the member leaves", "-yy----",
     "update public.team_members set status = 'left' where team_id = '{team}' and user_id = '{member}'"},
    {"team_members: remove the member", "-y-----",
     "delete from public.team_members where team_id = '{team}' and user_id = '{member}'"},
    {"team_members: join as an accepted admin", "-------",
     "insert into public.team_members (team_id, invited_email, role, status)"
     " values ('{team}', 'join-{new_id}@matrix.test', 'admin', 'accepted')"},

    {"team_membership_changes: read the member's row", "--y----",
     "select count(*) from public.team_membership_changes where user_id = '{member}' and id = '{team}'"},
    {"team_membership_changes: write one's own row", "-------",
     "insert into public.team_membership_changes (user_id, id) values ('{me}', '{new_id}')"},
    {"team_membership_changes: touch one's own row", "-------",
     "update public.team_membership_changes set updated_at = now() where user_id = '{me}'"},
    {"team_membership_changes: remove one's own row", "-------",
     "delete from public.team_membership_changes where user_id = '{me}'"},

    // Shared lists: the owner manages; the share member reads and answers.
    {"shared_lists: read the share", "y---y--",
     "select count(*) from public.shared_lists where id = '{share}'"},
    {"shared_lists: switch the link off", "y------",
     "update public.shared_lists set link_enabled = false where id = '{share}'"},
    {"shared_lists: delete the share", "y------", "delete from public.shared_lists where id = '{share}'"},
    {"shared_lists: share an own list", "yyyyyy-",
     "insert into public.shared_lists (owner_id, list_id) values ('{me}', '{new_id}')"},
    {"shared_lists: share a list in the owner's name", "y------",
     "insert into public.shared_lists (owner_id, list_id) values ('{owner}', '{new_id}')"},
    {"shared_list_members: read the share member's row", "y---y--",
     "select count(*) from public.shared_list_members where id = '{share_member}'"},
    {"shared_list_members: read a pending invitation", "yy-----",
     "select count(*) from public.shared_list_members where id = '{share_invite}'"},
    {"shared_list_members: the share member leaves", "----y--",
     "update public.shared_list_members set status = 'left' where id = '{share_member}'"},
    {"shared_list_members: raise the share member's rights", "y------",
     "update public.shared_list_members set can_create = true where id = '{share_member}'"},
    {"shared_list_members: accept the pending invitation", "-y-----",
     "update public.shared_list_members set status = 'accepted', member_id = '{me}' where id = "
     "'{share_invite}'"},
    {"shared_list_members: invite someone", "y------",
     "insert into public.shared_list_members (shared_list_id, owner_id, invited_email, status)"
     " values ('{share}', '{owner}', 'new-{new_id}@matrix.test', 'pending')"},
    {"shared_list_members: join the share as accepted", "-------",
     "insert into public.shared_list_members (shared_list_id, owner_id, invited_email, member_id, status)"
     " values ('{share}', '{owner}', '{me_email}', '{me}', 'accepted')"},
    {"shared_list_members: remove the share member", "y------",
     "delete from public.shared_list_members where id = '{share_member}'"},

    // Banners: everyone reads, nobody writes.
    {"partner_banners: read", "yyyyyyy", "select count(*) from public.partner_banners where id = '{banner}'"},
    {"partner_banners: add", "-------",
     "insert into public.partner_banners (title, cta_url) values ('x', 'https://example.org/')"},
    {"partner_banners: edit", "-------",
     "update public.partner_banners set title = 'x' where id = '{banner}'"},
    {"partner_banners: delete", "-------", "delete from public.partner_banners where id = '{banner}'"},

    // Procedures clients call.
    {"rpc get_team_member_profiles", "yyyy---",
     "select count(*) from public.get_team_member_profiles('{team}')"},
    {"rpc get_team_member_profiles names no pending invitee", "-------",
     "select count(*) from public.get_team_member_profiles('{team}') where user_id = '{sharer}'"},
    {"rpc get_shared_list_by_token with the link's token", "yyyyyyy",
     "select count(*) from public.get_shared_list_by_token('{token}')"},
    {"rpc get_shared_list_by_token with another token", "-------",
     "select count(*) from public.get_shared_list_by_token('{new_id}')"},
    {"rpc get_shared_list_tree", "y---y--",
     "select count(*) from public.get_shared_list_tree('{list}', '{owner}')"},
    {"rpc push_shared_list_nodes edits a task", "y---y--",
     "select 1 from (select public.push_shared_list_nodes('{list}', '{owner}',"
     " '[{\"id\": \"{listtask}\", \"parent_id\": \"{list}\", \"text\": \"pushed\"}]'::jsonb)) x",
     "select count(*) from public.todos where user_id = '{owner}' and id = '{listtask}' and text = 'pushed'"},
    {"rpc push_shared_list_nodes adds a task", "y------",
     "select 1 from (select public.push_shared_list_nodes('{list}', '{owner}',"
     " '[{\"id\": \"{new_id}\", \"parent_id\": \"{list}\", \"text\": \"new\"}]'::jsonb)) x",
     "select count(*) from public.todos where user_id = '{owner}' and id = '{new_id}'"},
    {"rpc push_shared_list_rows edits a task", "y---y--",
     "select 1 from (select public.push_shared_list_rows('{list}', '{owner}',"
     " '[{\"row\": {\"id\": \"{listtask}\", \"parent_id\": \"{list}\", \"text\": \"pushed\"},"
     " \"base\": {\"text\": \"Shared task\"}}]'::jsonb)) x",
     "select count(*) from public.todos where user_id = '{owner}' and id = '{listtask}' and text = 'pushed'"},
    {"rpc push_shared_list_rows adds a task", "y------",
     "select 1 from (select public.push_shared_list_rows('{list}', '{owner}',"
     " '[{\"row\": {\"id\": \"{new_id}\", \"parent_id\": \"{list}\", \"text\": \"new\"}}]'::jsonb)) x",
     "select count(*) from public.todos where user_id = '{owner}' and id = '{new_id}'"},
    {"rpc api_lists with the owner's key", "yyyyyyy",
     "select count(*) from public.api_lists('{api_secret}')"},
    {"rpc api_lists with another key", "-------", "select count(*) from public.api_lists('{new_id}')"},
    {"rpc get_user_avatar of the owner", "yyyyy--", "select count(*) from public.get_user_avatar('{owner}')"},
    {"rpc get_mail_address of a personal task", "y------",
     "select count(a) from (select public.get_mail_address('{personal}') a) x"},
    {"rpc get_pending_shared_invitations", "-y-----",
     "select count(*) from public.get_pending_shared_invitations()"},
    {"rpc get_shared_list_owners", "----y--", "select count(*) from public.get_shared_list_owners()"},
    {"rpc create_api_key", "yyyyyy-", "select count(*) from public.create_api_key('x')"},
    {"rpc rotate_api_key of the owner's key", "y------",
     "select count(*) from public.rotate_api_key('{key}')"},
    {"rpc revoke_api_key of the owner's key", "y------",
     "select 1 from (select public.revoke_api_key('{key}')) x",
     "select count(*) from public.api_keys where id = '{key}' and revoked_at is not null"},
    {"rpc import_user_tables replaces the owner's tasks", "y------",
     "select 1 from (select public.import_user_tables("
     "'{\"todos\": [{\"id\": \"imported\", \"parent_id\": \"root\"}]}'::jsonb, 'matrix')) x",
     "select (count(*) = 0) from public.todos where user_id = '{owner}' and id = '{personal}'"
     " and not is_deleted"},
    {"rpc push_template_row edits a team template", "yyy----",
     "select 1 from (select public.push_template_row('templates', '{\"id\": \"{team_template}\","
     " \"user_id\": \"{owner}\", \"text\": \"pushed\", \"rev\": \"m\"}'::jsonb, array['text'], null)) x",
     "select count(*) from public.templates where id = '{team_template}' and text = 'pushed'"},
    {"rpc push_template_row adds an own template", "yyyyyy-",
     "select 1 from (select public.push_template_row('templates', '{\"id\": \"{new_id}\","
     " \"user_id\": \"{me}\", \"parent_id\": null, \"rev\": \"m\"}'::jsonb, array['parent_id'], null)) x",
     "select count(*) from public.templates where id = '{new_id}' and user_id = '{me}'"},
    {"rpc push_template_row over a stale base writes nothing", "y------",
     "select 1 from (select public.push_template_row('templates', '{\"id\": \"{template}\","
     " \"user_id\": \"{owner}\", \"text\": \"stale\", \"rev\": \"m\"}'::jsonb, array['text'], 'old')) x",
     "select count(*) from public.templates where id = '{template}' and text = 'Template'"},
};

// The before statement of the extra owner probe: it gives the owner a verified totp factor while
// the token still says aal1. It is inserted as the connection's role.
const char* const kVerifiedFactor =
    "insert into auth.mfa_factors (id, user_id, factor_type, status, created_at, updated_at, secret)"
    " values ('{new_id}', '{owner}', 'totp', 'verified', now(), now(), 'sealed')";

// The table or procedure a cell is about: "todos: …" or "rpc name …".
std::string subjectOf(const Cell& cell) {
  const std::string what = cell.what;
  // For "rpc create_api_key", find returns npos, the subtraction wraps to a huge length, and
  // substr takes the rest: "create_api_key".
  if (what.rfind("rpc ", 0) == 0) return what.substr(4, what.find(' ', 4) - 4);
  // A label with no colon yields the whole label.
  return what.substr(0, what.find(':'));
}

// Every table and procedure a client role reaches has its cells: a new one
// without them is named, so its rules are decided, not forgotten.
void checkCoverage(Db& db, std::vector<std::string>& failures) {
  std::set<std::string> covered;
  // The set collapses the many cells that share a subject.
  for (const Cell& cell : kCells) covered.insert(subjectOf(cell));
  // Lists public tables, views, partitioned tables, materialized views and foreign tables on which
  // either client role holds any of the four privileges (a comma list is true if any one is held),
  // plus public functions either role may execute. Trigger functions are left out because clients
  // do not call them, and union removes duplicate names such as overloads.
  const auto reached = db.must(
      "select c.relname::text from pg_class c"
      " where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'v', 'p', 'm', 'f')"
      "   and (has_table_privilege('anon', c.oid, 'select, insert, update, delete')"
      "        or has_table_privilege('authenticated', c.oid, 'select, insert, update, delete'))"
      " union"
      " select p.proname::text from pg_proc p"
      " where p.pronamespace = 'public'::regnamespace and p.prorettype <> 'trigger'::regtype"
      "   and (has_function_privilege('anon', p.oid, 'execute')"
      "        or has_function_privilege('authenticated', p.oid, 'execute'))");
  for (const auto& row : reached) {
    // Only reachable names without cells are reported; a cell whose table or function no longer
    // exists is not reported here.
    if (!covered.contains(row.at(0)))
      failures.push_back("public." + row[0] + " is reachable by clients but has no cells");
  }
}

std::string describe(const Cell& cell, const Caller& who, bool expected, const Outcome& got) {
  // Example: "teams: rename the team | member: expected refused, got allowed".
  std::string line = std::string(cell.what) + " | " + who.label + ": expected " +
                     (expected ? "allowed" : "refused") + ", got " + (got.some ? "allowed" : "refused");
  // The reason, such as "no rows touched" or a server message, is added only when there is one.
  if (!got.detail.empty()) line += " (" + got.detail + ")";
  return line;
}

// Runs `body` inside one transaction that is always rolled back.
template <typename Body>
std::vector<std::string> inRolledBackTransaction(PGconn* conn, Body body) {
  std::vector<std::string> failures;
  // Failures come only through body and this catch; seed runs inside the try, so a broken fixture
  // becomes one line instead of an exception.
  Db db(conn);
  try {
    db.must("begin");
    Fixture f = seed(db);
    body(db, f, failures);
  } catch (const std::exception& e) {
    // Failures found before the throw are kept, so a partial run still reports them.
    failures.push_back(std::string("the run stopped: ") + e.what());
  }
  // Rollback is sent on every path and its result discarded. The connection is left with no open
  // transaction, so both entry points can run one after the other on it.
  PQclear(PQexec(conn, "rollback"));
  return failures;
}

}  // namespace

std::vector<std::string> runAccessMatrix(PGconn* conn) {
  // Coverage gaps and every mismatched probe go into the same failures list.
  return inRolledBackTransaction(conn, [](Db& db, const Fixture& f, std::vector<std::string>& failures) {
    checkCoverage(db, failures);
    for (const Cell& cell : kCells) {
      for (std::size_t i = 0; i < f.callers.size(); ++i) {
        const Caller& who = f.callers[i];
        // A fresh copy for each probe keeps {me} from leaking between callers.
        Vars vars = f.vars;
        vars["me"] = who.id;
        vars["me_email"] = who.email;
        // An empty effect fills to an empty string, so probe skips the effect step.
        const Outcome got = probe(db, who, fill(cell.sql, vars), fill(cell.effect, vars));
        // Character i of the expectation belongs to callers[i].
        const bool expected = cell.expected[i] == 'y';
        if (got.some != expected) failures.push_back(describe(cell, who, expected, got));
      }
      // The owner with a verified second factor but a password-only token
      // reaches what an anonymous caller reaches, nothing more.
      Caller aal1 = f.callers[0];
      // A copy of the owner with only the label changed, so the failure line shows which probe
      // failed.
      aal1.label = "owner at aal1 with a verified factor";
      Vars vars = f.vars;
      vars["me"] = aal1.id;
      vars["me_email"] = aal1.email;
      const Outcome got =
          probe(db, aal1, fill(cell.sql, vars), fill(cell.effect, vars), fill(kVerifiedFactor, vars));
      // The last column is the anonymous caller's (index 6), which is what this probe must match.
      const bool expected = cell.expected[f.callers.size() - 1] == 'y';
      if (got.some != expected) failures.push_back(describe(cell, aal1, expected, got));
    }
  });
}

std::vector<std::string> runReusedTaskIdCheck(PGconn* conn) {
  return inRolledBackTransaction(conn, [](Db& db, const Fixture& f, std::vector<std::string>& failures) {
    // Index 5 is the stranger by kPeople's order.
    const Caller& stranger = f.callers[5];
    // The stranger starts a team and files a task under the owner's task id.
    enter(db, stranger);
    // Inserted while acting as the stranger, as the "teams: start an own team" cell allows.
    db.must(
        fill("insert into public.teams (id, name, created_by) values ('{other_team}', 'Reuse', '{stranger}')",
             f.vars));
    leave(db);
    // The membership is added as the connection's role, and skipped if creating the team already
    // made one for the stranger.
    addMember(db, f.vars, "other_team", "stranger", "admin");
    enter(db, stranger);
    // The stranger's own task under the stranger's team, using the owner's personal task id.
    db.must(
        fill("insert into public.todos (user_id, id, parent_id, owner_team_id)"
             " values ('{stranger}', '{personal}', 'root', '{other_team}')",
             f.vars));
    // Each of these tables holds a seeded row for the owner's personal task, so each should show
    // none of it to the stranger.
    for (const char* table : {"task_mails", "mail_attachments", "task_attachments"}) {
      // Counts run while still acting as the stranger; must returns the count as text.
      const auto rows = db.must(fill(std::string("select count(*) from public.") + table +
                                         " where task_id = '{personal}' and user_id = '{owner}'",
                                     f.vars));
      // Anything other than "0" means the stranger sees the owner's rows through the reused id.
      if (rows.at(0).at(0) != "0") {
        failures.push_back(std::string(table) + ": the stranger reads " + rows[0][0] +
                           " of the owner's rows through a team task with the same id");
      }
    }
    // If a must above throws, this is never reached; the wrapper's rollback still ends the
    // stranger's transaction-local role.
    leave(db);
  });
}

}  // namespace tamlo::hosted_test
