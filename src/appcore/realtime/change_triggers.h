// The change triggers of a signed-in installation: the user's task and bin
// rows, notes, time entries, templates, and the user's team memberships. Each
// turns a burst of row changes into one call of its callback after a quiet
// period, and also calls it once that period after its channel came up. They
// only signal; the caller pulls.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "realtime/realtime_socket.h"

namespace tamlo::realtime {

// A live subscription. Unsubscribing (or destroying it) leaves the channel and
// cancels a pending callback: nothing runs for it afterwards.
class ChangeSubscription {
 public:
  struct Shared;
  explicit ChangeSubscription(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~ChangeSubscription();
  ChangeSubscription(const ChangeSubscription&) = delete;
  ChangeSubscription& operator=(const ChangeSubscription&) = delete;
  void unsubscribe();
  const std::string& channelName() const;

 private:
  std::shared_ptr<Shared> shared_;
};

class ChangeTriggers {
 public:
  static constexpr int64_t kPullDebounceMs = 800;
  static constexpr int64_t kTimeDebounceMs = 300;

  // socket and clock must outlive every subscription handed out.
  ChangeTriggers(RealtimeSocket& socket, platform::Clock& clock) : socket_(socket), clock_(clock) {}

  // todos and todo_trash rows of the user; a deletion and this installation's
  // own writes (the row names deviceId) do not count. onLost (optional) runs
  // when the channel, once subscribed, goes down (socket closed or stalled,
  // channel error, join timed out); the callback follows when it is back.
  std::unique_ptr<ChangeSubscription> subscribeToChanges(const std::string& deviceId,
                                                         std::function<void()> callback,
                                                         const std::string& userId,
                                                         std::function<void()> onLost = {});
  std::unique_ptr<ChangeSubscription> subscribeToNoteChanges(std::function<void()> callback,
                                                             const std::string& userId);
  std::unique_ptr<ChangeSubscription> subscribeToTimeEntries(std::function<void()> callback,
                                                             const std::string& userId);
  // A role of the user set, the user removed or gone from a team: the rows
  // name only the team, so the callback reads the teams again.
  std::unique_ptr<ChangeSubscription> subscribeToTeamMemberships(std::function<void()> callback,
                                                                 const std::string& userId);
  // templates and template_trash rows of the user; a row this installation
  // wrote (writtenHere judges its new image) does not count, a deletion does.
  std::unique_ptr<ChangeSubscription> subscribeToTemplateChanges(
      std::function<bool(const nlohmann::json& row)> writtenHere, std::function<void()> callback,
      const std::string& userId);

 private:
  std::unique_ptr<ChangeSubscription> subscribe(std::string name, std::vector<std::string> tables,
                                                const std::string& userId, int64_t debounceMs,
                                                std::function<bool(const PostgresChange&)> counts,
                                                std::function<void()> callback,
                                                std::function<void()> onLost = {});

  RealtimeSocket& socket_;
  platform::Clock& clock_;
};

}  // namespace tamlo::realtime
