// A look at a JSON request body without building it: is it an object or an
// array of objects, and which keys do its rows use. Deeply nested values are
// refused before anything recurses over them.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace tamlo::server {

struct BodyShape {
  enum class Kind { Object, ArrayOfObjects } kind = Kind::Object;
  std::set<std::string> keys;  // keys of the object, or of every row of the array
  std::size_t rows = 0;
};

// Returns nullopt and an error text for bytes that are not UTF-8, invalid JSON,
// other shapes or too deep nesting.
std::optional<BodyShape> scanBody(const std::string& body, std::string& error, int maxDepth = 256);

}  // namespace tamlo::server
