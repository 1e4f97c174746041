// Numbered SQL migrations (server/sql), embedded at build time, applied in
// order at start-up and recorded so an existing database is upgraded in place.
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

// Applies the migrations not yet recorded, each in its own transaction.
// Returns an error text on failure.
std::optional<std::string> applyMigrations(PGconn* conn, const std::vector<Migration>& migrations);

}  // namespace tamlo::server
