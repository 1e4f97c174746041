/*
 * Writes one "[tag] message" line to stderr, building it whole first so it goes out in a single
 * fwrite call.
 */
#include "log.h"

#include <cstdio>
#include <string>

namespace tamlo::server::log {

void line(std::string_view tag, std::string_view message) {
  std::string text = "[";
  text.append(tag).append("] ").append(message).append("\n");
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace tamlo::server::log
