#include "team_functions.h"

#include <libpq-fe.h>

#include "log.h"
#include "mail_outbox.h"
#include "request_context.h"

namespace tamlo::server {
namespace {

// A text field of the body, or none when missing, empty or not a text.
std::optional<std::string> textField(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string cell(const PGresult* r, int row, int col) {
  return PQgetisnull(r, row, col) ? std::string() : std::string(PQgetvalue(r, row, col));
}

void answerDatabaseError(FunctionReply& reply, const PgError& e) {
  if (e.sqlstate == "42501") {
    reply.error(403, "not allowed");
    return;
  }
  log::line("functions", "team function: database error " + e.sqlstate + ": " + e.message);
  reply.error(e.sqlstate.rfind("08", 0) == 0 ? 503 : 500, "the database failed");
}

std::string invitationText(const std::string& team, const std::string& inviter) {
  const std::string who = inviter.empty() ? "Someone" : inviter;
  const std::string name = team.empty() ? "a team" : "the team \"" + team + "\"";
  return who + " invited you to " + name +
         " in velkanstrom tamlo.\n\nSign in with this address to accept or decline the invitation.\n";
}

void sendInvitation(const Config& config, PgPool& pool, const FunctionCall& call,
                    std::shared_ptr<FunctionReply> reply) {
  const auto memberId = textField(call.body, "memberId");
  if (!memberId) {
    reply->error(400, "memberId is required");
    return;
  }
  std::vector<PgStatement> statements{
      callerSetup(call.caller),
      {"select invited_email, team_name, inviter from internal.team_invitation_mail($1)", {*memberId}}};
  pool.run(call.caller.uid, std::move(statements), [&config, reply](PgOutcome outcome) {
    if (outcome.error) {
      answerDatabaseError(*reply, *outcome.error);
      return;
    }
    const PGresult* r = outcome.results[1].get();
    // A missing row and one the caller may not manage look the same.
    if (PQntuples(r) != 1) {
      reply->error(404, "no pending invitation of a team you manage");
      return;
    }
    if (!writeOutboxMail(config, cell(r, 0, 0), "You are invited to a team",
                         invitationText(cell(r, 0, 1), cell(r, 0, 2)))) {
      reply->error(502, "the invitation mail could not be sent");
      return;
    }
    reply->send(200, {{"sent", true}});
  });
}

void purgeTeam(PgPool& pool, const VersionFileRemover& removeFile, const FunctionCall& call,
               std::shared_ptr<FunctionReply> reply) {
  const auto teamId = textField(call.body, "team_id");
  if (!teamId) {
    reply->error(400, "team_id is required");
    return;
  }
  auto statements = writeStatements(
      call.caller, PgStatement{"select bucket, version from internal.purge_team($1)", {*teamId}});
  pool.run(call.caller.uid, std::move(statements), [removeFile, reply](PgOutcome outcome) {
    if (outcome.error) {
      answerDatabaseError(*reply, *outcome.error);
      return;
    }
    // The rows are gone with the commit; their files follow.
    const PGresult* r = outcome.results[1].get();
    for (int i = 0; i < PQntuples(r); ++i) removeFile(cell(r, i, 0), cell(r, i, 1));
    reply->send(200, {{"deleted", true}});
  });
}

}  // namespace

void addTeamFunctions(FunctionsRegistry& registry, const Config& config, PgPool& pool,
                      VersionFileRemover removeFile) {
  registry.add("send-team-invitation",
               [&config, &pool](const FunctionCall& call, std::shared_ptr<FunctionReply> reply) {
                 sendInvitation(config, pool, call, std::move(reply));
               });
  registry.add("team-purge", [&pool, removeFile = std::move(removeFile)](
                                 const FunctionCall& call, std::shared_ptr<FunctionReply> reply) {
    purgeTeam(pool, removeFile, call, std::move(reply));
  });
}

}  // namespace tamlo::server
