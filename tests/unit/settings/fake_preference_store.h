// A typed in-memory preference store whose writes can be made to fail.
#pragma once

#include <map>
#include <variant>

#include "platform/preference_store.h"

namespace tamlo::testing {

// Tests put values straight into the values map. A getter returns nullopt if the key is missing or
// holds another type, so getBool on a stored string returns nothing even though containsKey is
// true. Every write and remove bumps writes first. With failWrites set they return false and leave
// values untouched.
class FakePreferenceStore : public platform::PreferenceStore {
 public:
  using Value = std::variant<std::string, bool, int64_t, double, std::vector<std::string>>;

  std::optional<std::string> getString(const std::string& key) const override {
    return get<std::string>(key);
  }
  std::optional<bool> getBool(const std::string& key) const override { return get<bool>(key); }
  std::optional<int64_t> getInt(const std::string& key) const override { return get<int64_t>(key); }
  std::optional<double> getDouble(const std::string& key) const override { return get<double>(key); }
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const override {
    return get<std::vector<std::string>>(key);
  }
  bool containsKey(const std::string& key) const override { return values.count(key) > 0; }
  // std::map yields the keys in sorted order.
  std::vector<std::string> keys() const override {
    std::vector<std::string> out;
    for (const auto& [k, v] : values) out.push_back(k);
    return out;
  }
  bool setString(const std::string& key, const std::string& value) override { return put(key, value); }
  bool setBool(const std::string& key, bool value) override { return put(key, value); }
  bool setInt(const std::string& key, int64_t value) override { return put(key, value); }
  bool setDouble(const std::string& key, double value) override { return put(key, value); }
  bool setStringList(const std::string& key, const std::vector<std::string>& value) override {
    return put(key, value);
  }
  bool remove(const std::string& key) override {
    ++writes;
    if (failWrites) return false;
    values.erase(key);
    return true;
  }
  // Nothing to reload, since values is the only storage.
  void reload() override {}

  // Entries seeded directly here bypass both writes and failWrites.
  std::map<std::string, Value> values;
  bool failWrites = false;
  // Counts attempted writes, failed ones included.
  int writes = 0;

 private:
  template <typename T>
  std::optional<T> get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    // A value stored under another alternative of the variant reads as absent.
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
  }
  bool put(const std::string& key, Value value) {
    ++writes;
    if (failWrites) return false;
    values[key] = std::move(value);
    return true;
  }
};

}  // namespace tamlo::testing
