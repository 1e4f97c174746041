/*
 * Drives runBootSequence over a FakeClock with step callbacks from Recorder, which logs each
 * step's name and can make one step throw or hang. Each test checks the order the steps ran in,
 * the exact log text and the BootOutcome fields. Link, notifications, port and push failures are
 * logged and start-up goes on. Backend, settings and consent failures stop start-up and name the
 * step that failed. Later tests run standardBootSteps over real AppServices and a bad backend
 * address, and the last checks how AdConsentService reads its stored answer.
 */
#include "app/boot_sequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/resilient_local_storage.h"
#include "ads/ad_consent_service.h"
#include "app/app_services.h"
#include "app/share_token.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/secure_store.h"
#include "settings/settings_service.h"
#include "support/run_loop.h"

namespace tamlo {
namespace {

using platform::Completion;
using platform::Task;

// Records the order in which the steps run; any step can be made to fail.
struct Recorder {
  // Each test makes its own Recorder, so the order list always starts empty.
  std::vector<std::string> order;
  std::string failing;  // name of the step that throws
  bool notificationsHang = false;
  // Awaiting this suspends the notifications step for good; only the boot timeout lets start-up
  // move on.
  Completion<void> never;  // never settled

  // The name is recorded before the throw, so a failing step still appears in order and tests can
  // check that it was the last one to run.
  void enter(const std::string& name) {
    order.push_back(name);
    if (name == failing) throw std::runtime_error(name + " broke");
  }

