// The start-up order of the application, from reading the initial link to the
// point where the user interface may start. The toolkit binding and the error
// hooks come before it, the first screen after it; both belong to the UI side.
//
// Steps that must not stop start-up (the initial link, notifications, the
// timer-action port, push) are guarded; a failure of the backend client, the
// settings or the ad consent ends the sequence and is reported to the caller,
// which shows it and exits with status 1.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/task.h"

namespace tamlo {

class AppServices;

// How long notifications and push may take to come up before start-up goes on.
inline constexpr int64_t kBootStepTimeoutMs = 8000;

struct BootSteps {
  // The link that started the application, none without one. Empty: no
  // deep-link source. Failures are swallowed silently.
  std::function<platform::Task<std::optional<std::string>>()> readInitialLink;
  std::function<platform::Task<void>()> initBackend;
  std::function<void()> loadSettings;
  std::function<platform::Task<void>()> initNotifications;
  // Points time tracking's running-entry hook at the notification layer.
  std::function<void()> hookRunningEntry;
  std::function<void()> listenForTimerActions;
  std::function<platform::Task<void>()> initPush;
  std::function<void()> loadAdConsent;
};

// The steps over the app's services (initSupabase, SettingsService,
// NotificationService, PushService, AdConsentService) with the given link
// source; services must outlive the sequence.
BootSteps standardBootSteps(AppServices& services,
                            std::function<platform::Task<std::optional<std::string>>()> readInitialLink);

struct BootOutcome {
  bool ok = true;
  // When not ok: the step that failed ("initSupabase", "SettingsService.load",
  // "AdConsentService.load") and the error's text.
  std::string failedStep;
  std::string reason;
  // From the link that started the application: a share token for the root
  // page, or a sign-in or recovery link ("velkanstrom-tamlo://callback#...")
  // for the authentication client once start-up is through (reading its user
  // needs the network).
  std::optional<std::string> shareToken;
  std::optional<std::string> callbackLink;
};

// Runs the steps strictly one after another. Never throws (cancellation
// aside); an unguarded failure is logged as "[PlatformError] <error>" and
// returned.
platform::Task<BootOutcome> runBootSequence(platform::Clock& clock, BootSteps steps);

// "[PlatformError] <error>", then the stack on a line of its own when known.
void logPlatformError(std::string_view error, std::string_view stack = {});

}  // namespace tamlo
