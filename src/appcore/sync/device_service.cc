/*
 * Returns a device id kept in the preference store, making and storing one when none exists, and
 * caches it for later calls. Concurrent first calls share one completion.
 */
#include "sync/device_service.h"

#include <stdexcept>

#include "platform/preference_store.h"
#include "tree/todo_node.h"

namespace tamlo {

DeviceService::DeviceService(platform::PreferenceStore& preferences) : preferences_(preferences) {}

platform::Task<std::string> DeviceService::getDeviceId() {
  if (cached_) co_return *cached_;
  // While the first call is still reading or storing, later callers await its completion instead
  // of making a second id.
  if (pending_) {
    platform::Completion<std::string> shared = *pending_;
    co_return co_await shared;
  }
  platform::Completion<std::string> op;
  pending_ = op;
  try {
    std::string id = co_await readOrMake();
    cached_ = id;
    pending_.reset();
    op.resolve(id);
    co_return id;
  } catch (...) {
    // On failure the pending completion is cleared, so a later call tries again, and waiting
    // callers receive the same exception.
    pending_.reset();
    op.reject(std::current_exception());
    throw;
  }
}

platform::Task<std::string> DeviceService::readOrMake() {
  if (auto stored = preferences_.getString(kPreferenceKey)) co_return *stored;
  std::string id = TodoNode::newId();
  if (!preferences_.setString(kPreferenceKey, id)) throw std::runtime_error("could not store the device id");
  co_return id;
}

}  // namespace tamlo
