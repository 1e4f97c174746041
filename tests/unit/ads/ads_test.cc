// The ad slot decision, the consent store, the mediation gateway, the event
// log and the diagnostics report.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "ads/ad_consent_service.h"
#include "ads/ad_diagnostics.h"
#include "ads/ad_diagnostics_report.h"
#include "ads/ads_service.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "support/run_loop.h"

namespace tamlo::ads {
namespace {

using testing::runSync;

// Local times in a fixed zone, whatever the machine's.
class FixedZone {
 public:
  // Remembers TZ, or that it was unset, so the destructor can restore exactly that. Fixing the
  // zone pins the local times in logs and reports.
  FixedZone() {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
  }
  ~FixedZone() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
  }

 private:
  std::optional<std::string> saved_;
};

// Turns a wall-clock time in the current TZ into epoch milliseconds: GLib gives whole seconds,
// times 1000, plus the millisecond part.
int64_t localMs(int y, int mo, int d, int h, int mi, int s, int ms) {
  GDateTime* at = g_date_time_new_local(y, mo, d, h, mi, s);
  const int64_t out = g_date_time_to_unix(at) * 1000 + ms;
  g_date_time_unref(at);
  return out;
}

// Members are built in declaration order. The zone comes first so the clock's start is computed in
// Berlin time, and each service then takes the ones declared above it.
class AdsTest : public ::testing::Test {
 protected:
  FixedZone zone;
  platform::FakeClock clock{localMs(2026, 12, 16, 9, 0, 0, 0)};
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  AdConsentService consent{prefs};
  AdDiagnostics diagnostics{clock, prefs};
  MediationGateway gateway{diagnostics};
  AdsService ads{consent, diagnostics, gateway};
};

TEST_F(AdsTest, TheSlotAndItsReasonFollowEligibilityConfigurationAndConsent) {
  struct Case {
    std::optional<bool> consent;
    bool eligible, configured;
    std::string reason;
  };
  // Ineligibility wins over any consent. An eligible but unconfigured slot stays dormant. A
  // configured slot with no answer asks before anything starts, and yes or no chooses personalised
  // or plain ads.
  const std::vector<Case> cases = {
      {true, false, true,
       "slot=none: this installation is not eligible for ads — nothing is shown and nothing runs"},
      {std::nullopt, true, false,
       "slot=partner: no LevelPlay app keys / ad unit ids configured — SDK stays dormant"},
      {std::nullopt, true, true, "slot=partnerAndAsk: not asked yet — asking before anything starts"},
      {true, true, true, "slot=levelPlay: answered yes — personalised ads"},
      {false, true, true, "slot=levelPlay: answered no — ads without personalisation"},
  };
  for (const Case& c : cases) EXPECT_EQ(adSlotReason(c.consent, c.eligible, c.configured), c.reason);
  // With no answer, every network is given consent false.
  EXPECT_EQ(gdprConsentsFor(std::nullopt).toString(),
            "{IronSource: false, UnityAds: false, Chartboost: false}");
  EXPECT_EQ(gdprConsentsFor(true).toString(), "{IronSource: true, UnityAds: true, Chartboost: true}");

  consent.record(true);
  // Even with consent given, this installation gets no slot.
  EXPECT_EQ(ads.slotFor(), AdSlot::none) << "this desktop: none whatever the consent";
  // Initialisation returns false and logs no diagnostics event.
  EXPECT_FALSE(runSync(ads.ensureInitialized()));
  EXPECT_EQ(diagnostics.size(), 0u) << "the mediation was not touched";
}

TEST_F(AdsTest, ConsentIsStoredClearedAndAskedOnlyWhenAnswered) {
  consent.load();
  // Before any answer is stored, consent() is empty.
  EXPECT_FALSE(consent.consent());
  consent.record(false);
  EXPECT_EQ(prefs->getBool(AdConsentService::kConsentKey), false);
  // A new service over the same store reads back the stored false.
  AdConsentService again(prefs);
  again.load();
  EXPECT_EQ(again.consent(), false);
  // reset removes the key rather than storing a value, so the next load sees the question as not
  // asked.
  again.reset();
  EXPECT_FALSE(prefs->containsKey(AdConsentService::kConsentKey));
  again.load();
  EXPECT_FALSE(again.consent());

  int recorded = 0;
  auto record = [&](bool v) -> platform::Task<void> {
    again.record(v);
    ++recorded;
    co_return;
  };
  auto unanswered = []() -> platform::Task<std::optional<bool>> { co_return std::nullopt; };
  auto agree = []() -> platform::Task<std::optional<bool>> { co_return true; };
  // An unanswered prompt returns empty and never calls record. An answer is recorded and returned.
  EXPECT_EQ(runSync(resolveAdConsent(unanswered, record)), std::nullopt);
  EXPECT_EQ(recorded, 0);
  EXPECT_EQ(runSync(resolveAdConsent(agree, record)), true);
  EXPECT_EQ(again.consent(), true);
}

TEST_F(AdsTest, AFailedMediationStartIsTriedAgainAndTheTestSuiteSaysNotImplemented) {
  diagnostics.setTestSuiteArmed(true);
  // Both attempts fail, and the log shows no reuse of the failed first attempt.
  EXPECT_FALSE(runSync(gateway.initLevelPlay("k", gdprConsentsFor(true))));
  EXPECT_FALSE(runSync(gateway.initLevelPlay("k", gdprConsentsFor(true))));
  const std::string events = diagnostics.eventLog();
  EXPECT_NE(events.find("init: appKey=k consents={IronSource: true"), std::string::npos);
  EXPECT_NE(events.find("init: test suite armed (is_test_suite=enable)"), std::string::npos);
  EXPECT_NE(events.find("init threw: "), std::string::npos);
  EXPECT_EQ(events.find("reusing it"), std::string::npos) << "a failed attempt is not reused";
  // launchTestSuite reports its failure as a returned message rather than a throw.
  const std::optional<std::string> error = runSync(gateway.launchTestSuite());
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("not implemented"), std::string::npos);
}

