// The installation's device id: a random UUID made once and kept in the
// preference store under "velkanstrom.device_id", shared by all users.
#pragma once
#include <string>

#include "platform/task.h"

namespace tamlo {

class DeviceService {
 public:
  // The id; made and stored on first use. Calls made while the first one is
  // still running share its outcome. A failing store fails the call.
  static platform::Task<std::string> getDeviceId();
  static std::string _uuidV4();
  // Forgets the in-memory copy (tests, a replaced store).
  static void resetForTesting();

  static constexpr const char* kPreferenceKey = "velkanstrom.device_id";
};

}  // namespace tamlo
