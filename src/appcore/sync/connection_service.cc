/*
 * Tracks online state and an offline reason and notifies listeners when either changes. While
 * offline, a clock timer reschedules itself every kProbeIntervalMs and spawns ping. startRetry
 * re-arms before spawning, so a slow or failing probe never stops the schedule. A successful probe
 * runs the stored reconnect callback, or, without one, goes online directly.
 */
#include "sync/connection_service.h"

#include <utility>

#include "platform/log.h"
#include "platform/text.h"

namespace tamlo {

ConnectionService::ConnectionService(platform::Clock& clock, Probe probe)
    : clock_(clock), probe_(std::move(probe)) {}

ConnectionService::~ConnectionService() {
  stopRetry();
}

void ConnectionService::markOffline(Reconnect onReconnect, std::optional<std::string> reason) {
  if (onReconnect) onReconnect_ = std::move(onReconnect);
  // A reason equal to the stored one is not a change, so a repeated failure with the same text
  // does not notify listeners.
  const bool reasonChanged = reason && reason != reason_;
  if (reason) reason_ = std::move(reason);
  if (online_) {
    online_ = false;
    notifyListeners();
    startRetry();
    return;
  }
  // When already offline, the timer restarts, so each new failure pushes the next probe a full
  // interval away.
  startRetry();  // the next probe is a full interval away
  if (reasonChanged) notifyListeners();
}

void ConnectionService::markOnline(Reconnect onReconnect) {
  onReconnect_ = std::move(onReconnect);
  // Going online stops any pending probe. Listeners hear of it when the state flips or a stale
  // reason is cleared.
  stopRetry();
  const bool hadReason = reason_.has_value();
  reason_.reset();
  if (!online_) {
    online_ = true;
    notifyListeners();
  } else if (hadReason) {
    notifyListeners();
  }
}

void ConnectionService::startRetry() {
  stopRetry();
  retryTimer_ = clock_.schedule(kProbeIntervalMs, [this] {
    // The fired timer's id is cleared first, so the stopRetry inside startRetry does not cancel an
    // id that is already spent.
    retryTimer_ = 0;
    startRetry();
    platform::spawn(ping(), "connection");
  });
}

void ConnectionService::stopRetry() {
  if (retryTimer_ != 0) clock_.cancel(retryTimer_);
  retryTimer_ = 0;
}

platform::Task<void> ConnectionService::ping() {
  platform::AliveToken alive = lifetime_.token();
  try {
    co_await probe_();
  } catch (...) {
    log::error("connection", "still offline", describeError(std::current_exception()));
    co_return;  // the next tick tries again
  }
  // alive is checked after the await because the service may be gone by then. A probe that
  // finishes after something else marked the service online does nothing.
  if (!alive || online_) co_return;
  if (!onReconnect_) {
    online_ = true;
    reason_.reset();
    notifyListeners();
    stopRetry();
    co_return;
  }
  // The callback's own outcome marks the connection; copied, since it may
  // replace the stored one while it runs.
  Reconnect reconnect = onReconnect_;
  reconnect();
}

std::string shortReason(std::string_view errorText) {
  std::string_view text = trimText(errorText);
  if (const size_t cut = text.find_first_of("\r\n"); cut != std::string_view::npos)
    text = text.substr(0, cut);
  // Count characters, not bytes, so a cut never splits one.
  size_t chars = 0;
  size_t cutAt = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) do not start a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // cutAt is the byte where the 138th character starts, so the prefix keeps 137 characters: a
    // 200-character text becomes 137 characters plus the ellipsis.
    if (chars == 137) cutAt = i;
    ++chars;
  }
  if (chars <= 140) return std::string(text);
  return std::string(text.substr(0, cutAt)) + "…";
}

}  // namespace tamlo
