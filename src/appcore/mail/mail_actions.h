// What reply, reply all and forward start the compose page with, decided
// from the mail alone (the pages only show it).
#pragma once

#include <string>
#include <string_view>

#include "mail/compose_state.h"
#include "models/mail_models.h"

namespace tamlo::mail {

// To the sender, answering and quoting the mail.
ComposeStart replyStart(const models::TaskMail& mail);
// As reply, Cc the other recipients: lower-cased, first occurrence kept,
// without the user, the sender and inbound addresses (…@inboundDomain).
ComposeStart replyAllStart(const models::TaskMail& mail, std::string_view userEmail,
                           std::string_view inboundDomain);
// No recipients; the prefix ("Fwd: ", localized) unless the subject starts with it exactly.
ComposeStart forwardStart(const models::TaskMail& mail, std::string_view forwardPrefix);

}  // namespace tamlo::mail
