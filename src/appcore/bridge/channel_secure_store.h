// The secure store over the secure-storage extension (libsecret).
#pragma once

#include "platform/secure_store.h"
#include "tamlo_engine.h"

namespace tamlo::ui {

class ChannelSecureStore : public platform::SecureStore {
 public:
  // registry may be null; invokeChannel then fails with "no_channel", which reaches callers as
  // Unavailable.
  explicit ChannelSecureStore(TamloRegistry* registry) : registry_(registry) {}
  platform::Task<std::optional<std::string>> read(std::string key) override;
  platform::Task<void> write(std::string key, std::string value) override;
  platform::Task<void> remove(std::string key) override;

 private:
  // Not released by the store; it must stay valid for as long as calls are made.
  TamloRegistry* registry_;
};

}  // namespace tamlo::ui
