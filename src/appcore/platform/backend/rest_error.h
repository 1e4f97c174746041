// A refusal from the REST API: its status and the protocol's error fields.
// It never carries the request's headers or tokens.
#pragma once

#include <stdexcept>
#include <string>

namespace tamlo::platform::backend {

class RestError : public std::runtime_error {
 public:
  RestError(int status, std::string code, std::string message, std::string details = {},
            std::string hint = {});

  int status() const { return status_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& details() const { return details_; }
  const std::string& hint() const { return hint_; }

  // Builds the error from an answer's status and body (JSON or not).
  static RestError fromResponse(int status, const std::string& reason, const std::string& body);

 private:
  int status_;
  std::string code_;
  std::string message_;
  std::string details_;
  std::string hint_;
};

}  // namespace tamlo::platform::backend
