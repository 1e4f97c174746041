// The partner banner strip and the ad diagnostics page for the harness.
#pragma once

#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include "app/app_services.h"

namespace tamlo::ui {

// page itself, or page over the partner banner strip when the fixture has
// "banners" (rows of `partner_banners`).
Gtk::Widget& withPartnerStrip(Gtk::Widget& page, AppServices& services, const nlohmann::json& f);

// "ad-diagnostics": "consent" (true or false) and "events" (texts logged first).
void registerAdScreens();

}  // namespace tamlo::ui
