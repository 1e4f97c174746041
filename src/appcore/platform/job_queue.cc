/*
 * Runs queued coroutine jobs one at a time. enqueue appends to a shared State and, when no pump is
 * running, starts a detached pump that drains the deque, resolving or rejecting each job's
 * Completion in turn. Because the pump holds its own reference to State, the destructor can mark
 * it closed and cancel pending jobs while a running job finishes. Busy listeners hear each change
 * from idle to busy and back.
 */
#include "platform/job_queue.h"

#include "platform/log.h"

namespace tamlo::platform {

struct SerialJobQueue::State {
  struct Entry {
    Job job;
    Completion<void> done;
  };
  std::string tag;
  std::deque<Entry> queue;
  bool running = false;
  bool closed = false;
  std::map<uint64_t, BusyListener> listeners;
  uint64_t nextListener = 1;

  bool busy() const { return running || !queue.empty(); }

  void notify(bool busy) {
    // Copy: a listener may add or remove listeners.
    auto copy = listeners;
    for (auto& [id, listener] : copy) {
      // A listener may destroy the queue; once it is closed, the remaining listeners are not
      // called.
      if (closed) return;
      if (listener) listener(busy);
    }
  }
};

namespace {

Task<void> runOne(const SerialJobQueue::Job& job) {
  if (!job) co_return;
  co_await job();
}

// The pump owns the state while it runs, so the queue may go away meanwhile.
detail::Detached pump(std::shared_ptr<SerialJobQueue::State> state) {
  // closed is checked before each job, so after destruction the pump stops as soon as the current
  // job ends.
  while (!state->queue.empty() && !state->closed) {
    auto entry = std::move(state->queue.front());
    state->queue.pop_front();
    std::exception_ptr failure;
    try {
      co_await runOne(entry.job);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      detail::logTaskFailure(state->tag, failure);
      entry.done.reject(failure);
    } else {
      entry.done.resolve();
    }
  }
  state->running = false;
  if (!state->closed) state->notify(false);
}

Task<void> awaitCompletion(Completion<void> done) {
  co_await done;
}

}  // namespace

SerialJobQueue::SerialJobQueue(std::string tag) : state_(std::make_shared<State>()) {
  state_->tag = std::move(tag);
}

SerialJobQueue::~SerialJobQueue() {
  state_->closed = true;
  // The queue is emptied before any rejection, so anything a rejected waiter runs at once sees no
  // pending jobs.
  auto dropped = std::move(state_->queue);
  state_->queue.clear();
  for (auto& entry : dropped) entry.done.reject(std::make_exception_ptr(CancelledError()));
}

Task<void> SerialJobQueue::enqueue(Job job) {
  Completion<void> done;
  // Read before the push: only when wasBusy is false has the queue gone from idle to busy, and
  // only then are listeners told.
  const bool wasBusy = state_->busy();
  state_->queue.push_back({std::move(job), done});
  if (!state_->running) {
    state_->running = true;
    if (!wasBusy) state_->notify(true);
    pump(state_);
  }
  return awaitCompletion(done);
}

bool SerialJobQueue::isBusy() const {
  return state_->busy();
}

size_t SerialJobQueue::pendingCount() const {
  return state_->queue.size();
}

uint64_t SerialJobQueue::addBusyListener(BusyListener listener) {
  uint64_t id = state_->nextListener++;
  state_->listeners.emplace(id, std::move(listener));
  return id;
}

void SerialJobQueue::removeBusyListener(uint64_t id) {
  state_->listeners.erase(id);
}

}  // namespace tamlo::platform
