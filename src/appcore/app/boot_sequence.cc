/*
 * Runs the start-up steps in order and reports the first fatal failure. guardedWithTimeout and
 * readInitialLinkQuietly log and swallow every failure except cancellation. failed builds the
 * error outcome and logs it. standardBootSteps binds each step to AppServices. runBootSequence
 * treats the backend, settings and ad-consent steps as fatal and the link, notification,
 * timer-action and push steps as non-fatal.
 */
#include "app/boot_sequence.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "app/app_services.h"
#include "app/share_token.h"
#include "platform/backend/auth_client.h"
#include "platform/log.h"

namespace tamlo {
namespace {

using platform::Task;

// A guarded step under the boot time-out: the time-out and failure lines,
// then start-up goes on.
Task<void> guardedWithTimeout(platform::Clock& clock, std::function<Task<void>()> step, std::string name) {
  // An empty step is skipped.
  if (!step) co_return;
  try {
    // A step that passes kBootStepTimeoutMs only logs "<name> timeout" and start-up goes on.
    co_await platform::withTimeout(clock, step(), kBootStepTimeoutMs);
  } catch (const platform::TimeoutError&) {
    log::line("boot", name + " timeout");
  } catch (const platform::CancelledError&) {
    // Cancellation is rethrown, so cancelling start-up stops it instead of being logged as a
    // failed step.
    throw;
  } catch (...) {
    log::errorWithStack("boot", name + " failed", describeError(std::current_exception()), "");
  }
}

// What the start-up link carries: a share token or a sign-in link.
Task<void> readInitialLinkQuietly(std::function<Task<std::optional<std::string>>()> read, BootOutcome& out) {
  if (!read) co_return;
  try {
    std::optional<std::string> link = co_await read();
    if (!link) co_return;
    // A share token is checked first; a link that is neither a share token nor a callback is
    // dropped.
    if (std::optional<std::string> token = extractShareToken(*link)) {
      out.shareToken = std::move(token);
    } else if (platform::backend::parseCallbackLink(*link).kind !=
               platform::backend::CallbackLink::Kind::NotCallback) {
      out.callbackLink = std::move(*link);
    }
  } catch (const platform::CancelledError&) {
    throw;
  } catch (...) {
    // A missing or failing link source only means there is no link.
    log::error("boot", "start link not read", describeError(std::current_exception()));
  }
}

// Returns a fresh outcome, so link fields gathered earlier are not carried into a failure.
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
  // The stack goes on its own line only when not empty.
  if (!stack.empty()) text.append("\n").append(stack);
  log::raw(text);
}

BootSteps standardBootSteps(AppServices& services,
                            std::function<Task<std::optional<std::string>>()> readInitialLink) {
  BootSteps steps;
  steps.readInitialLink = std::move(readInitialLink);
  // The endpoint comes from the build settings at the time the step runs.
  steps.initBackend = [&services] { return services.initBackend(platform::backend::endpointFromBuild()); };
  steps.loadSettings = [&services] { services.settings().load(); };
  steps.initNotifications = [&services] { return services.notifications().init(); };
  steps.hookRunningEntry = [&services] {
    NotificationService& notifications = services.notifications();
    // Every running-entry change is passed to the notification layer's timer.
    services.runningEntry().setListener(
        [&notifications](const models::TimeEntry* entry) { notifications.syncTimer(entry); });
  };
  steps.listenForTimerActions = [&services] { services.notifications().listenForTimerActions(); };
  steps.initPush = [&services] { return services.push().initFirebase(); };
  steps.loadAdConsent = [&services] { services.adConsent().load(); };
  return steps;
}

Task<BootOutcome> runBootSequence(platform::Clock& clock, BootSteps steps) {
  // Starts as ok and carries the link fields; it is returned only when no fatal step fails.
  BootOutcome links;
  co_await readInitialLinkQuietly(std::move(steps.readInitialLink), links);

  try {
    // The backend step has no time-out; a failure ends start-up as "initSupabase".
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

  co_await guardedWithTimeout(clock, std::move(steps.initNotifications), "NotificationService.init");
  // Runs after the notification step whether that step succeeded, timed out or failed.
  if (steps.hookRunningEntry) steps.hookRunningEntry();
  try {
    // A failing timer-action port is logged and start-up goes on.
    if (steps.listenForTimerActions) steps.listenForTimerActions();
  } catch (...) {
    log::error("NotificationService", "timer action port failed", describeError(std::current_exception()));
  }
  co_await guardedWithTimeout(clock, std::move(steps.initPush), "PushService.initFirebase");

  try {
    // Still fatal this late: an ad-consent failure discards the link fields read at the start.
    if (steps.loadAdConsent) steps.loadAdConsent();
  } catch (...) {
    co_return failed("AdConsentService.load", std::current_exception());
  }
  co_return links;
}

}  // namespace tamlo
