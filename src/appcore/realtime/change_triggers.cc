/*
 * Turns realtime row changes into debounced callbacks. subscribe builds a Shared record that only
 * the returned ChangeSubscription owns, and gives the socket closures that reach it only through
 * weak pointers, so socket events or timers arriving after the subscription is gone do nothing.
 * Each counted change, and each Subscribed status, restarts one clock timer, and the callback runs
 * when that timer fires. live turns false on unsubscribe and stops every later path.
 */
#include "realtime/change_triggers.h"

#include <utility>

namespace tamlo::realtime {

struct ChangeSubscription::Shared {
  RealtimeSocket* socket = nullptr;
  platform::Clock* clock = nullptr;
  std::string name;
  RealtimeSocket::ChannelId channel = 0;
  int64_t debounceMs = 0;
  std::function<void()> callback;
  std::function<void()> onLost;
  platform::TimerId timer = 0;
  bool live = true;
  bool up = false;  // subscribed since the last loss

  void status(const std::shared_ptr<Shared>& self, ChannelStatus now) {
    // Joining carries no news. Subscribed restarts the timer, so the callback also runs a quiet
    // period after each join or rejoin.
    if (now == ChannelStatus::Joining) return;
    if (now == ChannelStatus::Subscribed) {
      up = true;
      restart(self);
      return;
    }
    // Reported once per loss: the failed retries that follow add nothing.
    if (!std::exchange(up, false) || !live) return;
    // Copied before the call: if lost() unsubscribes, onLost is cleared while this copy keeps
    // running.
    auto lost = onLost;
    if (lost) lost();
  }

  void restart(const std::shared_ptr<Shared>& self) {
    if (!live) return;
    // Cancelling and rescheduling gives a trailing debounce: with 800 ms, counted changes at 0,
    // 500 and 1000 ms give one callback at 1800 ms.
    clock->cancel(timer);
    std::weak_ptr<Shared> weak = self;
    timer = clock->schedule(debounceMs, [weak] {
      auto shared = weak.lock();
      if (!shared || !shared->live) return;
      // Cleared first so that a later restart or unsubscribe does not cancel an id that already
      // fired. The callback is copied for the same reason as onLost.
      shared->timer = 0;
      auto callback = shared->callback;
      if (callback) callback();
    });
  }
};

ChangeSubscription::~ChangeSubscription() {
  unsubscribe();
}

void ChangeSubscription::unsubscribe() {
  // Repeated calls do nothing, so the destructor may call this again after an explicit
  // unsubscribe.
  if (!shared_->live) return;
  shared_->live = false;
  shared_->clock->cancel(shared_->timer);
  shared_->timer = 0;
  // Dropping the callbacks releases what they captured at once.
  shared_->callback = {};
  shared_->onLost = {};
  shared_->socket->unsubscribe(shared_->channel);
}

const std::string& ChangeSubscription::channelName() const {
  return shared_->name;
}

std::unique_ptr<ChangeSubscription> ChangeTriggers::subscribe(
    std::string name, std::vector<std::string> tables, const std::string& userId, int64_t debounceMs,
    std::function<bool(const PostgresChange&)> counts, std::function<void()> callback,
    std::function<void()> onLost) {
  auto shared = std::make_shared<ChangeSubscription::Shared>();
  shared->socket = &socket_;
  shared->clock = &clock_;
  // Copied, not moved, because name is moved into spec below.
  shared->name = name;
  shared->debounceMs = debounceMs;
  shared->callback = std::move(callback);
  shared->onLost = std::move(onLost);

  ChannelSpec spec;
  spec.name = std::move(name);
  // Every table gets the same row filter on user_id equal to userId, so only this user's rows are
  // asked for.
  for (std::string& table : tables) spec.changes.push_back({std::move(table), "user_id=eq." + userId});
  std::weak_ptr<ChangeSubscription::Shared> weak = shared;
  spec.onChange = [weak, counts = std::move(counts)](const PostgresChange& change) {
    auto s = weak.lock();
    if (s && counts(change)) s->restart(s);
  };
  spec.onStatus = [weak](ChannelStatus status) {
    auto s = weak.lock();
    if (s) s->status(s, status);
  };
  shared->channel = socket_.subscribe(std::move(spec));
  return std::make_unique<ChangeSubscription>(std::move(shared));
}

std::unique_ptr<ChangeSubscription> ChangeTriggers::subscribeToChanges(const std::string& deviceId,
                                                                       std::function<void()> callback,
                                                                       const std::string& userId,
                                                                       std::function<void()> onLost) {
  // For example, with deviceId "d1", a record whose device_id is "d1" is skipped, while one with
  // "d2", no device_id or a non-string value counts.
  auto foreign = [deviceId](const PostgresChange& change) {
    if (change.record.empty()) return false;  // a deletion
    auto writer = change.record.find("device_id");
    return writer == change.record.end() || !writer->is_string() || writer->get<std::string>() != deviceId;
  };
  return subscribe("velkanstrom_tamlo_sync_" + userId, {"todos", "todo_trash"}, userId, kPullDebounceMs,
                   std::move(foreign), std::move(callback), std::move(onLost));
}

std::unique_ptr<ChangeSubscription> ChangeTriggers::subscribeToNoteChanges(std::function<void()> callback,
                                                                           const std::string& userId) {
  // Every note change counts. No onLost is passed, so a lost channel shows only as the callback
  // that follows its rejoin.
  return subscribe(
      "velkanstrom_tamlo_notes_" + userId, {"todo_notes"}, userId, kPullDebounceMs,
      [](const PostgresChange&) { return true; }, std::move(callback));
}

// Time entries and team memberships wait the shorter debounce before calling back.
std::unique_ptr<ChangeSubscription> ChangeTriggers::subscribeToTimeEntries(std::function<void()> callback,
                                                                           const std::string& userId) {
  return subscribe(
      "velkanstrom_tamlo_time_" + userId, {"time_entries"}, userId, kTimeDebounceMs,
      [](const PostgresChange&) { return true; }, std::move(callback));
}

std::unique_ptr<ChangeSubscription> ChangeTriggers::subscribeToTeamMemberships(std::function<void()> callback,
                                                                               const std::string& userId) {
  return subscribe(
      "velkanstrom_tamlo_teams_" + userId, {"team_membership_changes"}, userId, kTimeDebounceMs,
      [](const PostgresChange&) { return true; }, std::move(callback));
}

std::unique_ptr<ChangeSubscription> ChangeTriggers::subscribeToTemplateChanges(
    std::function<bool(const nlohmann::json& row)> writtenHere, std::function<void()> callback,
    const std::string& userId) {
  auto foreign = [writtenHere = std::move(writtenHere)](const PostgresChange& change) {
    if (change.record.empty()) return true;  // a deletion: no writer to tell
    // Without writtenHere, every insert and update counts.
    return !writtenHere || !writtenHere(change.record);
  };
  return subscribe("velkanstrom_tamlo_templates_" + userId, {"templates", "template_trash"}, userId,
                   kPullDebounceMs, std::move(foreign), std::move(callback));
}

}  // namespace tamlo::realtime
