// Reads committed realtime changes in commit order. A LISTEN connection wakes
// the reader at once; a slow poll covers a lost notification or connection.
// Each batch goes to the sink as soon as it is read, and the next is read
// right after: the sink queues what it cannot send yet, so no receiver's
// slow delivery holds back the reading.
#pragma once

#include <glib.h>
#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pg_pool.h"

namespace tamlo::server::realtime {

struct Change {
  std::int64_t seq = 0;
  std::string table;
  std::string type;      // INSERT, UPDATE or DELETE
  nlohmann::json image;  // what filters and rights judge: the new row, the old one for a deletion
  std::string imageText;
  std::string dataText;  // the data object receivers get
};

class ChangeFeed {
 public:
  using Sink = std::function<void(std::vector<Change> batch)>;

  ChangeFeed(std::string conninfo, PgPool& pool, Sink sink);
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Connects, listens and starts after the changes committed so far.
  std::optional<std::string> start();
  // The tables whose changes are recorded (read at start).
  const std::set<std::string>& tables() const { return tables_; }

 private:
  static gboolean onNotify(gint fd, GIOCondition condition, gpointer self);
  static gboolean onPoll(gpointer self);
  static gboolean onCleanup(gpointer self);
  void listen();
  void wake();
  void fetch();
  void received(PgOutcome outcome);

  std::string conninfo_;
  PgPool& pool_;
  Sink sink_;
  PGconn* listener_ = nullptr;
  guint listenWatch_ = 0;
  guint pollTimer_ = 0;
  guint cleanupTimer_ = 0;
  std::set<std::string> tables_;
  std::int64_t lastSeq_ = 0;
  bool fetching_ = false;
  bool wokenWhileFetching_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamlo::server::realtime
