// Whether the installation reaches the backend, why not, and what to run once
// it does again. While offline a probe runs every 30 seconds; when the backend
// answers, it runs the reconnect callback (whose own outcome marks the
// connection again) or, without one, goes online by itself.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/task.h"
#include "settings/settings_service.h"

namespace tamlo {

class ConnectionService : public ChangeNotifier {
 public:
  static constexpr int64_t kProbeIntervalMs = 30'000;
  // One probe: completes when the backend answered, throws otherwise. It
  // recovers a session first when there is none.
  using Probe = std::function<platform::Task<void>()>;
  using Reconnect = std::function<void()>;

  // clock must outlive the service.
  ConnectionService(platform::Clock& clock, Probe probe);
  ~ConnectionService() override;

  bool isOnline() const { return online_; }
  const std::optional<std::string>& reason() const { return reason_; }
  bool probing() const { return retryTimer_ != 0; }

  // A given callback or reason replaces the stored one; an absent one keeps it.
  void markOffline(Reconnect onReconnect = {}, std::optional<std::string> reason = std::nullopt);
  void markOnline(Reconnect onReconnect);

 private:
  void startRetry();
  void stopRetry();
  platform::Task<void> ping();

  platform::Clock& clock_;
  Probe probe_;
  bool online_ = false;
  std::optional<std::string> reason_;
  Reconnect onReconnect_;
  platform::TimerId retryTimer_ = 0;
  platform::Lifetime lifetime_;
};

// A failure as a one-line reason: trimmed, cut at the first line break, and
// past 140 characters its first 137 followed by "…".
std::string shortReason(std::string_view errorText);

}  // namespace tamlo
