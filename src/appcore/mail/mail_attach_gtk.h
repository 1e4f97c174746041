// Task mail wired into the running app: the service over the backend, the
// mail screens, the menus' mail entries and the task page's mail section.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "detail/detail_sections.h"
#include "mail/mail_parts.h"
#include "mail/mail_screens_gtk.h"
#include "widgets/rules/context_entries.h"

namespace tamlo::mail {

struct MailAttachDependencies {
  platform::backend::RestClient& rest;
  platform::backend::StorageClient& storage;
  platform::backend::FunctionsClient& functions;
  // The signed-in user (none: nobody); mail is offered with a profile.
  std::function<std::optional<std::string>()> userId;
  MailScreensPorts screens;
};

class MailAttachment {
 public:
  explicit MailAttachment(MailAttachDependencies deps);
  MailScreens& screens() { return *screens_; }
  // The cached inbound addresses go.
  void signedOut() { parts_.signedOut(); }
  // The list's roads: the node's address in its dialog, to the clipboard,
  // and a new mail about a task.
  void showAddress(const TodoNodePtr& node);
  void copyAddress(const TodoNodePtr& node);
  void compose(const TodoNodePtr& task);
  // The task page's mail section.
  detail::DetailMailPort detailPort();

 private:
  std::function<std::optional<std::string>()> userId_;
  MailParts parts_;
  std::unique_ptr<MailScreens> screens_;
};

// The menus' entries: a node's address to the clipboard, a new mail about a
// task; shown where the menu offers mail.
void addMailEntries(ContextEntries& entries, std::function<void(TodoNodePtr node)> copyAddress,
                    std::function<void(TodoNodePtr task)> compose);

// Adds the menus' copy-address and send entries and the task page's mail
// section; the attachment must outlive them.
std::unique_ptr<MailAttachment> attachMail(MailAttachDependencies deps, ContextEntries& entries,
                                           detail::DetailSections& sections);

}  // namespace tamlo::mail
