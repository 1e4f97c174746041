// "mail-send": a mail written on a task goes out (into the outbox folder as a
// MIME message with its attachments and inline images) and is stored as the
// task's outgoing mail. Answers 422 for a request it cannot send, 413 for a
// mail past max_mail_bytes, 429 past the sender's mails or recipients per
// window, 502 when the relay is down (the mail_relay_down setting) or the
// outbox refuses it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config.h"
#include "functions_registry.h"
#include "pg_pool.h"

namespace tamlo::server {

// The file that holds a stored version of a bucket.
using StoredObjectFile = std::function<std::string(const std::string& bucket, const std::string& version)>;

void addMailFunctions(FunctionsRegistry& registry, const Config& config, PgPool& pool,
                      StoredObjectFile objectFile);

// One request body checked: the reason it cannot be sent, or none.
std::optional<std::string> mailRequestProblem(const nlohmann::json& body, const std::string& uid);

}  // namespace tamlo::server
