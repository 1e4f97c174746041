// A pool of libpq connections driven by the GLib main loop. Each job is a
// pipeline of parameterised statements sent in one round trip and run in one
// implicit transaction (everything before the sync commits or rolls back together).
#pragma once

#include <libpq-fe.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamlo::server {

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

struct PgStatement {
  std::string sql;
  std::vector<std::optional<std::string>> params;
};

struct PgError {
  std::string sqlstate;
  std::string message;
  std::string detail;
  std::string hint;
};

struct PgOutcome {
  std::vector<PgResultPtr> results;  // one per statement when ok
  std::optional<PgError> error;
};

using PgCallback = std::function<void(PgOutcome)>;

class PgPool {
 public:
  struct Options {
    int size = 8;
    int statementTimeoutMs = 30000;
    // Connections one caller may use at once; its further jobs wait their turn
    // while others' go ahead. Jobs of the caller "" are not counted.
    int perCaller = 3;
    // Settings of every connection, "name" → "value" (e.g. tamlo.max_tree_nodes).
    std::vector<std::pair<std::string, std::string>> settings;
  };

  PgPool(std::string conninfo, Options options);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  // Opens every connection (blocking, at start-up).
  std::optional<std::string> open();
  // Runs the statements as one transaction for `caller` (a user or client
  // address); the callback runs on the main loop.
  void run(const std::string& caller, std::vector<PgStatement> statements, PgCallback callback);

  // Called by the fd watch with the connection it watches.
  static void dispatch(void* connection);

 private:
  struct Connection;
  struct Job {
    std::string caller;
    std::vector<PgStatement> statements;
    PgCallback callback;
  };

  bool mayStart(const std::string& caller) const;
  void startQueued();

  void start(Connection& c, Job job);
  void finish(Connection& c, PgOutcome outcome);
  void watch(Connection& c, bool wantWrite);
  void pump(Connection& c);
  bool reconnect(Connection& c);

  std::string conninfo_;
  Options options_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::deque<Job> queue_;
  std::map<std::string, int> running_;  // connections in use per caller
};

// A blocking connection for start-up work (migrations, catalogue).
PGconn* connectBlocking(const std::string& conninfo, std::string& error);
PgError errorOf(const PGresult* result, const PGconn* conn);

}  // namespace tamlo::server