  // The link is captured by value and returned unchanged by the link step; leaving it out gives an
  // empty optional.
  BootSteps steps(std::optional<std::string> link = std::nullopt) {
    BootSteps s;
    s.readInitialLink = [this, link]() -> Task<std::optional<std::string>> {
      enter("link");
      co_return link;
    };
    s.initBackend = [this]() -> Task<void> {
      enter("backend");
      co_return;
    };
    s.loadSettings = [this] { enter("settings"); };
    s.initNotifications = [this]() -> Task<void> {
      enter("notifications");
      if (notificationsHang) co_await never;
    };
    s.hookRunningEntry = [this] { enter("hook"); };
    s.listenForTimerActions = [this] { enter("port"); };
    s.initPush = [this]() -> Task<void> {
      enter("push");
      co_return;
    };
    s.loadAdConsent = [this] { enter("consent"); };
    return s;
  }
};

// The order every test expects when start-up runs to the end.
const std::vector<std::string> kFullOrder = {"link", "backend", "settings", "notifications",
                                             "hook", "port",    "push",     "consent"};

class BootSequenceTest : public ::testing::Test {
 protected:
  // A fresh FakeClock for each test; time moves only when a test calls advance.
  void SetUp() override { clock = std::make_shared<platform::FakeClock>(); }
  std::shared_ptr<platform::FakeClock> clock;
};

TEST_F(BootSequenceTest, RunsEveryStepInOrderAndKeepsTheShareToken) {
  Recorder rec;
  log::Capture capture;
  // The text after "share/" in this link, "abc", is expected back as the share token.
  BootOutcome outcome = testing::runSync(runBootSequence(*clock, rec.steps("velkanstrom-tamlo://share/abc")));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(rec.order, kFullOrder);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(outcome.shareToken, "abc");
  EXPECT_EQ(outcome.callbackLink, std::nullopt);
}

TEST_F(BootSequenceTest, HangingNotificationInitDelaysStartByExactlyTheTimeout) {
  Recorder rec;
  rec.notificationsHang = true;
  log::Capture capture;
  Completion<BootOutcome> done = platform::start(runBootSequence(*clock, rec.steps()));

  // One millisecond short of the timeout the sequence is still waiting on notifications and has
  // logged nothing.
  clock->advance(kBootStepTimeoutMs - 1);
  EXPECT_FALSE(done.isDone());
  EXPECT_EQ(rec.order.back(), "notifications");
  EXPECT_FALSE(capture.contains("timeout"));

  // At exactly the timeout the sequence logs the timeout, runs the remaining steps and finishes
  // with ok.
  clock->advance(1);
  ASSERT_TRUE(done.isDone());
  EXPECT_TRUE(done.get().ok);
  EXPECT_EQ(rec.order, kFullOrder);
  EXPECT_EQ(capture.text(), "[boot] NotificationService.init timeout\n");

  // Moving the clock far past the timeout still leaves a single timeout line.
  clock->advance(60'000);  // nothing fires twice
  EXPECT_EQ(capture.text(), "[boot] NotificationService.init timeout\n");
}

// Each guarded step logs under its own prefix while every step still runs. Only a failed link read
// loses the share token.
TEST_F(BootSequenceTest, GuardedFailuresAreLoggedAndStartGoesOn) {
  struct Case {
    std::string failing;
    std::string log;  // the whole log
  };
  const std::vector<Case> cases = {
      {"link", "[boot] start link not read: link broke\n"},
      {"notifications", "[boot] NotificationService.init failed: notifications broke\n"},
      {"port", "[NotificationService] timer action port failed: port broke\n"},
      {"push", "[boot] PushService.initFirebase failed: push broke\n"},
  };
  for (const Case& c : cases) {
    Recorder rec;
    rec.failing = c.failing;
    log::Capture capture;
    BootOutcome outcome =
        testing::runSync(runBootSequence(*clock, rec.steps("velkanstrom-tamlo://share/abc")));
    EXPECT_TRUE(outcome.ok) << c.failing;
    EXPECT_EQ(rec.order, kFullOrder) << c.failing;
    EXPECT_EQ(capture.text(), c.log) << c.failing;
    EXPECT_EQ(outcome.shareToken, c.failing == "link" ? std::nullopt : std::optional<std::string>("abc"));
  }
}

// The failed step is reported by service name, so a throw in "backend" gives failedStep
// "initSupabase". The reason is the exception text and the log line carries the [PlatformError]
// prefix.
TEST_F(BootSequenceTest, UnguardedFailureStopsStartWithItsReason) {
  struct Case {
    std::string failing;
    std::string step;
  };
  const std::vector<Case> cases = {
      {"backend", "initSupabase"},
      {"settings", "SettingsService.load"},
      {"consent", "AdConsentService.load"},
  };
  for (const Case& c : cases) {
    Recorder rec;
    rec.failing = c.failing;
    log::Capture capture;
    BootOutcome outcome = testing::runSync(runBootSequence(*clock, rec.steps()));
    EXPECT_FALSE(outcome.ok) << c.failing;
    EXPECT_EQ(outcome.failedStep, c.step);
    EXPECT_EQ(outcome.reason, c.failing + " broke");
    EXPECT_EQ(rec.order.back(), c.failing) << "no step runs after the failing one";
    EXPECT_EQ(capture.text(), "[PlatformError] " + c.failing + " broke\n");
  }
}

// A link to another host, plain text and no link at all each leave both outcome fields empty.
TEST_F(BootSequenceTest, LinkWithoutTokenOrMissingSourceLeavesNoToken) {
  for (std::optional<std::string> link :
       {std::optional<std::string>("https://elsewhere.example/tamlo/web/abc"),
        std::optional<std::string>("not a link at all"), std::optional<std::string>()}) {
    Recorder rec;
    BootSteps steps = rec.steps(link);
    BootOutcome outcome = testing::runSync(runBootSequence(*clock, std::move(steps)));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.shareToken, std::nullopt);
    EXPECT_EQ(outcome.callbackLink, std::nullopt);
  }
  Recorder rec;
  BootSteps steps = rec.steps();
  // A null step is allowed: start-up still succeeds without a link source.
  steps.readInitialLink = nullptr;  // no deep-link source at all
  EXPECT_TRUE(testing::runSync(runBootSequence(*clock, std::move(steps))).ok);
}

// A sign-in callback link is handed on whole in callbackLink and yields no share token.
TEST_F(BootSequenceTest, SignInLinkIsHandedOnForTheAuthClient) {
  const std::string link =
      "velkanstrom-tamlo://"
      "callback#access_token=a&refresh_token=r&expires_in=3600&token_type=bearer&type=signup";
  Recorder rec;
  BootOutcome outcome = testing::runSync(runBootSequence(*clock, rec.steps(link)));
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.shareToken, std::nullopt);
  EXPECT_EQ(outcome.callbackLink, link);

