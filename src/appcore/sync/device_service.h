// The installation's device id: a random UUID made once and kept in the
// preference store under "velkanstrom.device_id", shared by all users.
#pragma once
#include <optional>
#include <string>

#include "platform/task.h"

namespace tamlo::platform {
class PreferenceStore;
}

namespace tamlo {

class DeviceService {
 public:
  explicit DeviceService(platform::PreferenceStore& preferences);
  DeviceService(const DeviceService&) = delete;
  DeviceService& operator=(const DeviceService&) = delete;

  // The id; made and stored on first use. Calls made while the first one is
  // still running share its outcome. A failing store fails the call.
  platform::Task<std::string> getDeviceId();

  static constexpr const char* kPreferenceKey = "velkanstrom.device_id";

 private:
  platform::Task<std::string> readOrMake();

  platform::PreferenceStore& preferences_;
  std::optional<std::string> cached_;
  // The first call's outcome while it runs; later callers await it.
  std::optional<platform::Completion<std::string>> pending_;
};

}  // namespace tamlo