TEST_F(AdsTest, TheLogKeepsTwoHundredEntriesWithLocalTimes) {
  EXPECT_EQ(diagnostics.eventLog(), "(no ad events recorded)");
  EXPECT_EQ((AdLogEntry{localMs(2026, 12, 16, 9, 5, 7, 42), "x"}).toString(), "09:05:07.042  x");
  // Logging 201 entries into a cap of 200 drops the oldest, so the log starts at event 2. The
  // stamp is the unadvanced 09:00:00.000 clock.
  for (int i = 1; i <= 201; ++i) diagnostics.log("event " + std::to_string(i));
  EXPECT_EQ(diagnostics.size(), 200u);
  EXPECT_EQ(diagnostics.eventLog().substr(0, 22), "09:00:00.000  event 2\n");
  diagnostics.clear();
  EXPECT_EQ(diagnostics.eventLog(), "(no ad events recorded)");
  // A diagnostics object over a fresh store starts with the test suite off.
  EXPECT_FALSE(AdDiagnostics(clock, platform::makeInMemoryPreferenceStore()).testSuiteArmed());
}

TEST_F(AdsTest, TheReportShowsSettingsUserConsentSlotAndEvents) {
  // 42.5 s after the start, the uptime line shows whole seconds: 42s.
  clock.advance(42'500);
  AdReportInput input{
      .nowMs = clock.nowMs(), .version = std::nullopt, .buildNumber = "", .testSuiteArmed = false};
  const std::string loading = adDiagnosticsReport(ads, input);
  EXPECT_NE(loading.find("app       : (loading)\n"), std::string::npos);

  input.version = "1.4.0";
  input.buildNumber = "17";
  const std::string report = adDiagnosticsReport(ads, input);
  // The whole report is compared, so any change to labels, padding, section order or the trailing
  // newline fails the test.
  EXPECT_EQ(report,
            "velkanstrom tamlo — ad diagnostics\n"
            "generated : 2026-12-16 09:00:42.500\n"
            "app       : 1.4.0 (17)\n"
            "platform  : linux\n"
            "uptime    : 42s (recording since 2026-12-16 09:00:00.000)\n"
            "\n"
            "-- levelplay --\n"
            "configured   : false\n"
            "appKey       : 5c81f9a06\n"
            "bannerAdUnit : k7vq3tn9wpe2ysdb\n"
            "bannerHeight : 50.0\n"
            "testSuite    : off\n"
            "\n"
            "-- user --\n"
            "loggedIn     : false\n"
            "eligible     : false\n"
            "\n"
            "-- consent --\n"
            "decision     : (not asked yet)\n"
            "gdprConsents : {IronSource: false, UnityAds: false, Chartboost: false}\n"
            "\n"
            "-- slot --\n"
            "slot=none: this installation is not eligible for ads — nothing is shown and nothing runs\n"
            "\n"
            "-- events --\n"
            "(no ad events recorded)\n");
  consent.record(true);
  // A recorded answer shows in the consent section of the next report.
  EXPECT_NE(adDiagnosticsReport(ads, input).find("decision     : true\n"), std::string::npos);
  consent.reset();
  EXPECT_NE(adDiagnosticsReport(ads, input).find("decision     : (not asked yet)\n"), std::string::npos)
      << "a reset shows at once";
}

}  // namespace
}  // namespace tamlo::ads
