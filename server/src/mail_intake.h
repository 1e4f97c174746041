// What the hosted mail intake does, for tests and local use (test hooks
// only): "test-inbound-mail" takes a raw message ({"eml": text}) sent to an
// inbound address and stores it as the hosted service would: a task mail row
// (a new task for a list address), the HTML body and raw source in
// "mail-files", attachments in "attachments", remote images moved into
// data-blocked-src. A blocked sender's mail is dropped; mail to a deleted
// task or list bounces.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config.h"
#include "functions_registry.h"
#include "mail_mime.h"
#include "pg_pool.h"

namespace tamlo::server {

// Writes bytes as a new stored version of a bucket; the version, or none.
using VersionWriter =
    std::function<std::optional<std::string>(const std::string& bucket, const std::string& bytes)>;

void addMailIntakeHook(FunctionsRegistry& registry, PgPool& pool, VersionWriter writeVersion);

}  // namespace tamlo::server
