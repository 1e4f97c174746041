// The local notification facility as the service sees it: show, replace and
// cancel by our own ids, and taps reported with their payload. Scheduling,
// the pending list and the launch details are asked for too, since other
// desktops may offer them; a layer without them throws
// NotImplementedError.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/task.h"

namespace tamlo {

class NotImplementedError : public std::runtime_error {
 public:
  explicit NotImplementedError(const std::string& what) : std::runtime_error(what + " is not implemented") {}
};

// What the service hands over with every notification; layers that do not
// group notifications ignore the channel.
struct NotificationChannel {
  std::string id;
  std::string name;
  std::string description;
};

struct LocalNotification {
  int64_t id = 0;  // 31-bit: below 2^31
  std::string title;
  std::string body;
  std::optional<std::string> payload{};
  NotificationChannel channel;
  // The label of a click on the notification itself, in the user's language.
  std::string openLabel{};
};

// A tap: the action id when a button was pressed, and the payload.
struct NotificationResponse {
  std::optional<std::string> actionId{};
  std::optional<std::string> payload{};
};

class NotificationLayer {
 public:
  using TapHandler = std::function<void(const NotificationResponse&)>;
  virtual ~NotificationLayer() = default;

  // False or a throw: the facility cannot be used.
  virtual platform::Task<bool> initialize(TapHandler onTap) = 0;
  // Showing again with the same id replaces the earlier notification.
  virtual platform::Task<void> show(LocalNotification notification) = 0;
  virtual platform::Task<void> cancel(int64_t id) = 0;
  virtual platform::Task<void> schedule(LocalNotification notification, int64_t atUtcMs) = 0;
  virtual platform::Task<std::vector<int64_t>> pendingIds() = 0;
  virtual platform::Task<std::optional<std::string>> launchPayload() = 0;
};

}  // namespace tamlo
