// The chain the sync's jobs (pulls and pushes) run on: strictly one after
// another, each job's result or error reaching only its own caller.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/job_queue.h"
#include "platform/task.h"

namespace tamlo::sync {

class JobChain {
 public:
  explicit JobChain(std::string tag) : queue_(std::move(tag)) {}

  // Queues job behind every earlier one.
  template <typename T>
  platform::Task<T> run(std::function<platform::Task<T>()> job);

  // True while a job is queued or running.
  bool isBusy() const { return queue_.isBusy(); }
  uint64_t addBusyListener(std::function<void(bool)> listener) {
    return queue_.addBusyListener(std::move(listener));
  }
  void removeBusyListener(uint64_t id) { queue_.removeBusyListener(id); }

 private:
  platform::SerialJobQueue queue_;
};

namespace chain_detail {
// A coroutine of its own (not a lambda): the queue may drop the job's
// callable while the job still runs.
template <typename T>
platform::Task<void> runCapturing(std::function<platform::Task<T>()> job,
                                  std::shared_ptr<std::optional<T>> outcome,
                                  std::shared_ptr<std::exception_ptr> failure) {
  try {
    outcome->emplace(co_await job());
  } catch (...) {
    // The error belongs to the caller alone, not to the chain.
    *failure = std::current_exception();
  }
}
}  // namespace chain_detail

template <typename T>
platform::Task<T> JobChain::run(std::function<platform::Task<T>()> job) {
  auto outcome = std::make_shared<std::optional<T>>();
  auto failure = std::make_shared<std::exception_ptr>();
  // Named first: GCC 12 mishandles a capturing lambda temporary inside co_await.
  platform::SerialJobQueue::Job queued = [job = std::move(job), outcome, failure]() {
    return chain_detail::runCapturing<T>(job, outcome, failure);
  };
  platform::Task<void> done = queue_.enqueue(std::move(queued));
  co_await done;
  if (*failure) std::rethrow_exception(*failure);
  co_return std::move(**outcome);
}

}  // namespace tamlo::sync
