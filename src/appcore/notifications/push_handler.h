// The background handler of a push data message: brings the local data up
// to date without any screen and raises the notifications for a new mail or
// a team invitation. Nothing calls it on this desktop (no push messaging);
// it reaches every service through the ports below, which a worker's own
// composition fills.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/time_entry.h"
#include "notifications/notification_service.h"
#include "platform/task.h"
#include "tree/todo_node.h"

namespace tamlo {

using PushData = std::map<std::string, std::string>;

struct NewestMail {
  std::string taskId;
  std::string displayAddress;
  std::string subject;
};

// The outcome of a tree delta pull.
struct TreeDelta {
  bool needsFullPull = false;
  int64_t rowsApplied = 0;  // tasks, trash and notes together
};

struct PushHandlerPorts {
  std::function<platform::Task<void>()> initBackend;  // failures are ignored
  std::function<void()> loadSettings;
  std::function<std::optional<std::string>()> sessionUserId;
  std::function<platform::Task<std::string>()> deviceId;
  // The language chosen in the settings, else the system's.
  std::function<std::string()> languageCode;

  std::function<platform::Task<void>(std::string userId)> pullTimeEntries;
  std::function<platform::Task<std::optional<models::TimeEntry>>(std::string userId)> fetchRunningEntry;

  std::function<platform::Task<void>()> refreshBadges;
  std::function<platform::Task<std::optional<NewestMail>>()> newestUnreadMail;

  std::function<platform::Task<void>()> refreshTeams;
  std::function<std::vector<std::string>()> pendingInvitationRoles;  // "admin", "member", "observer"

  std::function<TodoNodePtr(const std::string& userId)> readStoredTree;
  std::function<void(const std::string& userId, const TodoNode& root)> storeTree;
  std::function<platform::Task<TodoNodePtr>(std::string deviceId, std::string userId)> fullPull;
  // Applies the delta to root in place.
  std::function<platform::Task<TreeDelta>(TodoNodePtr root, std::string deviceId, std::string userId)>
      deltaPull;
};

class PushHandler {
 public:
  PushHandler(NotificationService& notifications, PushHandlerPorts ports);

  // The entry for one data message; never throws.
  platform::Task<void> backgroundHandler(PushData data);

 private:
  platform::Task<void> runHeadlessSync(PushData data);
  platform::Task<void> pullAndPersist(std::string deviceId, std::string userId);
  platform::Task<void> notifyNewestMail();
  platform::Task<void> notifyTeamInvitation();

  NotificationService& notifications_;
  PushHandlerPorts ports_;
};

}  // namespace tamlo
