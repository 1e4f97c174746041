// The ad diagnostics page behind seven taps on the version line: its report
// and what its controls change.
#include "account_page/ad_diagnostics_page.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "account_page/account_page.h"
#include "ads/ad_consent_service.h"
#include "ads/ads_service.h"
#include "l10n/app_texts.h"
#include "platform/preference_store.h"
#include "settings/settings_service.h"
#include "support/gtk_ready.h"
#include "support/run_loop.h"
#include "support/widget_tree.h"
#include "teams/team_access.h"
#include "ui/support/shell_window.h"
#include "unit/settings/fake_preference_store.h"
#include "widgets/app_shell.h"

namespace tamlo {
namespace {

using tamlo::testing::drain;
using tamlo::testing::findNamed;

// Sends one synthetic left-button press straight to the widget rather than through the main loop,
// then drains so that whatever the press triggers (after the seventh tap, pushing the diagnostics
// page) settles before the next tap. The event gets its own reference to the window because
// gdk_event_free releases it.
void tap(Gtk::Widget& widget) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
  event->button.button = 1;
  event->button.send_event = TRUE;
  gtk_widget_event(GTK_WIDGET(widget.gobj()), event);
  gdk_event_free(event);
  drain();
}

class AdDiagnosticsPageTest : public ::testing::Test {
 protected:
  // The diagnostics page is built from the fixture's ads service and clock, with a logged-out
  // user, version "1.2.3" and build "7". That is why the report is expected to read "1.2.3 (7)".
  // The account page is pushed above "root", so the navigator holds two pages before any tap.
  void SetUp() override {
    if (!testing::gtkReady()) GTEST_SKIP() << "no display";
    ui::setTextsLocale("en");
    window = std::make_unique<Gtk::OffscreenWindow>();
    shell = &testing::showShell(*window, clock, {600, 900, true}, "root");
    account::AccountPageDeps deps{
        .settings = settings, .teams = teams, .version = "1.2.3", .shownLanguage = [] {
          return std::string("en");
        }};
    // The account page gets a factory rather than a page; the test expects a page to be pushed
    // after seven taps on the version line.
    deps.makeAdDiagnosticsPage = [this]() -> Gtk::Widget* {
      return Gtk::make_managed<account::AdDiagnosticsPage>(
          account::AdDiagnosticsDeps{.ads = ads,
                                     .clock = clock,
                                     .loggedIn = [] { return false; },
                                     .version = "1.2.3",
                                     .buildNumber = "7"});
    };
    auto* page = Gtk::make_managed<account::AccountPage>(std::move(deps));
    shell->navigator().push(page);
    page->show_all();
    drain();
  }
  void TearDown() override {
    // The window goes first, and the drain lets its destruction finish while the services below,
    // which fixture members outlive, still exist.
    window.reset();
    drain();
  }
  std::string report() {
    auto* label = dynamic_cast<Gtk::Label*>(findNamed(*shell, "tamlo-ad-diagnostics-report"));
    // A missing page yields "(no page)" instead of failing here, so every find() on it returns
    // npos and the calling EXPECT reports the mismatch.
    return label ? std::string(label->get_text()) : std::string("(no page)");
  }
  void press(const std::string& name) {
    auto* button = dynamic_cast<Gtk::Button*>(findNamed(*shell, name));
    // An ASSERT in a void helper only returns from the helper; the test itself carries on.
    ASSERT_NE(button, nullptr) << name;
    // clicked() emits the signal directly with no pointer events; the drain lets any follow-up
    // work land before the report is read.
    button->clicked();
    drain();
  }

  platform::FakeClock clock;
  // Teams, consent and diagnostics share this store, so the consent key the reset removes is
  // visible here; settings uses a separate fake store.
  std::shared_ptr<platform::PreferenceStore> prefs = platform::makeInMemoryPreferenceStore();
  CachedTeamService teams{prefs};
  SettingsService settings{std::make_shared<testing::FakePreferenceStore>(), teams};
  AdConsentService consent{prefs};
  // These members are built in declaration order and each takes the ones above it, so the order
  // cannot change. The window is declared after them, so it is destroyed before them.
  ads::AdDiagnostics diagnostics{clock, prefs};
  ads::MediationGateway gateway{diagnostics};
  ads::AdsService ads{consent, diagnostics, gateway};
  std::unique_ptr<Gtk::OffscreenWindow> window;
  widgets::AppShell* shell = nullptr;
};

TEST_F(AdDiagnosticsPageTest, SevenTapsOpenItAndItsControlsShowAtOnceInTheReport) {
  // Consent is recorded before the page opens, so the first report already shows the decision as
  // true.
  consent.record(true);
  for (int i = 0; i < 7; ++i) tap(*findNamed(*shell, "tamlo-account-version"));
  // Depth 3 is root, the account page and the diagnostics page.
  ASSERT_EQ(shell->navigator().depth(), 3u);
  EXPECT_NE(report().find("app       : 1.2.3 (7)\n"), std::string::npos);
  EXPECT_NE(report().find("decision     : true\n"), std::string::npos);
  EXPECT_NE(report().find("-- events --\n(no ad events recorded)"), std::string::npos);

  press("tamlo-ad-diagnostics-reset");
  EXPECT_FALSE(prefs->containsKey(AdConsentService::kConsentKey));
  EXPECT_NE(report().find("decision     : (not asked yet)\n"), std::string::npos);

  press("tamlo-ad-diagnostics-launch");
  // In this setup the launch fails, and the failure shows both in the report and in a snack bar.
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_NE(report().find("test suite failed to launch: "), std::string::npos);
  EXPECT_TRUE(shell->snackBars().isShowing());
  EXPECT_EQ(shell->snackBars().currentText().rfind("Test Suite failed: ", 0), 0u);
  press("tamlo-ad-diagnostics-clear");
  // Clearing also drops the launch failure that was just logged.
  EXPECT_NE(report().find("(no ad events recorded)"), std::string::npos);

  auto* arm = dynamic_cast<Gtk::Switch*>(findNamed(*shell, "tamlo-ad-diagnostics-arm"));
  ASSERT_NE(arm, nullptr);
  // Flipping the switch must reach the diagnostics object itself, not only the label.
  arm->set_active(true);
  drain();
  EXPECT_TRUE(diagnostics.testSuiteArmed());
  EXPECT_NE(report().find("testSuite    : armed\n"), std::string::npos);

  // The header's copy button copies the report as the page shows it.
  Gtk::Clipboard::get()->set_text("");
  press("tamlo-ad-diagnostics-header-copy");
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), report());
  EXPECT_EQ(shell->snackBars().currentText(), "Report copied to the clipboard");
}

}  // namespace
}  // namespace tamlo
