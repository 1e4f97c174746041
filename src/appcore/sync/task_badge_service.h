// Small counts shown on task rows: mails, unread mails and attached files per
// task of the signed-in user. Computed from the backend, kept in the
// preference store so they show at once after a restart, and adjusted locally
// by the screens that change mails or attachments until the next refresh.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/task.h"
#include "settings/settings_service.h"

namespace tamlo {
namespace platform {
class PreferenceStore;
}
namespace platform::backend {
class RestClient;
}

struct TaskBadges {
  int64_t mailTotal = 0;
  int64_t mailUnread = 0;
  int64_t attachments = 0;

  nlohmann::json toJson() const { return nlohmann::json::array({mailTotal, mailUnread, attachments}); }
  // A list of at least three: its first three, each an integer or else 0;
  // anything else: all zero.
  static TaskBadges fromJson(const nlohmann::json& value);
  std::string toString() const;
  friend bool operator==(const TaskBadges&, const TaskBadges&) = default;
};

class TaskBadgeService : public ChangeNotifier {
 public:
  static constexpr const char* kCacheKey = "velkanstrom-tamlo.taskbadges.v1";
  using BadgeMap = std::map<std::string, TaskBadges>;

  // rest may be null until the backend client exists; userId names the
  // signed-in user (none: nobody signed in).
  TaskBadgeService(std::shared_ptr<platform::PreferenceStore> store, platform::backend::RestClient* rest,
                   std::function<std::optional<std::string>()> userId);

  void setRestClient(platform::backend::RestClient* rest) { rest_ = rest; }
  const BadgeMap& badges() const { return badges_; }
  TaskBadges badgesFor(const std::string& taskId) const;

  // Recomputes every count from the backend; on failure the map stays.
  platform::Task<BadgeMap> refresh();
  void loadCache();
  void clear();

  void applyLocalAttachmentDelta(int64_t change, const std::string& taskId);
  void setAttachmentCount(int64_t count, const std::string& taskId);
  void applyLocalMailDeleted(const std::string& taskId, bool wasUnread);
  void applyLocalRead(bool read, const std::string& taskId);
  void removeTask(const std::string& taskId);

 private:
  void update(const std::string& taskId, const std::function<void(TaskBadges&)>& change);
  void changed();
  platform::Task<BadgeMap> compute(std::string userId);

  std::shared_ptr<platform::PreferenceStore> store_;
  platform::backend::RestClient* rest_;
  std::function<std::optional<std::string>()> userId_;
  BadgeMap badges_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo
