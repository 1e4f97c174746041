/*
 * Runs one push data message with no screen: backgroundHandler wraps runHeadlessSync so no error
 * escapes, and the sync starts the backend, notifications and settings before it reads the
 * session. The message's "kind" picks the work: a timer resync, a mail or invitation notification,
 * or by default a tree pull that is stored and rescheduled.
 */
#include "notifications/push_handler.h"

#include "l10n/app_localizations.h"
#include "notifications/push_service.h"
#include "platform/log.h"

namespace tamlo {
namespace {

using platform::Task;
constexpr const char* kTag = "Push";

// Any role but "admin" or "member", unknown ones included, reads as observer.
std::string roleName(const l10n::AppLocalizations& t, const std::string& role) {
  if (role == "admin") return t.teamRoleAdmin();
  if (role == "member") return t.teamRoleMember();
  return t.teamRoleObserver();
}

}  // namespace

PushHandler::PushHandler(NotificationService& notifications, PushHandlerPorts ports)
    : notifications_(notifications), ports_(std::move(ports)) {}

Task<void> PushHandler::backgroundHandler(PushData data) {
  try {
    co_await runHeadlessSync(std::move(data));
  } catch (...) {
    log::errorWithStack(kTag, "background handler error", describeError(std::current_exception()), "");
  }
}

Task<void> PushHandler::runHeadlessSync(PushData data) {
  try {
    // Called only to probe; on this desktop it throws, which is logged and passed over, while any
    // other exception ends the sync.
    currentPushOptions();
  } catch (const UnsupportedPlatformError& e) {
    // No push configuration here; the sync does not need it.
    log::line(kTag, std::string("no push configuration: ") + e.what());
  }
  try {
    co_await ports_.initBackend();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    // The sync below finds no session and stops; the next message tries again.
    log::error(kTag, "backend not started", describeError(std::current_exception()));
  }
  co_await notifications_.init();
  ports_.loadSettings();
  const std::optional<std::string> userId = ports_.sessionUserId();
  if (!userId) {
    log::line(kTag, "headless sync: no session, skipping");
    co_return;
  }
  const std::string deviceId = co_await ports_.deviceId();
  const auto kind = data.find("kind");
  // No "kind" entry counts as a tree change.
  const std::string what = kind == data.end() ? "todos_change" : kind->second;
  if (what == "time_entries_change") {
    co_await ports_.pullTimeEntries(*userId);
    const std::optional<models::TimeEntry> running = co_await ports_.fetchRunningEntry(*userId);
    // No running entry passes null, which clears the timer notification.
    notifications_.syncTimer(running ? &*running : nullptr);
  } else if (what == "mails_change") {
    co_await ports_.refreshBadges();
    co_await notifyNewestMail();
  } else if (what == "team_invitation") {
    co_await ports_.refreshTeams();
    co_await notifyTeamInvitation();
  } else {
    co_await pullAndPersist(deviceId, *userId);
  }
}

// A delta is applied in place to the stored tree; when it applied no rows and needed no full pull,
// tree stays null and nothing is stored or rescheduled.
Task<void> PushHandler::pullAndPersist(std::string deviceId, std::string userId) {
  TodoNodePtr stored = ports_.readStoredTree(userId);
  TodoNodePtr tree;
  if (!stored) {
    tree = co_await ports_.fullPull(deviceId, userId);
  } else {
    const TreeDelta delta = co_await ports_.deltaPull(stored, deviceId, userId);
    if (delta.needsFullPull) {
      tree = co_await ports_.fullPull(deviceId, userId);
      // An empty full pull falls back to the stored tree, which the delta pull may already have
      // changed.
      if (!tree) tree = stored;
    } else if (delta.rowsApplied > 0) {
      tree = stored;
    }
  }
  if (!tree) co_return;
  ports_.storeTree(userId, *tree);
  co_await notifications_.rescheduleAll(tree);
}

Task<void> PushHandler::notifyNewestMail() {
  // Failures other than cancellation are logged here so a failed notification does not fail the
  // sync.
  try {
    const std::optional<NewestMail> mail = co_await ports_.newestUnreadMail();
    if (!mail) co_return;
    const auto texts = l10n::lookupAppLocalizations(ports_.languageCode());
    const std::string subject = mail->subject.empty() ? texts->mailNoSubject() : mail->subject;
    co_await notifications_.showMailArrived(texts->mailNotificationBody(mail->displayAddress, subject),
                                            mail->taskId, texts->mailNotificationTitle());
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::error(kTag, "mail notification failed", describeError(std::current_exception()));
  }
}

Task<void> PushHandler::notifyTeamInvitation() {
  try {
    const std::vector<std::string> roles = ports_.pendingInvitationRoles();
    if (roles.empty()) co_return;
    const auto texts = l10n::lookupAppLocalizations(ports_.languageCode());
    // Only the first pending invitation's role is named.
    co_await notifications_.showTeamInvitation(texts->teamsInvitationBody(roleName(*texts, roles.front())),
                                               texts->teamInvitationNotificationTitle());
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::error(kTag, "team invitation notification failed", describeError(std::current_exception()));
  }
}

}  // namespace tamlo
