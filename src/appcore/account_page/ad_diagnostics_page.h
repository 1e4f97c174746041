// The hidden ad diagnostics page behind the version line: the ad state as a
// plain report to copy, and the controls support uses (consent reset, event
// log, the mediation's test suite).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "accounts/auth_kit_widget.h"
#include "ads/ads_service.h"
#include "platform/clock.h"

namespace tamlo::account {

struct AdDiagnosticsDeps {
  ads::AdsService& ads;
  platform::Clock& clock;
  std::function<bool()> loggedIn;
  std::string version;
  std::string buildNumber;
};

class AdDiagnosticsPage : public accounts::AuthPage {
 public:
  explicit AdDiagnosticsPage(AdDiagnosticsDeps deps);
  ~AdDiagnosticsPage() override;

 private:
  std::string report();
  void refresh();
  void copy();
  platform::Task<void> launchTestSuite();

  AdDiagnosticsDeps deps_;
  bool armed_ = false;
  Gtk::Label* report_ = nullptr;
  Gtk::Switch* armSwitch_ = nullptr;
  platform::Lifetime lifetime_;
};

}  // namespace tamlo::account
