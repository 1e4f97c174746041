// Mail as the app's screens reach it: the view and compose pages pushed on
// the shell (each answers once it is gone), the mail menu, read toggles and
// deleting with their snack bars, and a node's inbound address shown or
// copied. The detail page, the list screen and the tasks pane get these
// through their ports; the composition root builds one per session.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "attachments/detail_media.h"
#include "attachments/file_picker.h"
#include "mail/compose_state.h"
#include "mail/mail_handoff.h"
#include "mail/mail_host_actions.h"
#include "mail/mail_service.h"
#include "mail/mail_view_widget.h"
#include "models/mail_models.h"
#include "platform/task.h"

namespace tamlo::widgets {
class AppShell;
}

namespace tamlo::mail {

struct MailScreensPorts {
  widgets::AppShell& shell;
  platform::PreferenceStore& preferences;
  platform::Clock& clock;
  // The open and save dialogs.
  attachments::FilePicker& picker;
  // Inline pictures of the compose page; none: pasted pictures only.
  attachments::DetailMedia* media = nullptr;
  // How the view looks now (theme, the user's address, the inbound domain).
  std::function<MailViewLook()> look{};
  // A link the user clicked in a mail, through the desktop.
  std::function<void(const std::string& uri)> openLink{};
  // The task's unread badge follows a read mark or a deletion at once.
  std::function<void(const std::string& taskId, bool read)> badgeRead{};
  std::function<void(const std::string& taskId, bool wasUnread)> badgeDeleted{};
};

class MailScreens {
 public:
  // folder: the process's private folder (the view's filters).
  MailScreens(MailService& service, MailHandoff& handoff, std::filesystem::path folder,
              MailScreensPorts ports);
  ~MailScreens();

  MailService& service() { return service_; }
  // True when the task's mails must be read again.
  platform::Task<bool> openMail(models::TaskMail mail);
  // True when a mail was sent.
  platform::Task<bool> compose(ComposeStart start);
  platform::Task<bool> composeForTask(std::string subject, std::string taskId);
  platform::Task<bool> toggleRead(models::TaskMail mail);
  platform::Task<bool> deleteWithConfirm(models::TaskMail mail);
  // Reply, reply all, forward, the read mark, the mail program, blocking
  // and deleting; true when the list must be read again.
  platform::Task<bool> showMenu(models::TaskMail mail);
  // The node's address in its dialog; copy offered there.
  platform::Task<void> showAddress(std::string nodeId, bool isList);
  platform::Task<void> copyAddress(std::string nodeId);

 private:
  void snack(const std::string& text, int64_t ms = 2000);
  MailHostPorts hostPorts();

  MailService& service_;
  MailHandoff& handoff_;
  std::filesystem::path folder_;
  MailScreensPorts ports_;
  MailHostActions actions_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::mail
