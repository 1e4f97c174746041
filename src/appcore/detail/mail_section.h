// The detail page's mail section, headless: when it shows, what its heading
// and each row say, and the loads after an action. Fetching, opening,
// sending and the badges belong to the mail screens behind the port.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"
#include "models/mail_models.h"
#include "platform/task.h"

namespace tamlo::detail {

// What the section reaches; each answers true when the list must be read
// again. An unset fetch: the app has no mail, the section is absent.
struct DetailMailPort {
  std::function<platform::Task<std::vector<models::TaskMail>>(std::string taskId)> fetch{};
  std::function<platform::Task<bool>(models::TaskMail)> open{};
  std::function<platform::Task<bool>(std::string subject, std::string taskId)> compose{};
  std::function<platform::Task<bool>(models::TaskMail)> toggleRead{};
  std::function<platform::Task<bool>(models::TaskMail)> remove{};
  std::function<platform::Task<bool>(models::TaskMail)> menu{};
  // The profile of a signed-in user is there.
  std::function<bool()> profileLoaded{};
};

struct MailSectionInputs {
  bool multiNotes = false;
  bool profileLoaded = false;
  bool foreignShared = false;
  bool canEdit = false;
};
bool showsMailSection(const MailSectionInputs& in);

enum class MailRowIcon { unreadIn, readIn, out };

struct MailRowView {
  MailRowIcon icon = MailRowIcon::out;
  bool unread = false;
  std::string party;    // the first, faint line
  std::string subject;  // the second line
  bool attachments = false;
  std::string sentAt;
};
MailRowView mailRowView(const l10n::AppLocalizations& t, const models::TaskMail& mail);
// "3 unread"; none while every mail is read.
std::optional<std::string> unreadHeading(const l10n::AppLocalizations& t,
                                         const std::vector<models::TaskMail>& mails);

// The section's mails and its loads: a load replaces the list as a whole;
// an action that answers true loads again and waits for it.
class MailSectionState {
 public:
  MailSectionState(DetailMailPort port, std::string taskId, std::string subject);
  ~MailSectionState();

  const std::vector<models::TaskMail>& mails() const { return mails_; }
  platform::Task<void> load();
  platform::Task<void> open(models::TaskMail mail);
  platform::Task<void> menu(models::TaskMail mail);
  platform::Task<void> toggleRead(models::TaskMail mail);
  platform::Task<void> remove(models::TaskMail mail);
  platform::Task<void> compose();
  // After every load (the widget rebuilds its rows).
  std::function<void()> changed;

 private:
  platform::Task<void> reloadIf(platform::Task<bool> action);

  DetailMailPort port_;
  std::string taskId_;
  std::string subject_;
  std::vector<models::TaskMail> mails_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::detail
