// Console log lines: "[tag] message" or "[tag] message: error", to standard
// error. No levels, no log file. Tests capture the lines through a sink.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tamlo::log {

// "[tag] message"
void line(std::string_view tag, std::string_view message);
// "[tag] message: error"
void error(std::string_view tag, std::string_view message, std::string_view error);
// "[tag] message: error" followed by the stack on its own line.
void errorWithStack(std::string_view tag, std::string_view message, std::string_view error,
                    std::string_view stack);
// A raw line, already formatted (for messages that carry their own form).
void raw(std::string_view text);

using Sink = std::function<void(const std::string&)>;
// Replaces the output (standard error) with sink; an empty sink restores it.
// Returns the previous sink.
Sink setSink(Sink sink);

// Captures every line written while it lives (tests).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  const std::string& text() const { return text_; }
  bool contains(std::string_view needle) const { return text_.find(needle) != std::string::npos; }

 private:
  std::string text_;
  Sink previous_;
};

}  // namespace tamlo::log

namespace tamlo {

// The text of any exception (an unknown one reads "unknown error").
std::string describeError(const std::exception_ptr& error);

}  // namespace tamlo
