// A single-row select and a 100-row upsert through the stand-in (HTTP, token
// check, SQL building, JSON) against the same SQL sent straight through libpq
// under the same role and claims. Prints the ratios at the end of the run.
//   source scripts/lib/throwaway_backend.sh && start_throwaway_backend build
//   build/bin/backend_bench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Returns an empty string for an unset variable, so setUp can test each setting with empty().
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Global state shared by all four benchmarks: setUp fills it once before any run, and main frees
// the session and the connection afterwards. upsertBody holds the same 100 rows that both upsert
// benchmarks send and that setUp writes first.
struct Fixture {
  std::string url, anonKey, userId, token, claims;
  SoupSession* session = nullptr;
  PGconn* conn = nullptr;
  std::string upsertBody;
};
Fixture fx;

// Sends one blocking request on the shared session with the anon key and the user's bearer token,
// and returns only the HTTP status. The reply body is still read in full and then dropped, so its
// transfer counts in the timing. An empty body sends no request body, and a null prefer sends no
// Prefer header.
int http(const char* method, const std::string& path, const std::string& body, const char* prefer) {
  SoupMessage* msg = soup_message_new(method, (fx.url + path).c_str());
  SoupMessageHeaders* h = soup_message_get_request_headers(msg);
  soup_message_headers_replace(h, "apikey", fx.anonKey.c_str());
  const std::string bearer = "Bearer " + fx.token;
  soup_message_headers_replace(h, "Authorization", bearer.c_str());
  if (prefer) soup_message_headers_replace(h, "Prefer", prefer);
  if (!body.empty()) {
    GBytes* b = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(msg, "application/json", b);
    g_bytes_unref(b);
  }
  GBytes* answer = soup_session_send_and_read(fx.session, msg, nullptr, nullptr);
  const int status = static_cast<int>(soup_message_get_status(msg));
  if (answer) g_bytes_unref(answer);
  g_object_unref(msg);
  return status;
}

// The server's shape: role and claims, then the statement, in one pipeline.
void libpqRun(const char* sql, const std::vector<std::string>& params) {
  // Both set_config calls pass true for is_local, so they last only for the current transaction.
  // In pipeline mode the statements up to one sync share an implicit transaction, so the role and
  // claims apply to the statement queued next.
  const char* setup[] = {"authenticated", fx.claims.c_str()};
  PQsendQueryParams(fx.conn,
                    "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", 2,
                    nullptr, setup, nullptr, nullptr, 0);
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  PQsendQueryParams(fx.conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                    0);
  // A single sync closes the pipeline. Each query's results are followed by a null from
  // PQgetResult that only separates them, so the loop skips it and stops at the
  // PGRES_PIPELINE_SYNC result.
  PQpipelineSync(fx.conn);
  int pending = 2;
  for (;;) {
    PGresult* r = PQgetResult(fx.conn);
    if (r == nullptr) {
      --pending;
      continue;
    }
    const ExecStatusType st = PQresultStatus(r);
    // The result is cleared before the throw so its memory is not lost; the exception carries the
    // server's error text.
    if (st == PGRES_FATAL_ERROR) {
      std::string e = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(e);
    }
    PQclear(r);
    if (st == PGRES_PIPELINE_SYNC) break;
  }
  (void)pending;
}

void BM_SelectOne_StandIn(benchmark::State& state) {
  // row-7 is one of the 100 rows that setUp writes, so both select benchmarks find the same single
  // row.
  const std::string path = "/rest/v1/todos?select=*&user_id=eq." + fx.userId + "&id=eq.row-7";
  for (auto _ : state) {
    if (http("GET", path, {}, nullptr) != 200) state.SkipWithError("select failed");
  }
}

void BM_SelectOne_Libpq(benchmark::State& state) {
  for (auto _ : state) {
    libpqRun("select * from public.todos where user_id = $1 and id = $2", {fx.userId, "row-7"});
  }
}

