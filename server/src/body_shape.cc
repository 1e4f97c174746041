/*
 * Walks a request body with the JSON SAX interface, tracking nesting depth and the level that
 * holds the rows, without building the document. A top-level object is one row at depth 1. In a
 * top-level array the rows are the objects at depth 2. Keys are collected only at row level. The
 * depth limit is enforced each time an object or array opens, and UTF-8 is validated before
 * parsing starts.
 */
#include "body_shape.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace tamlo::server {
namespace {

class ShapeSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ShapeSax(int maxDepth) : maxDepth_(maxDepth) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  // For [{"a":1},{"b":2}], the array sets rowLevel_ to 0. The first object at depth 2 makes
  // rowLevel_ 2 and rows 1, and the second makes rows 2. Objects nested inside a row sit deeper
  // and are not counted. An empty array ends with rows 0.
  bool start_object(std::size_t) override {
    if (!open()) return false;
    if (depth_ == 1) {
      shape.kind = BodyShape::Kind::Object;
      shape.rows = 1;
      rowLevel_ = 1;
    } else if (depth_ == 2 && rowLevel_ == 2) {
      ++shape.rows;
    } else if (depth_ == 2 && shape.kind == BodyShape::Kind::ArrayOfObjects && rowLevel_ == 0) {
      rowLevel_ = 2;
      ++shape.rows;
    }
    return true;
  }
  // Keys of nested objects sit at another depth and are ignored. For the example above, keys ends
  // as {a, b}.
  bool key(string_t& k) override {
    if (depth_ == rowLevel_) shape.keys.insert(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  // An array directly inside the top-level array is refused. Arrays deeper down are ordinary
  // values.
  bool start_array(std::size_t) override {
    if (!open()) return false;
    if (depth_ == 1) {
      shape.kind = BodyShape::Kind::ArrayOfObjects;
      rowLevel_ = 0;
    } else if (depth_ == 2 && shape.kind == BodyShape::Kind::ArrayOfObjects) {
      error = "expected a JSON object or an array of objects";
      return false;
    }
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

  BodyShape shape;
  std::string error;

 private:
  bool open() {
    if (++depth_ > maxDepth_) {
      error = "JSON nested too deeply";
      return false;
    }
    return true;
  }
  // Depth 0 means the whole body is a scalar, and depth 1 inside an array means a row is a scalar.
  // Scalars that are member values pass.
  bool scalar() {
    // A row of an array must be an object; a bare scalar is no body.
    if (depth_ == 0 || (depth_ == 1 && shape.kind == BodyShape::Kind::ArrayOfObjects)) {
      error = "expected a JSON object or an array of objects";
      return false;
    }
    return true;
  }
  int maxDepth_;
  int depth_ = 0;
  int rowLevel_ = 0;
};

}  // namespace

std::optional<BodyShape> scanBody(const std::string& body, std::string& error, int maxDepth) {
  // Checked first: the parser's own message would quote the bad bytes.
  if (!g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr)) {
    error = "the body is not valid UTF-8";
    return std::nullopt;
  }
  ShapeSax sax(maxDepth);
  bool ok = false;
  // Exceptions that escape the parser become the error text as well.
  try {
    ok = nlohmann::json::sax_parse(body, &sax);
  } catch (const nlohmann::json::exception& ex) {
    error = ex.what();
    return std::nullopt;
  }
  if (!ok) {
    // A false result without a message from the handler still yields an error text.
    error = sax.error.empty() ? "invalid JSON" : sax.error;
    return std::nullopt;
  }
  return sax.shape;
}

}  // namespace tamlo::server
