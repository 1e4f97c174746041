/*
 * Reads recorded row changes from internal.realtime_changes in sequence order and hands each
 * non-empty batch to the sink. start() uses a short-lived blocking connection to read the current
 * counter and the tables that carry the realtime_capture trigger, then opens a LISTEN connection
 * and two GLib timers. Notifications and the one-second poll both go through wake(), which keeps
 * at most one fetch outstanding and records a wake that arrives meanwhile. received() advances
 * lastSeq_ and fetches again straight after every non-empty batch, so a backlog drains batch after
 * batch until a fetch comes back empty. Pool callbacks hold a weak reference to alive_, so a
 * result that arrives after destruction is ignored.
 */
#include "realtime_feed.h"

#include <glib-unix.h>

#include "log.h"

namespace tamlo::server::realtime {

namespace {

// Changes per fetch: a backlog of 1200 changes drains as 500, 500, 200 and then one empty fetch,
// each fetch sent as soon as the previous one is delivered.
constexpr int kBatch = 500;
// The poll interval bounds how late a change can be when a notification is lost or LISTEN could
// not be set up.
constexpr guint kPollMs = 1000;
// How often already-delivered rows are deleted.
constexpr guint kCleanupSeconds = 60;

// Old rows carry only the primary key unless the table keeps whole old rows
// (REPLICA IDENTITY FULL); filters and rights still judge the whole image.
// A table's columns are listed once per batch, not once per change (kept
// materialized: inlined, the planner lists them again for every change).
constexpr const char* kFetch = R"sql(
with batch as (
  select c.* from internal.realtime_changes c
   where c.seq > $1::bigint
   order by c.seq
   limit $2::int
), shapes as materialized (
  select b.table_name, cl.relreplident,
         (select json_agg(json_build_object('name', a.attname, 'type', t.typname) order by a.attnum)
            from pg_catalog.pg_attribute a join pg_catalog.pg_type t on t.oid = a.atttypid
           where a.attrelid = cl.oid and a.attnum > 0 and not a.attisdropped) as columns
    from (select distinct table_name from batch) b
    join pg_catalog.pg_class cl on cl.oid = to_regclass('public.' || quote_ident(b.table_name))
)
select c.seq, c.table_name, c.type,
       coalesce(c.record, c.old_record)::text,
       json_build_object(
         'type', c.type, 'table', c.table_name, 'schema', 'public',
         'record', coalesce(c.record, '{}'::jsonb),
         'old_record', case when c.old_record is null then '{}'::jsonb
                            when s.relreplident = 'f' then c.old_record else c.row_key end,
         'columns', s.columns,
         'commit_timestamp', to_char(c.committed_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
         'errors', null)::text
  from batch c
  join shapes s on s.table_name = c.table_name
 order by c.seq)sql";

}  // namespace

// Nothing connects here; the feed only reads once start() has run.
ChangeFeed::ChangeFeed(std::string conninfo, PgPool& pool, Sink sink)
    : conninfo_(std::move(conninfo)), pool_(pool), sink_(std::move(sink)) {}

// The pool callbacks hold only a weak_ptr to alive_, which expires when this object's alive_
// member is destroyed, so a late result is dropped. Each GLib source is removed so none fires on a
// destroyed object; zero means it was never added or has already removed itself.
ChangeFeed::~ChangeFeed() {
  *alive_ = false;
  if (listenWatch_ != 0) g_source_remove(listenWatch_);
  if (pollTimer_ != 0) g_source_remove(pollTimer_);
  if (cleanupTimer_ != 0) g_source_remove(cleanupTimer_);
  if (listener_ != nullptr) PQfinish(listener_);
}

// Returns an error text, or nothing once listening and polling are set up. Reading the counter
// first makes the feed begin after everything committed so far, so earlier changes are never
// delivered.
std::optional<std::string> ChangeFeed::start() {
  std::string error;
  PGconn* conn = connectBlocking(conninfo_, error);
  if (conn == nullptr) return "realtime: " + error;
  PgResultPtr last(PQexec(conn, "select last_seq from internal.realtime_counter"));
  // Exactly one counter row is required; anything else fails start.
  if (PQresultStatus(last.get()) != PGRES_TUPLES_OK || PQntuples(last.get()) != 1) {
    error = PQerrorMessage(conn);
    PQfinish(conn);
    return "realtime: cannot read the change counter: " + error;
  }
  lastSeq_ = std::stoll(PQgetvalue(last.get(), 0, 0));
  PgResultPtr tables(PQexec(conn,
                            "select c.relname from pg_catalog.pg_trigger t join pg_catalog.pg_class c"
                            " on c.oid = t.tgrelid where t.tgname = 'realtime_capture'"));
  // A failed table query is not an error: tables_ stays empty and no table counts as recorded.
  for (int i = 0; PQresultStatus(tables.get()) == PGRES_TUPLES_OK && i < PQntuples(tables.get()); ++i)
    tables_.insert(PQgetvalue(tables.get(), i, 0));
  // Later reads all go through the pool; this connection only served the two start-up queries.
  PQfinish(conn);
  // A failed LISTEN only logs, leaving the poll timer as the sole wake-up.
  listen();
  pollTimer_ = g_timeout_add(kPollMs, &ChangeFeed::onPoll, this);
  cleanupTimer_ = g_timeout_add_seconds(kCleanupSeconds, &ChangeFeed::onCleanup, this);
  return std::nullopt;
}

// LISTEN needs a session that stays open, so it gets its own connection. Non-blocking mode keeps
// the PQconsumeInput call in onNotify from stalling the main loop.
void ChangeFeed::listen() {
  std::string error;
  listener_ = connectBlocking(conninfo_, error);
  if (listener_ == nullptr) {
    log::line("realtime", "cannot listen, polling instead: " + error);
    return;
  }
  PgResultPtr result(PQexec(listener_, "listen tamlo_realtime"));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK || PQsetnonblocking(listener_, 1) != 0) {
    log::line("realtime", "cannot listen, polling instead");
    PQfinish(listener_);
    listener_ = nullptr;
    return;
  }
  // The main loop calls onNotify whenever the listening socket has input.
  listenWatch_ = g_unix_fd_add(PQsocket(listener_), G_IO_IN, &ChangeFeed::onNotify, this);
}

