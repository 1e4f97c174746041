// The team server functions: "send-team-invitation" writes the invitation
// mail of a pending membership to the outbox; "team-purge" deletes a team
// with everything it owns in one transaction and then the files of its
// stored objects.
#pragma once

#include <functional>
#include <string>

#include "config.h"
#include "functions_registry.h"
#include "pg_pool.h"

namespace tamlo::server {

// Removes the file of one stored version of an object of a bucket.
using VersionFileRemover = std::function<void(const std::string& bucket, const std::string& version)>;

void addTeamFunctions(FunctionsRegistry& registry, const Config& config, PgPool& pool,
                      VersionFileRemover removeFile);

}  // namespace tamlo::server
