// Calls into the native extensions through the engine's registry, as
// coroutines. Arguments and results are JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/task.h"
#include "tamlo_engine.h"

namespace tamlo::ui {

// An extension answered with an error (or no extension serves the channel:
// code "no_channel").
class ChannelError : public std::runtime_error {
 public:
  ChannelError(std::string code, const std::string& message)
      : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

platform::Task<nlohmann::json> invokeChannel(TamloRegistry* registry, std::string channel, std::string method,
                                             nlohmann::json args);

}  // namespace tamlo::ui
