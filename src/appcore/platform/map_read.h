// Typed reads from JSON maps (stored documents and backend rows). A missing
// required key or a value of another type throws MapReadError, so a record
// is built whole or not at all.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlo::models {

class MapReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throwMissingKey(std::string_view key);
[[noreturn]] void throwWrongType(std::string_view key, std::string_view expected);
[[noreturn]] void throwNotAMap(std::string_view what);

// Null and absent are the same for every optional read.
template <class J>
const J* findValue(const J& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

template <class J>
void requireMap(const J& map, std::string_view what) {
  if (!map.is_object()) throwNotAMap(what);
}

template <class J>
std::optional<std::string> optString(const J& map, std::string_view key) {
  const J* v = findValue(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throwWrongType(key, "a string");
  return v->template get_ref<const std::string&>();
}

template <class J>
std::string requireString(const J& map, std::string_view key) {
  const J* v = findValue(map, key);
  if (!v) throwMissingKey(key);
  if (!v->is_string()) throwWrongType(key, "a string");
  return v->template get_ref<const std::string&>();
}

template <class J>
std::optional<bool> optBool(const J& map, std::string_view key) {
  const J* v = findValue(map, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throwWrongType(key, "a boolean");
  return v->template get<bool>();
}

// Integers only (no fractions); values beyond 64 bits fail.
template <class J>
std::optional<int64_t> optInt(const J& map, std::string_view key) {
  const J* v = findValue(map, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->template get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throwWrongType(key, "a 64-bit integer");
    return static_cast<int64_t>(u);
  }
  if (!v->is_number_integer()) throwWrongType(key, "an integer");
  return v->template get<int64_t>();
}

// Any number, cut toward zero to a whole number.
template <class J>
std::optional<int64_t> optWholeNumber(const J& map, std::string_view key) {
  const J* v = findValue(map, key);
  if (!v) return std::nullopt;
  if (v->is_number_float()) {
    double d = v->template get<double>();
    // 2^63 as a double; anything at or beyond cannot be held.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) throwWrongType(key, "a number in range");
    return static_cast<int64_t>(d);
  }
  return optInt(map, key);
}

// A list of strings; absent or null gives nullopt, an element of another type fails.
template <class J>
std::optional<std::vector<std::string>> optStringList(const J& map, std::string_view key) {
  const J* v = findValue(map, key);
  if (!v) return std::nullopt;
  if (!v->is_array()) throwWrongType(key, "a list");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) throwWrongType(key, "a list of strings");
    out.push_back(e.template get_ref<const std::string&>());
  }
  return out;
}

}  // namespace tamlo::models
