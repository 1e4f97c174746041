// What start-up, the root page, time tracking and the push handler ask of
// the notification layer. DesktopNotificationService is the one in use;
// InactiveNotificationService stands in where there is no facility at all:
// it never reports itself initialised, so every operation that needs the
// facility skips itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/time_entry.h"
#include "notifications/message_ports.h"
#include "notifications/notification_layer.h"
#include "platform/change_notifier.h"
#include "platform/clock.h"
#include "platform/job_queue.h"
#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo {

namespace l10n {
class AppLocalizations;
}

// A task id a notification tap asks the list screen to focus.
class PendingFocus : public ChangeNotifier {
 public:
  const std::optional<std::string>& value() const { return value_; }
  void set(std::optional<std::string> id) {
    value_ = std::move(id);
    notifyListeners();
  }
  // The id, once; none afterwards.
  std::optional<std::string> take() { return std::exchange(value_, std::nullopt); }

 private:
  std::optional<std::string> value_;
};

class NotificationService {
 public:
  static constexpr int64_t kTimerNotificationId = 2100000000;
  static constexpr const char* kTimerPayload = "__timer__";
  static constexpr const char* kTimerActionPort = "velkanstrom_tamlo.timer_action";

  virtual ~NotificationService() = default;

  // Brings the facility up once; its own failures are caught and logged.
  virtual platform::Task<void> init() = 0;
  virtual bool initialized() const = 0;
  // Replaces the scheduled reminders by those of the tree.
  virtual platform::Task<void> rescheduleAll(TodoNodePtr root) = 0;
  // Shows, updates or cancels the running-timer notification (entry null: none).
  virtual void syncTimer(const models::TimeEntry* entry) = 0;
  // Registers the timer-action message port once; logs its own failures.
  virtual void listenForTimerActions() = 0;
  // One notification each; failures reach the caller.
  virtual platform::Task<void> showMailArrived(std::string body, std::string taskId, std::string title) = 0;
  virtual platform::Task<void> showTeamInvitation(std::string body, std::string title) = 0;
  // The payload of the notification that launched the app; none here.
  virtual platform::Task<std::optional<std::string>> consumeLaunchPayload() { co_return std::nullopt; }
  // Reminders may fire at an exact time; nothing to set on this desktop.
  bool canScheduleExactAlarms() const { return true; }
  void openExactAlarmSettings() {}

  PendingFocus& pendingFocusId() { return pendingFocus_; }

 private:
  PendingFocus pendingFocus_;
};

// No notification facility: init leaves the service uninitialised.
class InactiveNotificationService : public NotificationService {
 public:
  platform::Task<void> init() override;
  bool initialized() const override { return false; }
  // Logs that it was skipped.
  platform::Task<void> rescheduleAll(TodoNodePtr root) override;
  void syncTimer(const models::TimeEntry*) override {}
  void listenForTimerActions() override {}
  platform::Task<void> showMailArrived(std::string, std::string, std::string) override { co_return; }
  platform::Task<void> showTeamInvitation(std::string, std::string) override { co_return; }
};

// What the texts and the overdue plan read from the settings.
struct ReminderSettings {
  std::optional<std::string> locale;  // none: the desktop's language
  bool overdueReminderEnabled = false;
  int overdueReminderMinutes = 540;
};

// The notification service over a layer (the desktop bus in the app).
class DesktopNotificationService final : public NotificationService {
 public:
  using SettingsSource = std::function<ReminderSettings()>;
  // Hands a timer action to the time tracking service without waiting.
  using TimerActionSink = std::function<void(models::TimerAction)>;

  DesktopNotificationService(std::unique_ptr<NotificationLayer> layer, platform::Clock& clock,
                             SettingsSource settings, MessagePorts& ports, TimerActionSink applyTimerAction);
  ~DesktopNotificationService() override;

  platform::Task<void> init() override;
  bool initialized() const override { return initialized_; }
  platform::Task<void> rescheduleAll(TodoNodePtr root) override;
  void syncTimer(const models::TimeEntry* entry) override;
  void listenForTimerActions() override;
  platform::Task<void> showMailArrived(std::string body, std::string taskId, std::string title) override;
  platform::Task<void> showTeamInvitation(std::string body, std::string title) override;
  platform::Task<std::optional<std::string>> consumeLaunchPayload() override;

  // A tap as the layer reports it.
  void onNotifTap(const NotificationResponse& response);

 private:
  platform::Task<void> showTimer(models::TimeEntry entry);
  platform::Task<void> cancelTimer();
  platform::Task<void> clearReminders(int64_t nowMs);
  const l10n::AppLocalizations& texts();

  std::unique_ptr<NotificationLayer> layer_;
  platform::Clock& clock_;
  SettingsSource settings_;
  MessagePorts& ports_;
  TimerActionSink applyTimerAction_;
  std::unique_ptr<l10n::AppLocalizations> texts_;
  // Timer changes reach the layer in order: a stop never overtakes a show.
  platform::SerialJobQueue timerJobs_{"NotificationService"};
  // The timer state last sent ("" once cancelled); unset until the first.
  std::optional<std::string> timerSent_;
  bool initialized_ = false;
  bool listening_ = false;
};

}  // namespace tamlo
