// The typed values of the preference store and the cache every
// implementation reads from (internal to the platform layer).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/preference_store.h"

namespace tamlo::platform {

using PreferenceValue = std::variant<std::string, bool, int64_t, double, std::vector<std::string>>;

// A reader over a string held as pieces (its file() when it is one whole file).
std::unique_ptr<StringReader> makeHeldStringReader(StringPieces pieces);
std::unique_ptr<StringReader> makeHeldStringReader(std::shared_ptr<const std::string> text);
// nullopt when a piece in a file cannot be read.
std::optional<std::string> joinPieces(const StringPieces& pieces);

// Serves the typed getters from a cache and leaves persisting to persist().
// A value the implementation defers (a large document) is not kept in the
// cache: only its key is, and each read goes to loadDeferred().
class CachedPreferenceStore : public PreferenceStore {
 public:
  std::optional<std::string> getString(const std::string& key) const override;
  std::optional<bool> getBool(const std::string& key) const override;
  std::optional<int64_t> getInt(const std::string& key) const override;
  std::optional<double> getDouble(const std::string& key) const override;
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const override;
  bool containsKey(const std::string& key) const override;
  std::vector<std::string> keys() const override;

  bool setString(const std::string& key, const std::string& value) override;
  bool setBool(const std::string& key, bool value) override;
  bool setInt(const std::string& key, int64_t value) override;
  bool setDouble(const std::string& key, double value) override;
  bool setStringList(const std::string& key, const std::vector<std::string>& value) override;
  bool remove(const std::string& key) override;

 protected:
  // Stores value under key (nullopt: removes it). False when it did not
  // persist; the cache is then left as it was.
  virtual bool persist(const std::string& key, const std::optional<PreferenceValue>& value) = 0;
  // True when value is to be read back from the backing store on demand.
  virtual bool defers(const PreferenceValue&) const { return false; }
  virtual std::optional<PreferenceValue> loadDeferred(const std::string&) const { return std::nullopt; }

  std::map<std::string, PreferenceValue> cache_;
  std::set<std::string> deferred_;

 private:
  bool set(const std::string& key, PreferenceValue value);
  template <typename T>
  std::optional<T> get(const std::string& key) const;
};

}  // namespace tamlo::platform
