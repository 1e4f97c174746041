/*
 * Implements the notification service on top of a NotificationLayer. It drives the running-timer
 * notification, due-task and overdue reminders, and mail and team messages, and it passes on timer
 * actions that arrive from notification taps or from a named message port. Timer sync,
 * rescheduling and the launch payload do nothing until init() succeeds. Timer shows and cancels go
 * to timerJobs_ through enqueue and are then spawned, so syncTimer itself never waits. Texts
 * follow the locale setting, or the desktop's first language when the setting is absent.
 */
#include "notifications/notification_service.h"

#include "l10n/app_localizations.h"
#include "notifications/reminder_plan.h"
#include "platform/log.h"
#include "settings/settings_service.h"

namespace tamlo {
namespace {

using platform::Task;
constexpr const char* kTag = "NotificationService";

// The timer and overdue channels take their name and description from the current language; the
// due, mail and team channels keep fixed texts.
NotificationChannel timerChannel(const l10n::AppLocalizations& t) {
  return {"velkanstrom_tamlo_timer", t.timerNotificationChannelName(),
          t.timerNotificationChannelDescription()};
}
const NotificationChannel kDueChannel{"velkanstrom_tamlo_due", "Fällige Aufgaben",
                                      "Erinnerungen für fällige Aufgaben"};
NotificationChannel overdueChannel(const l10n::AppLocalizations& t) {
  return {"velkanstrom_tamlo_overdue", t.overdueReminderChannelName(), t.overdueReminderChannelDescription()};
}
const NotificationChannel kMailChannel{"velkanstrom_tamlo_mail", "Neue E-Mails",
                                       "Benachrichtigung bei neuer E-Mail an einer Aufgabe"};
const NotificationChannel kTeamChannel{"velkanstrom_tamlo_team", "Team-Einladungen",
                                       "Benachrichtigung bei einer Einladung in ein Team"};

// What the running-timer notification shows of an entry.
std::string timerStateKey(const models::TimeEntry& e) {
  // Joins what the notification shows, separated by newlines. A missing pause is written as -1, so
  // running and paused states give different keys. The worked time is left out, so elapsed time
  // alone never causes a resend.
  return e.id + '\n' + std::to_string(e.startedAt) + '\n' + std::to_string(e.pausedAt.value_or(-1)) + '\n' +
         std::to_string(e.pausedSeconds) + '\n' + e.taskName + '\n' + e.listHierarchy.value_or("");
}

// Maps the timer notification's button ids to timer actions; any other id gives none and is
// handled as an ordinary tap.
std::optional<models::TimerAction> timerActionForId(std::string_view id) {
  if (id == "timer_pause") return models::TimerAction::pause;
  if (id == "timer_resume") return models::TimerAction::resume;
  if (id == "timer_stop") return models::TimerAction::stop;
  return std::nullopt;
}

// The overdue reminders share one id per day slot, so a later run replaces them.
int64_t overdueId(int offset) {
  return reminders::notifId("overdue_" + std::to_string(offset));
}

}  // namespace

Task<void> InactiveNotificationService::init() {
  co_return;
}

Task<void> InactiveNotificationService::rescheduleAll(TodoNodePtr) {
  log::line(kTag, "rescheduleAll skipped — not initialized");
  co_return;
}

DesktopNotificationService::DesktopNotificationService(std::unique_ptr<NotificationLayer> layer,
                                                       platform::Clock& clock, SettingsSource settings,
                                                       MessagePorts& ports, TimerActionSink applyTimerAction)
    : layer_(std::move(layer)),
      clock_(clock),
      settings_(std::move(settings)),
      ports_(ports),
      applyTimerAction_(std::move(applyTimerAction)) {}

DesktopNotificationService::~DesktopNotificationService() = default;

// Resolves the language on every call, so a changed locale setting applies at the next
// notification. The result is kept in texts_ and returned by reference.
const l10n::AppLocalizations& DesktopNotificationService::texts() {
  std::optional<std::string> code = settings_().locale;
  if (!code) {
    const std::vector<std::string> desktop = desktopLanguages();
    if (!desktop.empty()) code = l10n::parseLocale(desktop.front()).language;
  }
  const std::string locale = resolveAppLocale(
      code ? std::optional<std::string_view>(l10n::canonicalLanguageCode(*code)) : std::nullopt);
  texts_ = l10n::lookupAppLocalizations(locale);
  return *texts_;
}

Task<void> DesktopNotificationService::init() {
  // After a successful init() another call does nothing; after a failure the layer is tried again.
  if (initialized_) co_return;
  try {
    log::line(kTag, "calling initialize()...");
    const bool ok = co_await layer_->initialize([this](const NotificationResponse& r) { onNotifTap(r); });
    initialized_ = ok;
    log::line(kTag, std::string("init() → initOk=") + (ok ? "true" : "false") +
                        "  _initialized=" + (initialized_ ? "true" : "false"));
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    // Without a session bus or a notification server the app goes on
    // quietly: no timer notification, reminders skip themselves.
    log::errorWithStack(kTag, "init() threw", describeError(std::current_exception()), "");
  }
}

void DesktopNotificationService::syncTimer(const models::TimeEntry* entry) {
  if (!initialized_) return;
  // One change reaches us from several listeners: a state already sent is
  // not sent again.
  const bool running = entry && !entry->stoppedAt;
  const std::string state = running ? timerStateKey(*entry) : std::string();
  if (timerSent_ == state) return;
  timerSent_ = state;
  if (!running) {
    platform::spawn(timerJobs_.enqueue([this] { return cancelTimer(); }), kTag);
    return;
  }
  // The job runs later, so it gets its own copy of the entry rather than the pointer.
  platform::spawn(timerJobs_.enqueue([this, copy = *entry] { return showTimer(copy); }), kTag);
}

Task<void> DesktopNotificationService::cancelTimer() {
  co_await layer_->cancel(kTimerNotificationId);
}

Task<void> DesktopNotificationService::showTimer(models::TimeEntry entry) {
  try {
    const l10n::AppLocalizations& t = texts();
    // Worked time at this moment: 3725 seconds show as "1:02:05", 95 as "1:35".
    const std::string stopwatch = models::formatStopwatch(entry.workedAt(clock_.nowMs()));
    std::string body =
        entry.isPaused() ? t.timerNotificationPaused(stopwatch) : t.timerNotificationRunning(stopwatch);
    // The list path goes in front, followed by " · " and the state text.
    if (entry.listHierarchy && !entry.listHierarchy->empty()) body = *entry.listHierarchy + " · " + body;
    // kTimerPayload marks taps on this notification, so onNotifTap does not treat them as a task
    // to focus.
    LocalNotification n{kTimerNotificationId, entry.taskName, body, kTimerPayload, timerChannel(t), t.open()};
    co_await layer_->show(std::move(n));
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::error(kTag, "timer notification failed", describeError(std::current_exception()));
  }
}

void DesktopNotificationService::onNotifTap(const NotificationResponse& response) {
  if (response.actionId) {
    if (auto action = timerActionForId(*response.actionId)) {
      if (applyTimerAction_) applyTimerAction_(*action);
      return;
    }
  }
  // Other payloads are task ids from reminders or mail; empty payloads and the timer's own focus
  // nothing.
  if (response.payload && !response.payload->empty() && *response.payload != kTimerPayload) {
    pendingFocusId().set(*response.payload);
  }
}

void DesktopNotificationService::listenForTimerActions() {
  if (listening_) return;
  // Removing the name first lets this service take it even when an earlier receiver still holds
  // it.
  ports_.removePort(kTimerActionPort);
  const bool registered = ports_.registerPort(kTimerActionPort, [this](const std::string& message) {
    const std::optional<models::TimerAction> action = models::timerActionFromName(message);
    if (action && applyTimerAction_) applyTimerAction_(*action);
  });
  if (!registered) {
    log::error(kTag, "timer action port failed", "the name is taken");
    return;
  }
  listening_ = true;
}

Task<void> DesktopNotificationService::clearReminders(int64_t) {
  try {
    // Every pending notification except the timer is cancelled. A layer without a pending list
    // throws here; that is logged, and nothing is cancelled.
    const std::vector<int64_t> pending = co_await layer_->pendingIds();
    for (int64_t id : pending) {
      if (id != kTimerNotificationId) co_await layer_->cancel(id);
    }
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::error(kTag, "clearing pending failed", describeError(std::current_exception()));
  }
}

Task<void> DesktopNotificationService::rescheduleAll(TodoNodePtr root) {
  if (!initialized_) {
    log::line(kTag, "rescheduleAll skipped — not initialized");
    co_return;
  }
  const std::vector<reminders::DueTask> tasks =
      root ? reminders::collectDueTasks(*root) : std::vector<reminders::DueTask>{};
  const int64_t now = clock_.nowMs();
  co_await clearReminders(now);
  int scheduled = 0;
  const std::string openLabel = texts().open();
  for (const reminders::DueTask& task : tasks) {
    const TodoNode& node = *task.node;
    // Done tasks and due times that are already past are skipped; each remaining task gets one
    // reminder, under an id derived from its task id.
    if (node.isDone || *node.dueAt <= now) continue;
    try {
      // The body is the task's path and the payload its id, so a tap focuses the task.
      LocalNotification n{reminders::notifId(node.id),
                          reminders::reminderTitle(node.text),
                          task.path,
                          node.id,
                          kDueChannel,
                          openLabel};
      co_await layer_->schedule(std::move(n), *node.dueAt);
      ++scheduled;
      log::line(kTag, "scheduled \"" + node.text + "\" at " + reminders::localDateTime(*node.dueAt));
    } catch (const platform::CancelledError&) {
      throw;
    } catch (...) {
      // A failed schedule is logged, and the loop goes on with the next task.
      log::error(kTag, "_schedule threw", describeError(std::current_exception()));
    }
  }
  log::line(kTag, "rescheduleAll done — " + std::to_string(scheduled) + " notifications scheduled");
  const ReminderSettings settings = settings_();
  // Overdue reminders follow only when the settings, read again here, enable them.
  if (!settings.overdueReminderEnabled) co_return;
  const l10n::AppLocalizations& t = texts();
  int offset = 0;
  for (const reminders::OverdueDay& day :
       reminders::overdueDays(tasks, now, settings.overdueReminderMinutes)) {
    try {
      // Each overdue day takes the next offset, so the ids run overdue_0, overdue_1 and so on, in
      // the order overdueDays returns the days.
      LocalNotification n{overdueId(offset++), t.overdueReminderTitle(), t.overdueReminderBody(day.count),
                          std::nullopt,        overdueChannel(t),        t.open()};
      co_await layer_->schedule(std::move(n), day.atMs);
      log::line(kTag, "overdue reminder for " + reminders::localDateTime(day.atMs) + " — " +
                          std::to_string(day.count) + " task(s)");
    } catch (const platform::CancelledError&) {
      throw;
    } catch (...) {
      log::error(kTag, "overdue _schedule threw", describeError(std::current_exception()));
    }
  }
}

Task<void> DesktopNotificationService::showMailArrived(std::string body, std::string taskId,
                                                       std::string title) {
  // The id is derived from the task, so a newer mail for the same task replaces the earlier
  // notification.
  LocalNotification n{reminders::notifId("mail_" + taskId),
                      std::move(title),
                      std::move(body),
                      taskId,
                      kMailChannel,
                      texts().open()};
  co_await layer_->show(std::move(n));
}

Task<void> DesktopNotificationService::showTeamInvitation(std::string body, std::string title) {
  // One fixed id: each invitation replaces the previous one, and no payload is attached.
  LocalNotification n{reminders::notifId("team_invitation"),
                      std::move(title),
                      std::move(body),
                      std::nullopt,
                      kTeamChannel,
                      texts().open()};
  co_await layer_->show(std::move(n));
}

Task<std::optional<std::string>> DesktopNotificationService::consumeLaunchPayload() {
  // Before init() succeeds there is nothing to read. A failure, including a layer that cannot
  // provide the launch details, gives none.
  if (!initialized_) co_return std::nullopt;
  try {
    co_return co_await layer_->launchPayload();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::error(kTag, "launch payload not read", describeError(std::current_exception()));
    co_return std::nullopt;
  }
}

}  // namespace tamlo