void BM_Upsert100_StandIn(benchmark::State& state) {
  for (auto _ : state) {
    // on_conflict with merge-duplicates makes the POST an upsert on (user_id, id). setUp has
    // already written these rows, so every iteration updates all 100 existing rows, and the
    // expected status is 201.
    if (http("POST", "/rest/v1/todos?on_conflict=user_id,id", fx.upsertBody,
             "resolution=merge-duplicates,return=minimal") != 201) {
      state.SkipWithError("upsert failed");
    }
  }
}

void BM_Upsert100_Libpq(benchmark::State& state) {
  // The whole batch travels as one jsonb parameter that jsonb_populate_recordset expands into
  // rows. On conflict it updates the four columns that the JSON carries besides the key.
  const char* sql =
      "insert into public.todos as t select * from jsonb_populate_recordset(null::public.todos, $1::jsonb)"
      " on conflict (user_id, id) do update set text = excluded.text, sort_order = excluded.sort_order,"
      " parent_id = excluded.parent_id, is_deleted = excluded.is_deleted";
  for (auto _ : state) libpqRun(sql, {fx.upsertBody});
}

BENCHMARK(BM_SelectOne_StandIn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectOne_Libpq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Upsert100_StandIn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Upsert100_Libpq)->Unit(benchmark::kMicrosecond);

// Stores each run's adjusted real time by name while still printing the usual console table, so
// main can pair the results once all runs are done.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Returns false as soon as a setting is missing or any step fails. Otherwise it creates a new test
// user with the service key, builds the claims for that user, seeds the 100 rows over HTTP, and
// opens the libpq connection.
bool setUp() {
  fx.url = env("TAMLO_BACKEND_URL");
  fx.anonKey = env("TAMLO_BACKEND_ANON_KEY");
  if (fx.url.empty() || env("TAMLO_TEST_DATABASE_URL").empty()) return false;
  fx.session = soup_session_new();
  SoupMessage* msg = soup_message_new("POST", (fx.url + "/_test/users").c_str());
  soup_message_headers_replace(soup_message_get_request_headers(msg), "apikey",
                               env("TAMLO_BACKEND_SERVICE_KEY").c_str());
  GBytes* answer = soup_session_send_and_read(fx.session, msg, nullptr, nullptr);
  if (answer == nullptr || soup_message_get_status(msg) != 201) return false;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
  const auto user = nlohmann::json::parse(std::string(data, size));
  g_bytes_unref(answer);
  g_object_unref(msg);
  fx.userId = user["id"];
  fx.token = user["access_token"];
  // These claims name the new user as sub, so the direct SQL acts as the same user as the bearer
  // token.
  fx.claims = nlohmann::json({{"sub", fx.userId}, {"role", "authenticated"}}).dump();

  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) {
    rows.push_back({{"id", "row-" + std::to_string(i)},
                    {"user_id", fx.userId},
                    {"parent_id", "root"},
                    {"text", "Task number " + std::to_string(i)},
                    {"sort_order", i},
                    {"is_deleted", false}});
  }
  fx.upsertBody = rows.dump();
  if (http("POST", "/rest/v1/todos", fx.upsertBody, "return=minimal") != 201) return false;

  fx.conn = PQconnectdb(env("TAMLO_TEST_DATABASE_URL").c_str());
  // libpqRun needs pipeline mode, because it queues two statements and a sync before it reads any
  // result.
  if (PQstatus(fx.conn) != CONNECTION_OK || PQenterPipelineMode(fx.conn) != 1) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setUp()) {
    std::fprintf(stderr, "backend_bench: start the stand-in first (scripts/lib/throwaway_backend.sh)\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Prints a line only when both benchmarks ran and the divisor is positive, so a filter that
  // leaves one out just drops its ratio. A value above 1 means the HTTP path took longer.
  auto ratio = [&](const char* a, const char* b) {
    const auto ia = reporter.times.find(a), ib = reporter.times.find(b);
    if (ia == reporter.times.end() || ib == reporter.times.end() || ib->second <= 0) return;
    std::printf("ratio %s / %s = %.2f\n", a, b, ia->second / ib->second);
  };
  ratio("BM_SelectOne_StandIn", "BM_SelectOne_Libpq");
  ratio("BM_Upsert100_StandIn", "BM_Upsert100_Libpq");
  PQfinish(fx.conn);
  g_object_unref(fx.session);
  return 0;
}
