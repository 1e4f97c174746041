/*
 * Formats tagged lines and sends each one to a single process-wide sink, or to standard error when
 * no sink is set. Capture installs a sink that collects the lines and puts the previous sink back
 * when it ends.
 */
#include "platform/log.h"

#include <cstdio>
#include <utility>

namespace tamlo::log {
namespace {

Sink& currentSink() {
  // As a function-local static, the sink is built on first use, whatever the order of static
  // initialization.
  static Sink sink;
  return sink;
}

void emit(const std::string& text) {
  // Lines reach a sink without a newline. Standard error gets one added and is flushed, so each
  // line appears at once.
  if (auto& sink = currentSink()) {
    sink(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

void line(std::string_view tag, std::string_view message) {
  std::string text;
  // The three extra characters are the opening bracket and the closing bracket with its space.
  text.reserve(tag.size() + message.size() + 3);
  text.append("[").append(tag).append("] ").append(message);
  emit(text);
}

void error(std::string_view tag, std::string_view message, std::string_view err) {
  std::string text;
  text.append("[").append(tag).append("] ").append(message).append(": ").append(err);
  emit(text);
}

void errorWithStack(std::string_view tag, std::string_view message, std::string_view err,
                    std::string_view stack) {
  std::string text;
  text.append("[").append(tag).append("] ").append(message).append(": ").append(err);
  if (!stack.empty()) text.append("\n").append(stack);
  emit(text);
}

void raw(std::string_view text) {
  emit(std::string(text));
}

Sink setSink(Sink sink) {
  return std::exchange(currentSink(), std::move(sink));
}

Capture::Capture() {
  // The lambda captures this, so the sink is valid only while this Capture lives. Nested captures
  // must end in reverse order for each to restore the right sink.
  previous_ = setSink([this](const std::string& l) {
    text_.append(l);
    text_.push_back('\n');
  });
}

Capture::~Capture() {
  setSink(std::move(previous_));
}

}  // namespace tamlo::log

namespace tamlo {

std::string describeError(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace tamlo