  // A share link or a stranger's link is not one.
  for (const char* other :
       {"velkanstrom-tamlo://share/abc", "https://elsewhere.example/callback#access_token=a"}) {
    Recorder again;
    BootOutcome second = testing::runSync(runBootSequence(*clock, again.steps(std::string(other))));
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.callbackLink, std::nullopt) << other;
  }
}

// The real services with nothing behind notifications and push: start-up
// completes, reads the stored settings and consent, and hooks the timer.
TEST_F(BootSequenceTest, StandardStepsOverTheAppServices) {
  // Stored consent and theme mode that the settings and consent steps are expected to read back.
  auto prefs = platform::makeInMemoryPreferenceStore();
  prefs->setBool(AdConsentService::kConsentKey, true);
  prefs->setString(settings_keys::kThemeMode, "dark");
  AppServices services(clock, prefs, platform::makeInMemorySecureStore(),
                       std::make_shared<InactiveNotificationService>(),
                       std::make_shared<InactivePushService>());

  log::Capture capture;
  BootOutcome outcome = testing::runSync(runBootSequence(*clock, standardBootSteps(services, nullptr)));
  EXPECT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(services.settings().themeMode(), theme::AppThemeMode::dark);
  EXPECT_EQ(services.adConsent().consent(), true);
  // The hook step leaves a listener on the running entry.
  EXPECT_TRUE(services.runningEntry().hasListener());
  EXPECT_TRUE(services.hasBackend());
  EXPECT_FALSE(capture.contains("timeout"));
}

// A mistyped backend address stops start-up with a reason, before any request.
TEST_F(BootSequenceTest, BackendAddressThatIsNotHttpFailsTheBackendStep) {
  // A text with no scheme, a non-http scheme and an http address with no host are all expected to
  // fail the backend step, with no backend left behind.
  for (const char* url : {"not an address", "ftp://example.org", "http://"}) {
    AppServices services(clock, platform::makeInMemoryPreferenceStore(), platform::makeInMemorySecureStore(),
                         std::make_shared<InactiveNotificationService>(),
                         std::make_shared<InactivePushService>());
    BootSteps steps = standardBootSteps(services, nullptr);
    // Only the backend step is swapped, so each bad address goes through the real initBackend.
    steps.initBackend = [&services, url] { return services.initBackend({url, "anon"}); };
    log::Capture capture;
    BootOutcome outcome = testing::runSync(runBootSequence(*clock, std::move(steps)));
    EXPECT_FALSE(outcome.ok) << url;
    EXPECT_EQ(outcome.failedStep, "initSupabase") << url;
    EXPECT_NE(outcome.reason.find("not an http or https address"), std::string::npos) << outcome.reason;
    EXPECT_FALSE(services.hasBackend()) << url;
  }
}

// An absent answer reads as nullopt, and a stored bool is read as is.
TEST(AdConsentTest, StoredAnswerAbsentOrOfAnotherType) {
  auto prefs = platform::makeInMemoryPreferenceStore();
  AdConsentService consent(prefs);
  consent.load();
  EXPECT_EQ(consent.consent(), std::nullopt);
  prefs->setBool(AdConsentService::kConsentKey, false);
  consent.load();
  EXPECT_EQ(consent.consent(), false);
  // A string under the consent key does not throw: the answer becomes nullopt and a line is logged
  // under [AdConsent].
  prefs->setString(AdConsentService::kConsentKey, "yes");
  log::Capture capture;
  EXPECT_NO_THROW(consent.load());
  EXPECT_EQ(consent.consent(), std::nullopt);
  EXPECT_TRUE(capture.contains("[AdConsent]"));
}

}  // namespace
}  // namespace tamlo
