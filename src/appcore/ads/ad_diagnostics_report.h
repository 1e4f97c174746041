// The plain-text report of the ad diagnostics page, built anew on every
// build of the page and for every copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ads/ads_service.h"

namespace tamlo::ads {

struct AdReportInput {
  int64_t nowMs = 0;
  std::optional<std::string> version;  // none while it is read: "(loading)"
  std::string buildNumber;
  bool testSuiteArmed = false;
  bool loggedIn = false;
};

std::string adDiagnosticsReport(AdsService& ads, const AdReportInput& input);

}  // namespace tamlo::ads
