// The entry the engine runs once the window and the view exist.
#include <gtkmm.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/app_host_gtk.h"
#include "platform/log.h"
#include "tamlo_engine.h"

// Returns 0 on success and 1 on any failure, copying the reason into error when a buffer is given.
extern "C" __attribute__((visibility("default"))) int tamlo_appcore_main(const TamloAppcoreContext* context,
                                                                         char* error, size_t errorSize) {
  auto fail = [&](const std::string& reason) {
    // The copy is cut to errorSize - 1 bytes and always terminated: with errorSize 8, "start-up
    // failed" becomes "start-u".
    if (error && errorSize) {
      std::strncpy(error, reason.c_str(), errorSize - 1);
      error[errorSize - 1] = '\0';
    }
    return 1;
  };
  if (!context || context->abi_version != TAMLO_APPCORE_ABI) return fail("engine and appcore do not match");
  // Both catches keep any exception from leaving through the C entry.
  try {
    std::vector<std::string> args;
    for (int i = 0; i < context->argc; ++i) args.emplace_back(context->argv[i]);
    return tamlo::ui::startApp(*context, std::move(args)) ? 0 : fail("start-up failed");
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown error");
  }
}
