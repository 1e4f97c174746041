#include "sharing_functions.h"

#include "function_replies.h"

namespace tamlo::server {
namespace {

std::string invitationText(const std::string& list, const std::string& inviter) {
  const std::string who = inviter.empty() ? "Someone" : inviter;
  const std::string what = list.empty() ? "a list" : "the list \"" + list + "\"";
  return who + " shared " + what +
         " with you in velkanstrom tamlo.\n\nSign in with this address to accept or decline the "
         "invitation.\n";
}

// Writes: an invitation its recipient left is opened again by a new mail
// (a declined one stays declined), and every mail is counted for the limits.
void sendInvitation(const Config& config, PgPool& pool, const FunctionCall& call,
                    std::shared_ptr<FunctionReply> reply) {
  sendInvitationMail(config, pool, call, std::move(reply),
                     {"select invited_email, list_title, inviter from internal.shared_invitation_mail($1, "
                      "$2::integer, $3::integer, $4::integer)",
                      true, "A list was shared with you", invitationText,
                      "no open invitation to a list you share", "sharing function"});
}

}  // namespace

void addSharingFunctions(FunctionsRegistry& registry, const Config& config, PgPool& pool) {
  registry.add("send-invitation-email",
               [&config, &pool](const FunctionCall& call, std::shared_ptr<FunctionReply> reply) {
                 sendInvitation(config, pool, call, std::move(reply));
               });
}

}  // namespace tamlo::server
