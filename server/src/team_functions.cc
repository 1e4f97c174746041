/*
 * Registers the two team server functions and carries out their work. "send-team-invitation" hands
 * a fixed query, subject, text builder and failure messages to sendInvitationMail, which does the
 * rest. "team-purge" runs internal.purge_team as a write statement for the caller, and only after
 * a successful outcome removes the file of each bucket and version row the purge returned, then
 * answers {"deleted": true}. The registered lambdas hold config and pool by reference, so both
 * must outlive the registry.
 */
#include "team_functions.h"

#include <libpq-fe.h>

#include "function_replies.h"
#include "log.h"
#include "mail_outbox.h"
#include "request_context.h"

namespace tamlo::server {
namespace {

// Empty parts get neutral wording: with both empty the text begins "Someone invited you to a team
// in velkanstrom tamlo."
std::string invitationText(const std::string& team, const std::string& inviter) {
  const std::string who = inviter.empty() ? "Someone" : inviter;
  const std::string name = team.empty() ? "a team" : "the team \"" + team + "\"";
  return who + " invited you to " + name +
         " in velkanstrom tamlo.\n\nSign in with this address to accept or decline the invitation.\n";
}

void sendInvitation(const Config& config, PgPool& pool, const FunctionCall& call,
                    std::shared_ptr<FunctionReply> reply) {
  sendInvitationMail(config, pool, call, std::move(reply),
                     {"select invited_email, team_name, inviter from internal.team_invitation_mail($1, "
                      "$2::integer, $3::integer, $4::integer)",
                      true, "You are invited to a team", invitationText,
                      "no pending invitation of a team you manage", "team function"});
}

// Without team_id the answer is 400 and no statement runs.
void purgeTeam(PgPool& pool, const VersionFileRemover& removeFile, const FunctionCall& call,
               std::shared_ptr<FunctionReply> reply) {
  const auto teamId = textField(call.body, "team_id");
  if (!teamId) {
    reply->error(400, "team_id is required");
    return;
  }
  auto statements = writeStatements(
      call.caller, PgStatement{"select bucket, version from internal.purge_team($1)", {*teamId}});
  // removeFile and the shared reply are captured by value, so both stay alive until the pool calls
  // back.
  pool.run(call.caller.uid, std::move(statements), [removeFile, reply](PgOutcome outcome) {
    if (outcome.error) {
      // On a database error no file is touched, because the rows may still exist.
      answerDatabaseError(*reply, *outcome.error, "team function");
      return;
    }
    // The rows are gone with the commit; their files follow.
    const PGresult* r = outcome.results[1].get();
    // Each row names one file by its bucket in column 0 and its version in column 1; an empty
    // result removes nothing but still answers 200.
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
  // removeFile is moved into the lambda, so the registry owns the only copy from here on.
  registry.add("team-purge", [&pool, removeFile = std::move(removeFile)](
                                 const FunctionCall& call, std::shared_ptr<FunctionReply> reply) {
    purgeTeam(pool, removeFile, call, std::move(reply));
  });
}

}  // namespace tamlo::server
