// The mail view's actions that reach past the page: read marks with the
// badge, blocking, deleting after a question, the .eml hand-off (with "Save"
// when no program took it) and attachments opened or saved. The app gives
// the ports (snack bar, question, badge, compose page); the view gets its
// hooks from viewHooks().
#pragma once

#include <functional>
#include <string>

#include "attachments/attachment_service.h"
#include "attachments/file_picker.h"
#include "mail/mail_handoff.h"
#include "mail/mail_save.h"
#include "mail/mail_service.h"
#include "mail/mail_view_hooks.h"
#include "models/mail_models.h"
#include "platform/task.h"

namespace tamlo::mail {

struct MailHostPorts {
  // A plain snack bar that goes by itself.
  std::function<void(const std::string& text)> snack;
  // A snack bar that stays until dismissed, with one action button.
  std::function<void(const std::string& text, const std::string& action, std::function<void()> run)>
      stickySnack;
  // A destructive question: true when confirmed.
  std::function<platform::Task<bool>(std::string title, std::string message, std::string confirm)> confirm;
  // The unread badge follows at once (no reload).
  std::function<void(const std::string& taskId, bool read)> badgeRead;
  std::function<void(const std::string& taskId, bool wasUnread)> badgeDeleted;
  // "Save as task attachment"; none: the action does nothing.
  attachments::AttachmentService* taskFiles = nullptr;
  std::function<std::optional<std::string>()> userId;
};

class MailHostActions {
 public:
  MailHostActions(MailService& service, MailHandoff& handoff, attachments::FilePicker& picker,
                  MailHostPorts ports);

  // Flips the read state; false on failure (logged).
  platform::Task<bool> toggleRead(models::TaskMail mail);
  // Sets it; throws on failure (the view logs it).
  platform::Task<void> setRead(models::TaskMail mail, bool read);
  platform::Task<void> blockSender(models::TaskMail mail);
  // True when the user confirmed and the mail is gone.
  platform::Task<bool> deleteWithConfirm(models::TaskMail mail);
  platform::Task<void> openInMailClient(models::TaskMail mail);
  platform::Task<void> openAttachment(models::MailAttachment attachment);
  platform::Task<SaveOutcome> saveAttachment(models::MailAttachment attachment);
  // True when the file is now an attachment of the mail's task.
  platform::Task<bool> saveToTask(models::MailAttachment attachment);

  // The view's hooks over these actions; compose, links and close come from the page host.
  MailViewHooks viewHooks(std::function<platform::Task<bool>(ComposeStart)> compose,
                          std::function<void(const std::string&)> openLink,
                          std::function<void(bool changed)> close);

 private:
  void snack(const std::string& text) const;
  platform::Task<void> offerSave(std::string bytes, std::string fileName);

  MailService& service_;
  MailHandoff& handoff_;
  attachments::FilePicker& picker_;
  MailHostPorts ports_;
};

}  // namespace tamlo::mail
