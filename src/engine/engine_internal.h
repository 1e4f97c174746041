#pragma once

#include <string>
#include <vector>

#include "tamlo_engine.h"

struct _TamloEngineProject {
  std::string appcorePath;
  std::string assetsPath;
  std::vector<std::string> arguments;
  std::vector<const char*> argv;  // views into arguments, NULL-terminated
};

TamloRegistry* tamlo_registry_new(GtkWidget* view);
void tamlo_registry_free(TamloRegistry* registry);

// The folder that holds the running program (from /proc/self/exe; $ORIGIN is
// unreliable under sanitizers).
std::string tamlo_engine_executable_dir();
