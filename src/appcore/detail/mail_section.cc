/*
 * Implements the mail section's headless side: whether the section shows, what each row and the
 * unread heading say, and the state that loads the task's mails through the port. Every action
 * goes through reloadIf, which awaits the port's answer and fetches again only when the answer is
 * true and the state still lives. A load replaces mails_ as a whole and then calls changed.
 */
#include "detail/mail_section.h"

#include <algorithm>

#include "detail/detail_format.h"
#include "platform/display_text.h"

namespace tamlo::detail {

bool showsMailSection(const MailSectionInputs& in) {
  // All four must hold: for example, a foreign shared task hides the section even when the user
  // may edit it.
  return in.multiNotes && in.profileLoaded && !in.foreignShared && in.canEdit;
}

MailRowView mailRowView(const l10n::AppLocalizations& t, const models::TaskMail& mail) {
  MailRowView v;
  v.unread = !mail.readAt.has_value();
  const bool incoming = mail.isIncoming();
  // Outgoing mails get the out icon whether read or not; only incoming mails are split by readAt.
  v.icon = !incoming ? MailRowIcon::out : v.unread ? MailRowIcon::unreadIn : MailRowIcon::readIn;
  const std::string party = isolatedOutsideText(mail.displayAddress());
  // Incoming rows show the address as is, while outgoing rows wrap it in the localized
  // to-recipient text.
  v.party = incoming ? party : t.mailToRecipient(party);
  // An empty subject becomes the localized placeholder, and only a real subject is isolated.
  v.subject = mail.subject.empty() ? t.mailNoSubject() : isolatedOutsideText(mail.subject);
  v.attachments = mail.hasAttachments;
  v.sentAt = formatSealedAt(t, mail.sentAt);
  return v;
}

std::optional<std::string> unreadHeading(const l10n::AppLocalizations& t,
                                         const std::vector<models::TaskMail>& mails) {
  const auto unread = std::count_if(mails.begin(), mails.end(), [](const auto& m) { return !m.readAt; });
  // Zero unread gives none, so the heading shows no count.
  if (unread == 0) return std::nullopt;
  return t.mailUnreadCount(static_cast<int>(unread));
}

MailSectionState::MailSectionState(DetailMailPort port, std::string taskId, std::string subject)
    : port_(std::move(port)), taskId_(std::move(taskId)), subject_(std::move(subject)) {}

MailSectionState::~MailSectionState() = default;

platform::Task<void> MailSectionState::load() {
  // Without fetch nothing loads and changed is never called.
  if (!port_.fetch) co_return;
  // The token is taken before the await, so a fetch that finishes after the state is destroyed
  // drops its result.
  const platform::AliveToken alive = lifetime_.token();
  auto mails = co_await port_.fetch(taskId_);
  if (!alive) co_return;
  mails_ = std::move(mails);
  if (changed) changed();
}

// The page may have closed while the action ran: then nothing is read again.
platform::Task<void> MailSectionState::reloadIf(platform::Task<bool> action) {
  const platform::AliveToken alive = lifetime_.token();
  // The action is awaited even if the state died meanwhile; only the reload is skipped.
  const bool reload = co_await std::move(action);
  if (reload && alive) co_await load();
}

platform::Task<void> MailSectionState::open(models::TaskMail mail) {
  // An unset port member makes the action a no-op, and menu, toggleRead, remove and compose behave
  // the same way.
  if (port_.open) co_await reloadIf(port_.open(std::move(mail)));
}

platform::Task<void> MailSectionState::menu(models::TaskMail mail) {
  if (port_.menu) co_await reloadIf(port_.menu(std::move(mail)));
}

platform::Task<void> MailSectionState::toggleRead(models::TaskMail mail) {
  if (port_.toggleRead) co_await reloadIf(port_.toggleRead(std::move(mail)));
}

platform::Task<void> MailSectionState::remove(models::TaskMail mail) {
  if (port_.remove) co_await reloadIf(port_.remove(std::move(mail)));
}

platform::Task<void> MailSectionState::compose() {
  if (port_.compose) co_await reloadIf(port_.compose(subject_, taskId_));
}

}  // namespace tamlo::detail
