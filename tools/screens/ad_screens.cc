/*
 * Wraps a page with a partner banner strip fed from fixture rows, and registers an ad diagnostics
 * screen for the harness. withPartnerStrip copies the fixture's "banners" rows into static
 * storage, rebuilds a banner service whose loader hands those rows back, and stacks the page above
 * a banner widget. The diagnostics screen first records consent and logs fixture events and the
 * current slot reason, and only then builds its page, so the page opens with that state already in
 * place.
 */
#include "screens/ad_screens.h"

#include "account_page/ad_diagnostics_page.h"
#include "banners/partner_banner_widget.h"
#include "screens/screens_registry.h"

namespace tamlo::ui {

Gtk::Widget& withPartnerStrip(Gtk::Widget& page, AppServices& services, const nlohmann::json& f) {
  // Without a "banners" array the page comes back unwrapped.
  if (!f.is_object() || !f.contains("banners") || !f["banners"].is_array()) return page;
  // Static so the loader can still read the rows after this returns; cleared first so rows from an
  // earlier fixture do not linger. The dump and parse converts each row to ordered_json.
  static std::vector<nlohmann::ordered_json> rows;  // lives as long as the harness
  rows.clear();
  for (const auto& row : f["banners"]) rows.push_back(nlohmann::ordered_json::parse(row.dump()));
  static std::unique_ptr<banners::PartnerBannerService> service;
  // Replacing the service destroys the one an earlier strip was built on.
  service = std::make_unique<banners::PartnerBannerService>(
      []() -> platform::Task<std::vector<nlohmann::ordered_json>> { co_return rows; }, services.clock());
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  box->pack_start(page, true, true);
  // The generator seed of 1 makes any random choice of the strip repeat from run to run.
  auto* strip = Gtk::make_managed<banners::PartnerBannerWidget>(
      *service, services.clock(),
      [](std::string url) -> platform::Task<bool> {
        // A click is reported as a screen event and counted as opened, without opening anything.
        reportScreenEvent("open " + url);
        co_return true;
      },
      std::mt19937(1));
  box->pack_end(*strip, false, false);
  box->show();
  return *box;
}

void registerAdScreens() {
  if (findScreen("ad-diagnostics")) return;
  registerScreen("ad-diagnostics",
                 [](widgets::AppShell& shell, AppServices& services, const nlohmann::json& f) {
                   // Consent is recorded only when the fixture gives a boolean.
                   if (f.is_object() && f.contains("consent") && f["consent"].is_boolean()) {
                     services.adConsent().record(f["consent"].get<bool>());
                   }
                   if (f.is_object() && f.contains("events") && f["events"].is_array()) {
                     for (const auto& e : f["events"]) {
                       if (e.is_string()) services.ads().diagnostics().log(e.get<std::string>());
                     }
                   }
                   // The slot reason is logged after the fixture events, so it is the latest
                   // entry.
                   services.ads().diagnostics().log(services.ads().slotReason());
                   auto* page = Gtk::make_managed<account::AdDiagnosticsPage>(
                       account::AdDiagnosticsDeps{.ads = services.ads(),
                                                  .clock = services.clock(),
                                                  .loggedIn = [] { return false; },
                                                  .version = "0.1.0",
                                                  .buildNumber = "1"});
                   shell.navigator().push(page);
                   shell.show_all();
                 });
}

}  // namespace tamlo::ui
