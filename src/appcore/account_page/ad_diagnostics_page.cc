/*
 * Builds a support page that shows the ad service's state as a plain-text report, with controls
 * that act on that state. The constructor wires every control, and each handler that changes ad
 * state calls refresh() afterwards so the report label matches. report() gathers the clock time,
 * version, build number, armed_ and the login state, then hands them to the ads library to format.
 * armed_ starts from the diagnostics store and then follows the switch. Launching the test suite
 * runs as a coroutine that checks the page is still alive after its await.
 */
#include "account_page/ad_diagnostics_page.h"

#include "account_page/account_kit_widget.h"
#include "ads/ad_diagnostics_report.h"

namespace tamlo::account {

using theme::PaletteRole;

// The page is for support: its texts stay English in every language.
AdDiagnosticsPage::AdDiagnosticsPage(AdDiagnosticsDeps deps)
    : AuthPage({.name = "tamlo-ad-diagnostics-page",
                .titleBar = true,
                .backButton = true,
                .title = "Ad diagnostics"}),
      deps_(std::move(deps)),
      armed_(deps_.ads.diagnostics().testSuiteArmed()) {
  // A second copy button sits in the title bar and runs the same copy() as the "Copy report"
  // button in the body.
  auto* headerCopy = Gtk::make_managed<Gtk::Button>();
  headerCopy->set_name("tamlo-ad-diagnostics-header-copy");
  headerCopy->set_image_from_icon_name("edit-copy-symbolic", Gtk::ICON_SIZE_BUTTON);
  headerCopy->set_relief(Gtk::RELIEF_NONE);
  headerCopy->set_tooltip_text("Copy report");
  headerCopy->set_valign(Gtk::ALIGN_CENTER);
  headerCopy->set_margin_end(8);
  headerCopy->signal_clicked().connect([this] { copy(); });
  addBarEnd(*headerCopy);
  auto& col = column();
  auto* buttons = Gtk::make_managed<Gtk::FlowBox>();
  buttons->set_selection_mode(Gtk::SELECTION_NONE);
  buttons->set_max_children_per_line(4);
  // Each button goes into the FlowBox, which holds at most four per line, so all four share one
  // row when the page is wide enough.
  auto addButton = [buttons](const std::string& label, const std::string& name, PaletteRole role,
                             std::function<void()> onClick) {
    buttons->add(*makeTextButton(label, name, role, std::move(onClick)));
  };
  addButton("Copy report", "tamlo-ad-diagnostics-copy", PaletteRole::accent, [this] { copy(); });
  addButton("Refresh", "tamlo-ad-diagnostics-refresh", PaletteRole::textBody, [this] { refresh(); });
  addButton("Reset consent", "tamlo-ad-diagnostics-reset", PaletteRole::textBody, [this] {
    // Consent is reset before refresh() so the new report already shows the cleared state.
    deps_.ads.consent().reset();
    refresh();
    accounts::showAuthMessage(*this, "Consent cleared — the question is asked again on the next start");
  });
  addButton("Clear events", "tamlo-ad-diagnostics-clear", PaletteRole::textBody, [this] {
    deps_.ads.diagnostics().clear();
    refresh();
    accounts::showAuthMessage(*this, "Event log cleared");
  });
  col.pack_start(*buttons, false, false);

  auto* armRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* armText = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  armText->pack_start(*makeLabel("Arm LevelPlay Test Suite", PaletteRole::textStrong, 14, true), false,
                      false);
  auto* hint =
      makeLabel("Unity requires this before init, so it takes effect on the next app start. Off by default.",
                PaletteRole::textFaint, 12);
  hint->set_line_wrap(true);
  armText->pack_start(*hint, false, false);
  armRow->pack_start(*armText, true, true);
  armSwitch_ = Gtk::make_managed<Gtk::Switch>();
  armSwitch_->set_name("tamlo-ad-diagnostics-arm");
  // The switch gets its start value before its handler is connected at the next step, so building
  // the page neither saves the setting again nor shows a message.
  armSwitch_->set_active(armed_);
  armSwitch_->set_valign(Gtk::ALIGN_CENTER);
  armSwitch_->property_active().signal_changed().connect([this] {
    // armed_ is updated before refresh(), because report() reads armed_ rather than the switch.
    armed_ = armSwitch_->get_active();
    deps_.ads.diagnostics().setTestSuiteArmed(armed_);
    refresh();
    accounts::showAuthMessage(*this, armed_ ? "Armed — restart the app, then launch the Test Suite"
                                            : "Test Suite disabled from the next start");
  });
  armRow->pack_start(*armSwitch_, false, false);
  col.pack_start(*armRow, false, false);

  auto* launch = makeTextButton("Launch Test Suite", "tamlo-ad-diagnostics-launch", PaletteRole::accent,
                                [this] { platform::spawn(launchTestSuite(), "Ads"); });
  launch->set_halign(Gtk::ALIGN_START);
  col.pack_start(*launch, false, false);
  col.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);

  // The label is filled once here and then rewritten only by refresh(); selectable and monospace
  // let support select the text and keep its columns aligned.
  report_ = makeLabel(report(), PaletteRole::textBody, 12);
  report_->set_name("tamlo-ad-diagnostics-report");
  report_->set_selectable(true);
  report_->set_xalign(0);
  report_->get_style_context()->add_class("monospace");
  col.pack_start(*report_, false, false);
}

AdDiagnosticsPage::~AdDiagnosticsPage() = default;

std::string AdDiagnosticsPage::report() {
  // nowMs is read on every call, so each copy or refresh carries a new time stamp; an empty
  // loggedIn function short-circuits to false instead of being called.
  const ads::AdReportInput input{.nowMs = deps_.clock.nowMs(),
                                 .version = deps_.version,
                                 .buildNumber = deps_.buildNumber,
                                 .testSuiteArmed = armed_,
                                 .loggedIn = deps_.loggedIn && deps_.loggedIn()};
  return ads::adDiagnosticsReport(deps_.ads, input);
}

void AdDiagnosticsPage::refresh() {
  report_->set_text(report());
}

void AdDiagnosticsPage::copy() {
  Gtk::Clipboard::get()->set_text(report());
  accounts::showAuthMessage(*this, "Report copied to the clipboard");
}

// The alive token is taken before the await; if the page is destroyed while the gateway call runs,
// the coroutine returns without touching members.
platform::Task<void> AdDiagnosticsPage::launchTestSuite() {
  const platform::AliveToken alive = lifetime_.token();
  const std::optional<std::string> error = co_await deps_.ads.gateway().launchTestSuite();
  if (!alive) co_return;
  refresh();
  // A set optional means the launch failed with that message; nullopt means it opened.
  accounts::showAuthMessage(*this, error ? "Test Suite failed: " + *error : std::string("Test Suite opened"));
}

}  // namespace tamlo::account
