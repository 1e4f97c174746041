// Pushes of shared lists, one at a time per list. A change while a push runs
// only marks the list dirty; when the push ends the latest state is pushed
// once more. A failed push keeps the list dirty and is reported; the next
// change or retry() pushes the latest state again, so nothing is lost while
// the page stays open and nothing older lands after something newer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/task.h"

namespace tamlo::sharing {

class SharedPushQueue {
 public:
  // Pushes the list's current state.
  using Push = std::function<platform::Task<void>()>;
  using FailureHandler = std::function<void(const std::string& listId, const std::string& error)>;

  explicit SharedPushQueue(FailureHandler onFailure = nullptr);

  // The list changed: push it now, or after the running push. onFailure,
  // when given, is told of this list's failures instead of the queue's own.
  void request(const std::string& listId, Push push, FailureHandler onFailure = nullptr);
  // Pushes a list whose last push failed; false when it fails again.
  platform::Task<bool> retry(std::string listId);
  // Changes not yet confirmed by the backend.
  bool dirty(const std::string& listId) const;
  bool running(const std::string& listId) const;
  // Forgets the list's unconfirmed changes: the backend will never take them.
  void drop(const std::string& listId);
  // Lists with changes the backend has not confirmed.
  std::vector<std::string> dirtyLists() const;

 private:
  struct ListState {
    Push push;
    FailureHandler onFailure;
    bool dirty = false;
    bool running = false;
    bool lastFailed = false;
  };
  struct Shared {
    FailureHandler onFailure;
    std::map<std::string, ListState> lists;
  };
  static platform::Task<bool> drain(std::shared_ptr<Shared> shared, std::string listId);

  std::shared_ptr<Shared> shared_;
};

}  // namespace tamlo::sharing
