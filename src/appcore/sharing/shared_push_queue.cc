/*
 * Runs each list's pushes one after another through one coroutine loop per list, which shares the
 * per-list state map with the queue through a shared pointer. request() stores the latest push
 * callable, marks the list dirty and starts drain() unless a loop is already running. drain()
 * clears the flag before each push, so a request arriving during the await makes it loop once
 * more. On failure the list stays dirty, the loop stops and a failure handler is told; retry() or
 * a later request() starts a new loop.
 */
#include "sharing/shared_push_queue.h"

namespace tamlo::sharing {

SharedPushQueue::SharedPushQueue(FailureHandler onFailure) : shared_(std::make_shared<Shared>()) {
  shared_->onFailure = std::move(onFailure);
}

void SharedPushQueue::request(const std::string& listId, Push push, FailureHandler onFailure) {
  ListState& state = shared_->lists[listId];
  state.push = std::move(push);
  state.onFailure = std::move(onFailure);
  state.dirty = true;
  // While a loop runs it picks up the new push and dirty flag itself, so a second loop is never
  // started for the same list.
  if (!state.running) platform::spawn(drain(shared_, listId), "shared-push");
}

platform::Task<bool> SharedPushQueue::retry(std::string listId) {
  auto it = shared_->lists.find(listId);
  if (it == shared_->lists.end() || !it->second.dirty) co_return true;
  // Returns true at once, although the push is not yet confirmed.
  if (it->second.running) co_return true;  // the running push takes the latest state
  co_return co_await drain(shared_, std::move(listId));
}

bool SharedPushQueue::dirty(const std::string& listId) const {
  auto it = shared_->lists.find(listId);
  return it != shared_->lists.end() && it->second.dirty;
}

std::vector<std::string> SharedPushQueue::dirtyLists() const {
  std::vector<std::string> ids;
  for (const auto& [id, state] : shared_->lists)
    if (state.dirty) ids.push_back(id);
  return ids;
}

bool SharedPushQueue::running(const std::string& listId) const {
  auto it = shared_->lists.find(listId);
  return it != shared_->lists.end() && it->second.running;
}

void SharedPushQueue::drop(const std::string& listId) {
  auto it = shared_->lists.find(listId);
  if (it != shared_->lists.end()) it->second.dirty = false;
}

// Holds the shared state, so a queue dropped mid-push ends its loop safely.
platform::Task<bool> SharedPushQueue::drain(std::shared_ptr<Shared> shared, std::string listId) {
  ListState& state = shared->lists[listId];
  state.running = true;
  while (state.dirty) {
    state.dirty = false;
    // Copied so that a request() replacing state.push during the await does not destroy the
    // callable that is running.
    Push push = state.push;
    std::string error;
    try {
      co_await push();
      // A request made during the push has set dirty again, so the loop pushes the newest state
      // once more.
      continue;
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Kept dirty so that retry() or the next request() pushes the latest state again.
    state.dirty = true;
    // Cleared before the handler runs, so a handler that calls retry() starts a fresh loop.
    state.running = false;
    const FailureHandler& onFailure = state.onFailure ? state.onFailure : shared->onFailure;
    if (onFailure) onFailure(listId, error);
    co_return false;
  }
  state.running = false;
  co_return true;
}

}  // namespace tamlo::sharing
