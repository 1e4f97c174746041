// Small pieces the database-backed server functions share: reading the JSON
// body, reading result cells and answering a database failure.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config.h"
#include "functions_registry.h"
#include "pg_pool.h"

namespace tamlo::server {

// A text field of the body, or none when missing, empty or not a text.
std::optional<std::string> textField(const nlohmann::json& body, const char* key);

// A cell as text; "" for null.
std::string cell(const PGresult* r, int row, int col);

// 403 for a refused right, 503 for a lost connection, else 500 (logged).
void answerDatabaseError(FunctionReply& reply, const PgError& e, const std::string& what);

// Outside text (a team name, a list title, a display name) as a mail may
// quote it: valid UTF-8 without control or direction characters, at most
// `maxChars` characters ("…" marks a cut).
std::string mailSafeText(const std::string& text, std::size_t maxChars = 80);

// Text for an HTML body: & < > " as entities.
std::string escapeHtml(const std::string& text);

// An invitation mail of a membership row named by the body's "memberId".
// `query` takes the id as $1 and the limits (window seconds, mails per sender,
// per recipient) as $2 to $4, and gives one row (address, what, inviter) for
// a caller who may send it, none otherwise: 404 then, alike for both. Over a
// limit the query fails with TM429: 429.
struct InvitationMail {
  std::string query;
  bool writes = false;  // the query changes rows (also when it counts the mail)
  std::string subject;
  std::function<std::string(const std::string& what, const std::string& inviter)> text;
  std::string notFound;
  std::string what;  // for the log
};

void sendInvitationMail(const Config& config, PgPool& pool, const FunctionCall& call,
                        std::shared_ptr<FunctionReply> reply, InvitationMail mail);

}  // namespace tamlo::server
