/*
 * Wires task mail into the running app. The attachment builds the mail parts over the backend
 * clients, then the screens over the parts' service, handoff and folder. The list's actions spawn
 * screens coroutines under the 'mail' label, and the detail port forwards to the same screens
 * object. attachMail registers menu entries and a detail section that capture a raw pointer to the
 * attachment, so the attachment must outlive them.
 */
#include "mail/mail_attach_gtk.h"

#include "l10n/app_texts.h"

namespace tamlo::mail {

// Members initialise in declaration order, so parts_ exists before screens_ takes its service,
// handoff and folder; deps.screens is moved into the screens only after its preferences and clock
// have gone to parts_.
MailAttachment::MailAttachment(MailAttachDependencies deps)
    : userId_(deps.userId),
      parts_(deps.rest, deps.storage, deps.functions, deps.screens.preferences, deps.screens.clock,
             deps.userId) {
  screens_ = std::make_unique<MailScreens>(parts_.service(), parts_.handoff(), parts_.folder(),
                                           std::move(deps.screens));
}

void MailAttachment::showAddress(const TodoNodePtr& node) {
  platform::spawn(screens_->showAddress(node->id, node->isList), "mail");
}

void MailAttachment::copyAddress(const TodoNodePtr& node) {
  platform::spawn(screens_->copyAddress(node->id), "mail");
}

void MailAttachment::compose(const TodoNodePtr& task) {
  platform::spawn(screens_->composeForTask(task->text, task->id), "mail");
}

// Every callback captures the raw screens pointer, which is valid only while this attachment
// lives.
detail::DetailMailPort MailAttachment::detailPort() {
  MailScreens* mail = screens_.get();
  detail::DetailMailPort port;
  port.fetch = [mail](std::string taskId) { return mail->service().fetchForTask(std::move(taskId)); };
  port.open = [mail](models::TaskMail m) { return mail->openMail(std::move(m)); };
  port.compose = [mail](std::string subject, std::string taskId) {
    return mail->composeForTask(std::move(subject), std::move(taskId));
  };
  port.toggleRead = [mail](models::TaskMail m) { return mail->toggleRead(std::move(m)); };
  port.remove = [mail](models::TaskMail m) { return mail->deleteWithConfirm(std::move(m)); };
  port.menu = [mail](models::TaskMail m) { return mail->showMenu(std::move(m)); };
  // The signed-in user's profile comes with the session.
  port.profileLoaded = [userId = userId_] { return userId && userId().has_value(); };
  return port;
}

void addMailEntries(ContextEntries& entries, std::function<void(TodoNodePtr node)> copyAddress,
                    std::function<void(TodoNodePtr task)> compose) {
  entries.add(
      {"copy-mail", context_order::copyMail, [](const ContextMenuInputs& in) { return in.mailAvailable; },
       [](ContextSite&, const TodoNode&) -> ContextRow {
         return {"tamlo-at-sign-symbolic", ui::texts().mailCopyAddress()};
       },
       [copyAddress = std::move(copyAddress)](ContextSite&, const TodoNodePtr& node) { copyAddress(node); }});
  // The send entry also needs a non-list node the user may edit; the copy entry shows wherever
  // mail is offered.
  entries.add({"send-mail", context_order::sendMail,
               [](const ContextMenuInputs& in) { return in.mailAvailable && !in.isList && in.canEdit; },
               [](ContextSite&, const TodoNode&) -> ContextRow {
                 return {"mail-send-symbolic", ui::texts().mailSendFromTask()};
               },
               [compose = std::move(compose)](ContextSite&, const TodoNodePtr& node) { compose(node); }});
}

std::unique_ptr<MailAttachment> attachMail(MailAttachDependencies deps, ContextEntries& entries,
                                           detail::DetailSections& sections) {
  auto mail = std::make_unique<MailAttachment>(std::move(deps));
  MailAttachment* m = mail.get();
  addMailEntries(
      entries, [m](TodoNodePtr node) { m->copyAddress(node); }, [m](TodoNodePtr task) { m->compose(task); });
  // Each detail request gets a fresh port in d.mail.
  sections.add([m](const detail::DetailSectionRequest&, detail::DetailOptions&,
                   detail::DetailDependencies& d) { d.mail = m->detailPort(); });
  return mail;
}

}  // namespace tamlo::mail
