/*
 * Builds the MapReadError messages for the map readers, quoting the key, for example: key "age"
 * must be an integer.
 */
#include "platform/map_read.h"

namespace tamlo::models {

void throwMissingKey(std::string_view key) {
  throw MapReadError("missing required key \"" + std::string(key) + "\"");
}

void throwWrongType(std::string_view key, std::string_view expected) {
  throw MapReadError("key \"" + std::string(key) + "\" must be " + std::string(expected));
}

void throwNotAMap(std::string_view what) {
  throw MapReadError(std::string(what) + " must be a map");
}

}  // namespace tamlo::models
