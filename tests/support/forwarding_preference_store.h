// A preference store for tests that passes everything to an in-memory store
// and lets a subclass watch or refuse writes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/preference_store.h"

namespace tamlo::testing {

// Every read and write goes on to inner, but each write first asks allowWrite and reads never do,
// so a subclass sees only writes.
class ForwardingPreferenceStore : public platform::PreferenceStore {
 public:
  // String is for setString alone, OtherValue covers the bool, int, double and string-list
  // setters, and Remove is for remove, so a subclass can refuse text writes while letting other
  // types through.
  enum class Write { String, OtherValue, Remove };

  // Public, so a test can replace the store or seed and inspect it directly; writes made straight
  // to inner skip allowWrite.
  std::shared_ptr<platform::PreferenceStore> inner = platform::makeInMemoryPreferenceStore();

  std::optional<std::string> getString(const std::string& k) const override { return inner->getString(k); }
  std::optional<bool> getBool(const std::string& k) const override { return inner->getBool(k); }
  std::optional<int64_t> getInt(const std::string& k) const override { return inner->getInt(k); }
  std::optional<double> getDouble(const std::string& k) const override { return inner->getDouble(k); }
  std::optional<std::vector<std::string>> getStringList(const std::string& k) const override {
    return inner->getStringList(k);
  }
  bool containsKey(const std::string& k) const override { return inner->containsKey(k); }
  std::vector<std::string> keys() const override { return inner->keys(); }

  // The && stops early: when allowWrite refuses, inner is never called and keeps its old value.
  // False also comes back when inner itself fails the write.
  bool setString(const std::string& k, const std::string& v) override {
    return allowWrite(k, Write::String) && inner->setString(k, v);
  }
  bool setBool(const std::string& k, bool v) override {
    return allowWrite(k, Write::OtherValue) && inner->setBool(k, v);
  }
  bool setInt(const std::string& k, int64_t v) override {
    return allowWrite(k, Write::OtherValue) && inner->setInt(k, v);
  }
  bool setDouble(const std::string& k, double v) override {
    return allowWrite(k, Write::OtherValue) && inner->setDouble(k, v);
  }
  bool setStringList(const std::string& k, const std::vector<std::string>& v) override {
    return allowWrite(k, Write::OtherValue) && inner->setStringList(k, v);
  }
  // Removal is checked like any write; a refused remove leaves the key in inner.
  bool remove(const std::string& k) override { return allowWrite(k, Write::Remove) && inner->remove(k); }
  // Not checked by allowWrite, since it writes no key.
  void reload() override { inner->reload(); }

 protected:
  // Called before every write; false refuses it (the write then reports false).
  virtual bool allowWrite(const std::string& /*key*/, Write /*kind*/) { return true; }
};

}  // namespace tamlo::testing
