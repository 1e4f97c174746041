// A serial job queue: jobs run strictly one after another on the main loop.
// A failing job is logged and never blocks the next.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/task.h"

namespace tamlo::platform {

class SerialJobQueue {
 public:
  using Job = std::function<Task<void>()>;
  using BusyListener = std::function<void(bool busy)>;

  // tag prefixes the log line of a failed job.
  explicit SerialJobQueue(std::string tag = "jobs");
  // Jobs not yet started are dropped (their waiters get CancelledError); a
  // running job finishes on its own.
  ~SerialJobQueue();
  SerialJobQueue(const SerialJobQueue&) = delete;
  SerialJobQueue& operator=(const SerialJobQueue&) = delete;

  // Queues job now (it starts at once when the queue is idle) and returns a
  // task that completes with the job's outcome; awaiting it is optional.
  Task<void> enqueue(Job job);
  // True while a job is queued or running.
  bool isBusy() const;
  // Queued jobs, not counting the running one.
  size_t pendingCount() const;

  // Called whenever isBusy() flips.
  uint64_t addBusyListener(BusyListener listener);
  void removeBusyListener(uint64_t id);

  struct State;  // shared with the running pump

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamlo::platform
