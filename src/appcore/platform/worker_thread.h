// Work that would stall the window (decoding a picture from outside) runs
// on a thread of GIO's pool; the awaiting coroutine resumes on the main loop.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/task.h"

namespace tamlo::platform {

namespace detail {
// Runs work on a pool thread, then calls back on the calling thread's context.
void runInThread(std::function<void()> work, GAsyncReadyCallback done, gpointer data);
}  // namespace detail

// work must touch nothing the main loop uses meanwhile; what it throws is
// thrown to the awaiting coroutine.
template <typename T>
Task<T> onWorkerThread(std::function<T()> work) {
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  co_await gioCall([&](GAsyncReadyCallback done, gpointer data) {
    detail::runInThread(
        [outcome, work = std::move(work)] {
          try {
            outcome->value.emplace(work());
          } catch (...) {
            outcome->error = std::current_exception();
          }
        },
        done, data);
  });
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->value);
}

}  // namespace tamlo::platform
