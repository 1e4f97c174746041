// SQL migrations (server/sql/<set>/NNN_*.sql), embedded at build time,
// applied in order at start-up and recorded as "<set>/<file>" so an existing
// database is upgraded in place. A database of the earlier layout (names
// without a set) is brought over by the "upgrade/" files, once.
#pragma once

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

namespace tamlo::server {

struct Migration {
  const char* name;
  const char* sql;
};

const std::vector<Migration>& embeddedMigrations();

// Applies the migrations not yet recorded, each in its own transaction; the
// "upgrade/" ones only to a database of the earlier layout, all in one
// transaction that records the others as applied. Returns an error text on
// failure.
std::optional<std::string> applyMigrations(PGconn* conn, const std::vector<Migration>& migrations);

}  // namespace tamlo::server
