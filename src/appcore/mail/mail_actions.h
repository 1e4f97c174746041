// What reply, reply all and forward start the compose page with, decided
// from the mail alone (the pages only show it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/compose_state.h"
#include "models/mail_models.h"

namespace tamlo::mail {

// To the sender, answering and quoting the mail.
ComposeStart replyStart(const models::TaskMail& mail);
// As reply, Cc the other recipients: lower-cased, first occurrence kept,
// without the user, the sender and inbound addresses (…@inboundDomain).
ComposeStart replyAllStart(const models::TaskMail& mail, std::string_view userEmail,
                           std::string_view inboundDomain);
// No recipients; the prefix ("Fwd: ", localized) unless the subject starts
// with it exactly; the mail's files go along (the page lists them, the user
// may remove them).
ComposeStart forwardStart(const models::TaskMail& mail, std::string_view forwardPrefix,
                          const std::vector<models::MailAttachment>& files = {});

}  // namespace tamlo::mail
