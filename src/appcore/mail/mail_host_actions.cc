/*
 * Turns mail actions from the view into MailService and MailHandoff calls, and reports results
 * through the host ports: short snacks, sticky snacks with a Save button, confirm dialogs and
 * badge updates. Every port is optional and checked before use. Most actions catch their own
 * failures, log them, and answer with a snack or a false result. viewHooks bundles the actions as
 * the view's hooks, binding them to this object.
 */
#include "mail/mail_host_actions.h"

#include "l10n/app_texts.h"
#include "platform/display_text.h"
#include "platform/log.h"

namespace tamlo::mail {

using platform::Task;

MailHostActions::MailHostActions(MailService& service, MailHandoff& handoff, attachments::FilePicker& picker,
                                 MailHostPorts ports)
    : service_(service), handoff_(handoff), picker_(picker), ports_(std::move(ports)) {}

void MailHostActions::snack(const std::string& text) const {
  if (ports_.snack) ports_.snack(text);
}

Task<void> MailHostActions::setRead(models::TaskMail mail, bool read) {
  // The badge changes only after markRead succeeds. A failure propagates to the caller, which
  // toggleRead catches.
  co_await service_.markRead(mail.id, read);
  if (ports_.badgeRead) ports_.badgeRead(mail.taskId, read);
}

Task<bool> MailHostActions::toggleRead(models::TaskMail mail) {
  try {
    // No read time means unread, so the toggle marks the mail read, and the other way round.
    const bool read = !mail.readAt.has_value();
    co_await setRead(std::move(mail), read);
    co_return true;
  } catch (...) {
    log::line("mail", "toggleRead failed: " + describeError(std::current_exception()));
    // A failure is logged only: the caller gets false and no snack is shown.
    co_return false;
  }
}

Task<void> MailHostActions::blockSender(models::TaskMail mail) {
  auto& t = ui::texts();
  try {
    co_await service_.blockSender(mail.fromAddress);
    snack(t.mailSenderBlocked(isolatedOutsideText(mail.fromAddress)));
  } catch (...) {
    log::line("mail", "blockSender failed: " + describeError(std::current_exception()));
    snack(t.mailBlockFailed());
  }
}

Task<bool> MailHostActions::deleteWithConfirm(models::TaskMail mail) {
  auto& t = ui::texts();
  // Without a confirm port nothing is deleted.
  if (!ports_.confirm) co_return false;
  const bool confirmed = co_await ports_.confirm(t.mailDelete(), t.mailDeleteConfirm(), t.mailDelete());
  if (!confirmed) co_return false;
  try {
    // Unread state and task id are taken before mail is moved into deleteMail, so the badge can
    // still learn which task lost a mail and whether it was unread.
    const bool wasUnread = !mail.readAt.has_value();
    const std::string taskId = mail.taskId;
    co_await service_.deleteMail(std::move(mail));
    if (ports_.badgeDeleted) ports_.badgeDeleted(taskId, wasUnread);
    snack(t.mailDeleted());
    co_return true;
  } catch (...) {
    log::line("mail", "delete failed: " + describeError(std::current_exception()));
    snack(t.mailDeleteFailed());
    co_return false;
  }
}

Task<void> MailHostActions::openInMailClient(models::TaskMail mail) {
  auto& t = ui::texts();
  HandoffResult result = co_await handoff_.openInMailClient(std::move(mail));
  switch (result.outcome) {
    case HandoffOutcome::opened:
      co_return;
    case HandoffOutcome::launchFailed:
      // No program took it: the user can still keep the message.
      if (ports_.stickySnack) {
        ports_.stickySnack(t.mailOpenInClientFailed(), t.save(),
                           [this, bytes = std::move(result.bytes), name = std::move(result.fileName)] {
                             platform::spawn(offerSave(bytes, name), "mail");
                           });
        co_return;
      }
      // Without a sticky snack, and for failed downloads or writes, the plain failure snack
      // follows.
      break;
    case HandoffOutcome::downloadFailed:
    case HandoffOutcome::writeFailed:
      break;
  }
  snack(t.mailOpenInClientFailed());
}

Task<void> MailHostActions::offerSave(std::string bytes, std::string fileName) {
  auto& t = ui::texts();
  const SaveOutcome outcome = co_await saveBytes(picker_, t.save(), std::move(bytes), std::move(fileName));
  if (outcome == SaveOutcome::saved) snack(t.attachSaved());
  if (outcome == SaveOutcome::failed) snack(t.attachSaveFailed());
}

// A file no program took, one not written or not downloaded: the user hears
// of it, with "Save" where the bytes are at hand.
Task<void> MailHostActions::openAttachment(models::MailAttachment attachment) {
  auto& t = ui::texts();
  HandoffResult result;
  try {
    // An exception from the download or handoff ends in the catch with the plain snack; write and
    // launch failures come back inside result instead.
    std::string bytes = co_await service_.downloadAttachment(attachment.storagePath);
    result = co_await handoff_.openFile(std::move(bytes), attachment.fileName);
  } catch (...) {
    log::line("mail", "openAttachment failed: " + describeError(std::current_exception()));
    snack(t.mailAttachmentOpenFailed());
    co_return;
  }
  if (result.outcome == HandoffOutcome::opened) co_return;
  log::line("mail", "openAttachment failed: " + result.message);
  // Only a failed launch has its bytes offered for saving; a failed write gets the plain snack.
  if (result.outcome == HandoffOutcome::launchFailed && ports_.stickySnack) {
    ports_.stickySnack(t.mailAttachmentOpenFailed(), t.save(),
                       [this, bytes = std::move(result.bytes), name = std::move(result.fileName)] {
                         platform::spawn(offerSave(bytes, name), "mail");
                       });
    co_return;
  }
  snack(t.mailAttachmentOpenFailed());
}

Task<SaveOutcome> MailHostActions::saveAttachment(models::MailAttachment attachment) {
  auto& t = ui::texts();
  std::string bytes;
  try {
    // A failed download returns failed without opening the save dialog.
    bytes = co_await service_.downloadAttachment(attachment.storagePath);
  } catch (...) {
    log::line("mail", "download attachment failed: " + describeError(std::current_exception()));
    snack(t.attachSaveFailed());
    co_return SaveOutcome::failed;
  }
  const SaveOutcome outcome =
      co_await saveBytes(picker_, t.attachDownload(), std::move(bytes), attachment.fileName);
  // A cancelled dialog says nothing; a failed write is not passed off as one.
  if (outcome == SaveOutcome::saved) snack(t.attachSaved());
  if (outcome == SaveOutcome::failed) snack(t.attachSaveFailed());
  co_return outcome;
}

Task<bool> MailHostActions::saveToTask(models::MailAttachment attachment) {
  auto& t = ui::texts();
  std::optional<std::string> user;
  if (ports_.userId) user = ports_.userId();
  // Without a user id from the port or a taskFiles port, nothing is downloaded and false comes
  // back without a snack.
  if (!user || !ports_.taskFiles) co_return false;
  try {
    std::string bytes = co_await service_.downloadAttachment(attachment.storagePath);
    const auto stored = co_await ports_.taskFiles->uploadFile(std::move(bytes), attachment.fileName,
                                                              attachment.mimeType, attachment.taskId, *user);
    // An empty result from uploadFile counts as a failed save, the same as a thrown error.
    snack(stored ? t.mailSavedToTask() : t.mailSaveToTaskFailed());
    co_return stored.has_value();
  } catch (...) {
    log::line("mail", "saveToTask failed: " + describeError(std::current_exception()));
    snack(t.mailSaveToTaskFailed());
    co_return false;
  }
}

MailViewHooks MailHostActions::viewHooks(std::function<Task<bool>(ComposeStart)> compose,
                                         std::function<void(const std::string&)> openLink,
                                         std::function<void(bool changed)> close) {
  // Every bound hook captures this, so this MailHostActions must outlive the returned hooks.
  MailViewHooks hooks;
  hooks.compose = std::move(compose);
  hooks.openLink = std::move(openLink);
  hooks.close = std::move(close);
  // The hook wants Task<void> while saveAttachment answers SaveOutcome, so a coroutine lambda
  // drops the result. self and the attachment are its parameters, not captures, so they live in
  // the coroutine frame after the outer lambda returns.
  hooks.saveAttachment = [this](models::MailAttachment a) -> Task<void> {
    return [](MailHostActions* self, models::MailAttachment a) -> Task<void> {
      co_await self->saveAttachment(std::move(a));
    }(this, std::move(a));
  };
  hooks.openAttachment = [this](models::MailAttachment a) { return openAttachment(std::move(a)); };
  hooks.saveToTask = [this](models::MailAttachment a) -> Task<void> {
    return [](MailHostActions* self, models::MailAttachment a) -> Task<void> {
      co_await self->saveToTask(std::move(a));
    }(this, std::move(a));
  };
  hooks.openInClient = [this](models::TaskMail m) { return openInMailClient(std::move(m)); };
  hooks.blockSender = [this](models::TaskMail m) { return blockSender(std::move(m)); };
  hooks.deleteMail = [this](models::TaskMail m) { return deleteWithConfirm(std::move(m)); };
  hooks.setRead = [this](models::TaskMail m, bool read) { return setRead(std::move(m), read); };
  return hooks;
}

}  // namespace tamlo::mail
