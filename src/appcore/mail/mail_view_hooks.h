// What the mail view asks of its host: every action that leaves the page.
// A missing hook leaves its button without effect.
#pragma once

#include <functional>
#include <string>

#include "mail/compose_state.h"
#include "models/mail_models.h"
#include "platform/task.h"

namespace tamlo::mail {

struct MailViewHooks {
  // Only after the user clicked a link (http, https, mailto).
  std::function<void(const std::string& uri)> openLink;
  // Reply, reply all, forward: true when a mail was sent.
  std::function<platform::Task<bool>(ComposeStart)> compose;
  std::function<platform::Task<void>(models::MailAttachment)> saveAttachment;
  std::function<platform::Task<void>(models::MailAttachment)> openAttachment;
  // Kept as an attachment of the mail's task.
  std::function<platform::Task<void>(models::MailAttachment)> saveToTask;
  std::function<platform::Task<void>(models::TaskMail)> openInClient;
  std::function<platform::Task<void>(models::TaskMail)> blockSender;
  // True when deleted (after the user's confirmation).
  std::function<platform::Task<bool>(models::TaskMail)> deleteMail;
  // Sets the read state and the badge; throws on failure.
  std::function<platform::Task<void>(models::TaskMail, bool read)> setRead;
  // The view is done; changed: the caller reloads.
  std::function<void(bool changed)> close;
};

}  // namespace tamlo::mail
