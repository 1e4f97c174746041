#include "app/boot_sequence.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "app/backend_settings.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/rest_client.h"
#include "platform/log.h"
#include "app/ad_consent_service.h"
#include "notifications/notification_service.h"
#include "notifications/push_service.h"
#include "accounts/resilient_local_storage.h"
#include "settings/settings_service.h"
#include "times/time_tracking_hook.h"
#include "app/share_token.h"

namespace tamlo {
namespace {

using platform::Task;

// A guarded step under the boot time-out: the time-out and failure lines,
// then start-up goes on.
Task<void> guardedWithTimeout(std::function<Task<void>()> step, std::string name) {
  if (!step) co_return;
  try {
    co_await platform::withTimeout(step(), kBootStepTimeoutMs);
  } catch (const platform::TimeoutError&) {
    log::line("boot", name + " timeout");
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    log::errorWithStack("boot", name + " failed", describeError(std::current_exception()), "");
  }
}

std::optional<std::string>& pendingCallbackLink() {
  static std::optional<std::string> link;
  return link;
}

Task<void> readInitialLinkQuietly(std::function<Task<std::optional<std::string>>()> read) {
  if (!read) co_return;
  try {
    std::optional<std::string> link = co_await read();
    if (!link) co_return;
    if (std::optional<std::string> token = extractShareToken(*link)) {
      setPendingShareToken(std::move(token));
    } else if (platform::backend::parseCallbackLink(*link).kind !=
               platform::backend::CallbackLink::Kind::NotCallback) {
      pendingCallbackLink() = std::move(*link);
    }
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    // A missing or failing link source only means there is no link.
  }
}

BootOutcome failed(std::string step, const std::exception_ptr& error) {
  BootOutcome outcome;
  outcome.ok = false;
  outcome.failedStep = std::move(step);
  outcome.reason = describeError(error);
  logPlatformError(outcome.reason);
  return outcome;
}

}  // namespace

void logPlatformError(std::string_view error, std::string_view stack) {
  std::string text = "[PlatformError] ";
  text.append(error);
  if (!stack.empty()) text.append("\n").append(stack);
  log::raw(text);
}

Task<void> initSupabase() {
  auto storage = std::make_shared<ResilientLocalStorage>(supabaseSessionKey());
  ResilientLocalStorage::setInstance(storage);
  co_await storage->initialize();

  const platform::backend::BackendEndpoint endpoint = platform::backend::endpointFromBuild();
  auto rest = std::make_shared<platform::backend::RestClient>(endpoint);
  auto auth = std::make_shared<platform::backend::AuthClient>(endpoint, storage);
  // Every request of the database client carries the session's current token.
  auth->bindRestClient(rest);
  platform::backend::AuthClient::setInstance(auth);
  co_await auth->initialize();
}

std::optional<std::string> takePendingCallbackLink() {
  return std::exchange(pendingCallbackLink(), std::nullopt);
}

BootSteps standardBootSteps(std::function<Task<std::optional<std::string>>()> readInitialLink) {
  BootSteps steps;
  steps.readInitialLink = std::move(readInitialLink);
  steps.initBackend = [] { return initSupabase(); };
  steps.loadSettings = [] { SettingsService::instance().load(); };
  steps.initNotifications = [] { return NotificationService::instance().init(); };
  steps.hookRunningEntry = [] {
    setOnActiveEntryChanged(
        [](const models::TimeEntry* entry) { NotificationService::instance().syncTimer(entry); });
  };
  steps.listenForTimerActions = [] { NotificationService::instance().listenForTimerActions(); };
  steps.initPush = [] { return PushService::instance().initFirebase(); };
  steps.loadAdConsent = [] { AdConsentService::instance().load(); };
  return steps;
}

Task<BootOutcome> runBootSequence(BootSteps steps) {
  co_await readInitialLinkQuietly(std::move(steps.readInitialLink));

  try {
    if (steps.initBackend) co_await steps.initBackend();
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    co_return failed("initSupabase", std::current_exception());
  }
  try {
    if (steps.loadSettings) steps.loadSettings();
  } catch (...) {
    co_return failed("SettingsService.load", std::current_exception());
  }

  co_await guardedWithTimeout(std::move(steps.initNotifications), "NotificationService.init");
  if (steps.hookRunningEntry) steps.hookRunningEntry();
  try {
    if (steps.listenForTimerActions) steps.listenForTimerActions();
  } catch (...) {
    log::error("NotificationService", "timer action port failed", describeError(std::current_exception()));
  }
  co_await guardedWithTimeout(std::move(steps.initPush), "PushService.initFirebase");

  try {
    if (steps.loadAdConsent) steps.loadAdConsent();
  } catch (...) {
    co_return failed("AdConsentService.load", std::current_exception());
  }
  co_return BootOutcome{};
}

}  // namespace tamlo
