// Named screens that the screens harness (tamlo-screens) can open on a
// fixture: every screen and kit element registers itself here.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "widgets/app_shell.h"

namespace tamlo::ui {

// Writes "[screens] <event>" to standard output so that tests driving the
// harness see what the user's actions did.
void reportScreenEvent(const std::string& event);

using ScreenFactory =
    std::function<void(widgets::AppShell& shell, AppServices& services, const nlohmann::json& fixture)>;

void registerScreen(const std::string& name, ScreenFactory factory);
const ScreenFactory* findScreen(const std::string& name);
std::vector<std::string> screenNames();

// Reports "widget <name> <x> <y> <w> <h>" (window coordinates) for every
// mapped widget under root whose name starts with "tamlo-".
void reportWidgetGeometry(Gtk::Widget& root);

// Registers the kit's own screens (idempotent).
void registerKitScreens();

}  // namespace tamlo::ui
