// The server function of shared lists: "send-invitation-email" writes the
// invitation mail of a membership to the outbox, for the list's owner only.
#pragma once

#include "config.h"
#include "functions_registry.h"
#include "pg_pool.h"

namespace tamlo::server {

void addSharingFunctions(FunctionsRegistry& registry, const Config& config, PgPool& pool);

}  // namespace tamlo::server
