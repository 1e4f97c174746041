// Drives the default GLib main context from tests.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <stdexcept>

#include "platform/task.h"

namespace tamlo::testing {

// Iterates the default main context until done() holds or guardMs of real
// time pass. Returns whether done() held.
bool spinUntil(const std::function<bool()>& done, int64_t guardMs = 30000);

// Runs pending main-context work without blocking.
void drainMainContext();

// Starts task and iterates the default main context until it completes;
// returns its value or rethrows its exception. A task still pending after
// guardMs of real time (e.g. waiting on a FakeClock nobody advances) throws
// std::runtime_error; it then keeps running detached.
template <typename T>
T runSync(platform::Task<T> task, int64_t guardMs = 30000) {
  platform::Completion<T> done = platform::start(std::move(task));
  if (!spinUntil([&] { return done.isDone(); }, guardMs)) {
    throw std::runtime_error("runSync: task did not complete in time");
  }
  return done.get();
}

}  // namespace tamlo::testing
