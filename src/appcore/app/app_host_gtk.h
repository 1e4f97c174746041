// Hosts the application inside the engine's view.
#pragma once

#include <string>
#include <vector>

#include "tamlo_engine.h"

namespace tamlo::ui {

// Builds the first screen into context.container. The arguments are the
// launcher's command line without the program name; the app ignores them.
bool startApp(const TamloAppcoreContext& context, std::vector<std::string> arguments);

}  // namespace tamlo::ui
