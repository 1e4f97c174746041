// Sends what the outbox keeps: per (account, kind, key) one send at a time in
// id order, only while that account is the one signed in. Acknowledged and
// refused entries leave the outbox (a refusal is told to the user); a network
// failure keeps the entry and retries after a backoff on the clock.
//
// Several app instances on one data folder claim nothing from each other:
// each sends only its signed-in account's entries, and the kinds' writes are
// idempotent on the backend, so a rare double send lands once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/task.h"
#include "sync/outbox.h"

namespace tamlo::sync {

// Retry: the network failed (refused, hang, drop, 5xx); the entry stays.
enum class SendOutcome { Acknowledged, Refused, Retry };
struct SendResult {
  SendOutcome outcome = SendOutcome::Retry;
  // For Refused: what was not saved, in the user's language.
  std::string userMessage;
};

class OutboxSender {
 public:
  using Handler = std::function<platform::Task<SendResult>(const OutboxEntry&)>;
  using RefusalHandler = std::function<void(const OutboxEntry&, const std::string& userMessage)>;

  static constexpr int64_t kFirstBackoffMs = 2'000;
  static constexpr int64_t kLongestBackoffMs = 5 * 60'000;

  // outbox and clock must outlive the sender.
  OutboxSender(Outbox& outbox, platform::Clock& clock);
  ~OutboxSender();
  OutboxSender(const OutboxSender&) = delete;
  OutboxSender& operator=(const OutboxSender&) = delete;

  void registerKind(std::string kind, Handler handler);
  // The kind's entries wait from here on; a send under way finishes.
  void unregisterKind(const std::string& kind);
  void setRefusalHandler(RefusalHandler handler) { onRefused_ = std::move(handler); }
  // Entries of any other account wait until it signs in again.
  void setAccount(std::optional<std::string> signedInUserId);
  const std::optional<std::string>& account() const { return account_; }
  // Send now (in the next turn of the main loop), waiting lanes too: at
  // start, on the connection's online change, after add(). The outbox's own
  // changes start new lanes but leave failed ones to their backoff.
  void kick();
  // A held lane is not started until released (a purge inside its undo
  // window). Holds live in this process only: after a restart the lane goes.
  void hold(const std::string& kind, const std::string& key);
  void release(const std::string& kind, const std::string& key);
  // Whether a send of this kind and key is under way (tests, screens).
  bool sending(const std::string& kind, const std::string& key) const;

  // The wait before the next try after attempts failed sends.
  static int64_t backoffMs(int attempts);

 private:
  using Lane = std::pair<std::string, std::string>;  // kind, key
  void schedule(bool force);
  void run(bool force);
  platform::Task<void> drain(std::string account, Lane lane);
  bool settle(const Lane& lane, const OutboxEntry& entry, const SendResult& result);
  void scheduleRetry(const Lane& lane, int attempts);
  // One timer for every waiting lane, at the earliest due time.
  void armRetry(int64_t due);

  Outbox& outbox_;
  platform::Clock& clock_;
  std::map<std::string, Handler> handlers_;
  RefusalHandler onRefused_;
  std::optional<std::string> account_;
  std::set<Lane> inFlight_;
  std::set<Lane> held_;
  platform::TimerId kickTimer_ = 0;
  bool forceNext_ = false;
  // Lanes whose last send failed: not tried before this time unless forced.
  std::map<Lane, int64_t> notBefore_;
  platform::TimerId retryTimer_ = 0;
  int64_t retryDueMs_ = 0;
  ListenerSubscription added_;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::sync
