#include "app_bench_setup.h"

#include "platform/preference_store.h"

namespace tamlo::bench {

// Non-unique, so that several benchmarks may run side by side.
AppBenchSetup::AppBenchSetup(const char* applicationId)
    : app(Gtk::Application::create(applicationId, Gio::APPLICATION_NON_UNIQUE)),
      teams(platform::makeInMemoryPreferenceStore()),
      settings(platform::makeInMemoryPreferenceStore(), teams),
      themeState(settings) {
  app->register_application();
}

}  // namespace tamlo::bench
