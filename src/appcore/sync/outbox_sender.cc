/*
 * Sends outbox entries in lanes, one per kind and key. A run, queued through one zero-delay timer,
 * starts a drain coroutine for each of the signed-in account's lanes that has a handler and is not
 * in flight, held or waiting out a backoff. A drain sends the lane's oldest entry and lets settle
 * remove it or count a failure. Failed lanes get a due time in notBefore_, and one retry timer at
 * the earliest due time queues the next run.
 */
#include "sync/outbox_sender.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/log.h"

namespace tamlo::sync {
namespace {
constexpr const char* kTag = "outbox";
}

OutboxSender::OutboxSender(Outbox& outbox, platform::Clock& clock)
    : outbox_(outbox), clock_(clock), added_(outbox, [this] { schedule(false); }) {}

// Both timers' callbacks capture this, so they are cancelled before the sender goes.
OutboxSender::~OutboxSender() {
  clock_.cancel(kickTimer_);
  clock_.cancel(retryTimer_);
}

void OutboxSender::registerKind(std::string kind, Handler handler) {
  handlers_[std::move(kind)] = std::move(handler);
  kick();
}

void OutboxSender::unregisterKind(const std::string& kind) {
  handlers_.erase(kind);
}

void OutboxSender::hold(const std::string& kind, const std::string& key) {
  // A drain already under way finishes its current send and stops before the next entry. release
  // schedules a run only when the lane was actually held.
  held_.insert({kind, key});
}

void OutboxSender::release(const std::string& kind, const std::string& key) {
  if (held_.erase({kind, key})) schedule(false);
}

void OutboxSender::setAccount(std::optional<std::string> signedInUserId) {
  // An empty id counts as signed out. A drain for the previous account stops before its next
  // entry.
  if (signedInUserId && signedInUserId->empty()) signedInUserId.reset();
  if (account_ == signedInUserId) return;
  account_ = std::move(signedInUserId);
  kick();
}

void OutboxSender::kick() {
  schedule(true);
}

void OutboxSender::schedule(bool force) {
  // Requests coalesce: while a run is queued, later requests only add their force flag, and one
  // forced request forces the run.
  forceNext_ = forceNext_ || force;
  if (kickTimer_) return;
  kickTimer_ = clock_.schedule(0, [this] {
    kickTimer_ = 0;
    run(std::exchange(forceNext_, false));
  });
}

bool OutboxSender::sending(const std::string& kind, const std::string& key) const {
  return inFlight_.count({kind, key}) > 0;
}

int64_t OutboxSender::backoffMs(int attempts) {
  // attempts 1 gives 2000 ms, 2 gives 4000 and 8 gives 256000. From 9 on, the 512000 would pass
  // the 300000 cap. Zero or fewer attempts give 2000, and the clamp at 20 keeps the shift in
  // range.
  const int doublings = std::clamp(attempts - 1, 0, 20);
  return std::min(kLongestBackoffMs, kFirstBackoffMs << doublings);
}

// Starts one drain per lane that has entries and none running.
void OutboxSender::run(bool force) {
  if (force) notBefore_.clear();
  if (!account_) return;
  const int64_t now = clock_.nowMs();
  std::set<Lane> lanes;
  for (const OutboxEntry& e : outbox_.pending(*account_))
    if (handlers_.count(e.kind)) lanes.insert({e.kind, e.key});
  for (const Lane& lane : lanes) {
    if (inFlight_.count(lane) || held_.count(lane)) continue;
    // A lane still waiting re-arms the retry timer. After the earliest timer fires, this is how
    // lanes due later get a timer of their own.
    if (auto wait = notBefore_.find(lane); wait != notBefore_.end() && wait->second > now) {
      armRetry(wait->second);
      continue;
    }
    inFlight_.insert(lane);
    platform::spawn(drain(*account_, lane), "outbox-send");
  }
}

// Keeps one lane in id order until it is empty, its account signs out, or a
// send fails (then the backoff timer kicks again).
platform::Task<void> OutboxSender::drain(std::string account, Lane lane) {
  const platform::AliveToken alive = lifetime_.token();
  while (account_ == account && !held_.count(lane)) {
    std::optional<OutboxEntry> next;
    // The entries are read again before each send, so entries added meanwhile join the lane in id
    // order.
    for (OutboxEntry& e : outbox_.pending(account, lane.first))
      if (e.key == lane.second) {
        next = std::move(e);
        break;
      }
    auto found = handlers_.find(lane.first);
    if (!next || found == handlers_.end()) break;
    // A copy in this frame: the handler's captures outlive a re-registration.
    const Handler handler = found->second;
    SendResult result;
    try {
      result = co_await handler(*next);
    } catch (const std::exception& e) {
      log::error(kTag, "a " + lane.first + " send failed", e.what());
      result = SendResult{SendOutcome::Retry, {}};
    }
    // The sender may have been destroyed during the await; if so, no member may be touched.
    if (!alive) co_return;
    if (!settle(lane, *next, result)) break;
  }
  inFlight_.erase(lane);
}

// False when the lane stops here. A store that fails to remove an answered
// entry keeps it: sent once more later, which the kinds' writes allow.
bool OutboxSender::settle(const Lane& lane, const OutboxEntry& entry, const SendResult& result) {
  try {
    if (result.outcome == SendOutcome::Retry) {
      // The backoff counts the failure about to be noted: an entry with 0 attempts waits
      // backoffMs(1), which is 2000 ms.
      scheduleRetry(lane, entry.attempts + 1);
      outbox_.noteFailure(entry.id);
      return false;
    }
    notBefore_.erase(lane);
    outbox_.remove(entry.id);
  } catch (const std::exception& e) {
    log::error(kTag, "the outbox could not note a send's outcome", e.what());
    // A store error on either path also waits out a backoff. A refusal whose entry could not be
    // removed is not yet told to the user.
    scheduleRetry(lane, entry.attempts + 1);
    return false;
  }
  if (result.outcome == SendOutcome::Refused) {
    log::line(kTag, "the backend refused a " + lane.first + " change");
    if (onRefused_) onRefused_(entry, result.userMessage);
  }
  return true;
}

// One timer for every waiting lane: the earliest due retry wins.
void OutboxSender::scheduleRetry(const Lane& lane, int attempts) {
  const int64_t due = clock_.nowMs() + backoffMs(attempts);
  notBefore_[lane] = due;
  armRetry(due);
}

void OutboxSender::armRetry(int64_t due) {
  // A timer already due no later is kept; the run it starts re-arms for lanes due later.
  if (retryTimer_ && retryDueMs_ <= due) return;
  clock_.cancel(retryTimer_);
  retryDueMs_ = due;
  retryTimer_ = clock_.schedule(std::max<int64_t>(0, due - clock_.nowMs()), [this] {
    retryTimer_ = 0;
    schedule(false);
  });
}

}  // namespace tamlo::sync