gboolean ChangeFeed::onNotify(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<ChangeFeed*>(data);
  // PQconsumeInput returns 0 when the connection failed.
  if (PQconsumeInput(self->listener_) == 0) {
    // The poll keeps delivering; listening comes back with the next start.
    log::line("realtime", "lost the listening connection, polling instead");
    PQfinish(self->listener_);
    self->listener_ = nullptr;
    // The watch removes itself by returning G_SOURCE_REMOVE, so the stored id is cleared to keep
    // the destructor from removing it again.
    self->listenWatch_ = 0;
    return G_SOURCE_REMOVE;
  }
  // Notification payloads are not read: a fetch reads everything past lastSeq_ anyway, so many
  // notifications cost one wake.
  bool any = false;
  while (PGnotify* n = PQnotifies(self->listener_)) {
    PQfreemem(n);
    any = true;
  }
  if (any) self->wake();
  return G_SOURCE_CONTINUE;
}

gboolean ChangeFeed::onPoll(gpointer data) {
  static_cast<ChangeFeed*>(data)->wake();
  return G_SOURCE_CONTINUE;
}

// Deletes only rows this feed has already read (seq <= lastSeq_) that also committed over a minute
// ago; a failure is only logged and the next run tries again.
gboolean ChangeFeed::onCleanup(gpointer data) {
  auto* self = static_cast<ChangeFeed*>(data);
  // Delivered changes are kept a while for nobody in particular: a minute is
  // plenty for a reader that is behind.
  self->pool_.run("",
                  {PgStatement{"delete from internal.realtime_changes where seq <= $1::bigint"
                               " and committed_at < now() - interval '1 minute'",
                               {std::to_string(self->lastSeq_)}}},
                  [](PgOutcome outcome) {
                    if (outcome.error) log::line("realtime", "cleanup failed: " + outcome.error->message);
                  });
  return G_SOURCE_CONTINUE;
}

// At most one fetch is in flight. A wake during it is remembered and acted on only if that fetch
// comes back empty; a non-empty batch fetches again regardless.
void ChangeFeed::wake() {
  if (fetching_) {
    wokenWhileFetching_ = true;
    return;
  }
  fetch();
}

void ChangeFeed::fetch() {
  fetching_ = true;
  // Cleared at the start because this query will see whatever was committed before it runs; only
  // wakes after this point need another read.
  wokenWhileFetching_ = false;
  std::weak_ptr<bool> alive = alive_;
  pool_.run("", {PgStatement{kFetch, {std::to_string(lastSeq_), std::to_string(kBatch)}}},
            [this, alive](PgOutcome outcome) {
              // The feed was destroyed while the query ran.
              if (alive.expired()) return;
              received(std::move(outcome));
            });
}

void ChangeFeed::received(PgOutcome outcome) {
  if (outcome.error) {
    log::line("realtime", "cannot read changes: " + outcome.error->message);
    // The owed-wake flag is left as it is; the next poll retries from the same lastSeq_, so no
    // change is skipped.
    fetching_ = false;
    return;  // the next poll tries again
  }
  PGresult* r = outcome.results.front().get();
  std::vector<Change> batch;
  for (int i = 0; i < PQntuples(r); ++i) {
    Change c;
    c.seq = std::stoll(PQgetvalue(r, i, 0));
    c.table = PQgetvalue(r, i, 1);
    c.type = PQgetvalue(r, i, 2);
    c.imageText = PQgetvalue(r, i, 3);
    // Parsing without exceptions turns invalid text into a discarded value, which is not an
    // object, so no filter matches it.
    c.image = nlohmann::json::parse(c.imageText, nullptr, false);
    c.dataText = PQgetvalue(r, i, 4);
    batch.push_back(std::move(c));
  }
  if (batch.empty()) {
    fetching_ = false;
    // The wake may signal rows committed after this empty query read the table, so one more fetch
    // checks for them.
    if (wokenWhileFetching_) fetch();
    return;
  }
  // Advanced before the sink runs so the next fetch starts after this batch: a batch of seqs 101
  // to 600 makes the next fetch ask for seq > 600.
  lastSeq_ = batch.back().seq;
  sink_(std::move(batch));
  fetch();  // there may be more
}

}  // namespace tamlo::server::realtime
