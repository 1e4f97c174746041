// "mail-send": a mail written on a task goes out (into the outbox folder as a
// MIME message with its attachments and inline images) and is stored as the
// task's outgoing mail. Answers 422 for a request it cannot send, 502 when
// the relay is down (the mail_relay_down setting) or the outbox refuses it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config.h"
#include "functions_registry.h"
#include "pg_pool.h"

namespace tamlo::server {

// The bytes of a stored object of a bucket, or none.
using StoredObjectReader =
    std::function<std::optional<std::string>(const std::string& bucket, const std::string& version)>;

void addMailFunctions(FunctionsRegistry& registry, const Config& config, PgPool& pool,
                      StoredObjectReader readObject);

// One request body checked: the reason it cannot be sent, or none.
std::optional<std::string> mailRequestProblem(const nlohmann::json& body, const std::string& uid);

}  // namespace tamlo::server
