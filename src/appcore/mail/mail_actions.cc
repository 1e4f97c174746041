/*
 * Builds the compose page's starting state for reply, reply all and forward from a received mail.
 * A shared helper sets the task, the subject and the threading fields (the message id as
 * inReplyTo, the mail id to quote). Reply adds the sender as To, reply all adds a filtered Cc, and
 * forward carries the stored files instead of recipients.
 */
#include "mail/mail_actions.h"

#include <algorithm>

#include "mail/mail_html.h"

namespace tamlo::mail {
namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

ComposeStart answering(const models::TaskMail& mail, std::string subject) {
  ComposeStart start;
  start.taskId = mail.taskId;
  start.subject = std::move(subject);
  start.inReplyTo = mail.messageId;
  start.quoteMailId = mail.id;
  return start;
}

}  // namespace

ComposeStart replyStart(const models::TaskMail& mail) {
  ComposeStart start = answering(mail, replySubject(mail.subject));
  start.to = {mail.fromAddress};
  return start;
}

ComposeStart replyAllStart(const models::TaskMail& mail, std::string_view userEmail,
                           std::string_view inboundDomain) {
  ComposeStart start = replyStart(mail);
  const std::string me = lower(userEmail), sender = lower(mail.fromAddress);
  const std::string inbound = "@" + lower(inboundDomain);
  std::vector<std::string> all = mail.toAddresses;
  all.insert(all.end(), mail.ccAddresses.begin(), mail.ccAddresses.end());
  for (const auto& address : all) {
    const std::string a = lower(address);
    // An empty inboundDomain marks nothing as own; otherwise an address counts as own when it ends
    // with '@' and the lower-cased domain.
    const bool own = !inboundDomain.empty() && a.size() >= inbound.size() && a.ends_with(inbound);
    if (a.empty() || a == me || a == sender || own) continue;
    // Each address is kept once, in first-seen order, with To entries before Cc ones.
    if (std::find(start.cc.begin(), start.cc.end(), a) == start.cc.end()) start.cc.push_back(a);
  }
  return start;
}

ComposeStart forwardStart(const models::TaskMail& mail, std::string_view forwardPrefix,
                          const std::vector<models::MailAttachment>& files) {
  // The prefix test is exact and case-sensitive: with 'Fwd: ', the subject 'Fwd: Plan' stays as it
  // is, while 'fwd: Plan' becomes 'Fwd: fwd: Plan'.
  const bool prefixed = std::string_view(mail.subject).starts_with(forwardPrefix);
  ComposeStart start = answering(mail, prefixed ? mail.subject : std::string(forwardPrefix) + mail.subject);
  // Sent again from where they are stored; nothing is uploaded twice.
  for (const auto& f : files)
    start.attachments.push_back({{"storage_path", f.storagePath},
                                 {"file_name", f.fileName},
                                 {"mime_type", f.mimeType ? nlohmann::json(*f.mimeType) : nlohmann::json()}});
  return start;
}

}  // namespace tamlo::mail
