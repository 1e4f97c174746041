#include "sync/device_service.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/preference_store.h"
#include "tree/todo_node.h"

namespace tamlo {
namespace {

std::optional<std::string>& cached() {
  static std::optional<std::string> id;
  return id;
}

// The first call's outcome while it runs; later callers await it.
std::optional<platform::Completion<std::string>>& pending() {
  static std::optional<platform::Completion<std::string>> op;
  return op;
}

platform::Task<std::string> readOrMake() {
  auto& store = platform::preferences();
  if (auto stored = store.getString(DeviceService::kPreferenceKey)) co_return *stored;
  std::string id = DeviceService::_uuidV4();
  if (!store.setString(DeviceService::kPreferenceKey, id)) {
    throw std::runtime_error("could not store the device id");
  }
  co_return id;
}

}  // namespace

platform::Task<std::string> DeviceService::getDeviceId() {
  if (cached()) co_return *cached();
  if (pending()) {
    platform::Completion<std::string> shared = *pending();
    co_return co_await shared;
  }
  platform::Completion<std::string> op;
  pending() = op;
  try {
    std::string id = co_await readOrMake();
    cached() = id;
    pending().reset();
    op.resolve(id);
    co_return id;
  } catch (...) {
    pending().reset();
    op.reject(std::current_exception());
    throw;
  }
}

std::string DeviceService::_uuidV4() {
  return TodoNode::newId();
}

void DeviceService::resetForTesting() {
  cached().reset();
  pending().reset();
}

}  // namespace tamlo
