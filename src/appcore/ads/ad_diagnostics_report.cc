/*
 * Builds the report as fixed, newline-terminated lines from the ads service's settings, consent
 * and log plus the caller's inputs. Empty lines separate the sections, and the event log comes
 * last.
 */
#include "ads/ad_diagnostics_report.h"

namespace tamlo::ads {

std::string adDiagnosticsReport(AdsService& ads, const AdReportInput& in) {
  const MediationSettings& settings = ads.settings();
  const std::optional<bool>& consent = ads.consent().consent();
  AdDiagnostics& log = ads.diagnostics();
  auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  line("velkanstrom tamlo — ad diagnostics");
  line("generated : " + localDateTime(in.nowMs));
  line("app       : " + (in.version ? *in.version + " (" + in.buildNumber + ")" : std::string("(loading)")));
  line("platform  : linux");
  // Whole seconds since the diagnostics object was created, truncated: a moment 125 900 ms after
  // creation prints 125s.
  line("uptime    : " + std::to_string((in.nowMs - log.recordingSinceMs()) / 1000) + "s (recording since " +
       localDateTime(log.recordingSinceMs()) + ")");
  line("");
  line("-- levelplay --");
  line("configured   : " + flag(settings.configured));
  line("appKey       : " + settings.appKey);
  line("bannerAdUnit : " + settings.bannerAdUnitId);
  line("bannerHeight : 50.0");
  line(std::string("testSuite    : ") + (in.testSuiteArmed ? "armed" : "off"));
  line("");
  line("-- user --");
  line("loggedIn     : " + flag(in.loggedIn));
  line("eligible     : " + flag(settings.eligible));
  line("");
  line("-- consent --");
  // An unanswered consent prints as not asked, while gdprConsents below shows all false for it,
  // the same as for a decline.
  line("decision     : " + (consent ? flag(*consent) : std::string("(not asked yet)")));
  line("gdprConsents : " + gdprConsentsFor(consent).toString());
  line("");
  line("-- slot --");
  line(ads.slotReason());
  line("");
  line("-- events --");
  line(log.eventLog());
  return out;
}

}  // namespace tamlo::ads
